#include "csv_reader.h"

#include "message.h"

#include <cstring>

size_t MemorySource::Read(char* buffer, size_t size) {
    size_t count = size < bytes_.size() ? size : bytes_.size();
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return count;
}

CsvReader::CsvReader(ByteSource& source, std::string shown_name, size_t max_record_bytes)
    : source_(source), shown_name_(std::move(shown_name)), max_record_bytes_(max_record_bytes),
      buffer_(1u << 16) {}

std::string CsvReader::Where(int64_t line) const {
    return shown_name_ + ":" + std::to_string(line) + ": ";
}

bool CsvReader::Fill() {
    if (position_ < end_) return true;
    if (at_end_) return false;
    position_ = 0;
    end_ = source_.Read(buffer_.data(), buffer_.size());
    if (end_ == 0) at_end_ = true;
    return end_ != 0;
}

void CsvReader::EndField(CsvRecord* record) { record->field_ends.push_back(record->field_bytes.size()); }

void CsvReader::CheckSize(const CsvRecord& record) {
    if (record.text.size() > max_record_bytes_) {
        throw Failure{Where(record.line) + "a record of more than " +
                      std::to_string(max_record_bytes_ >> 20) + " MiB (a quoted field not closed?)"};
    }
}

bool CsvReader::Next(CsvRecord* record) {
    if (!started_) {
        started_ = true;
        // The byte-order mark, which may arrive a byte at a time from a pipe.
        static const char kMark[] = "\xEF\xBB\xBF";
        std::string seen;
        while (seen.size() < 3 && Fill() && buffer_[position_] == kMark[seen.size()]) {
            seen += buffer_[position_++];
        }
        if (seen.size() < 3 && !seen.empty()) {
            // Not a mark after all: those bytes start the first field.
            buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(position_), seen.begin(), seen.end());
            end_ += seen.size();
        }
    }
    enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };
    for (;;) {
        record->text.clear();
        record->field_bytes.clear();
        record->field_ends.clear();
        record->line = line_;
        if (!Fill()) return false;
        State state = State::kFieldStart;
        bool line_ended = false;
        while (!line_ended) {
            if (!Fill()) break;
            const char* data = buffer_.data();
            if (state == State::kUnquoted || state == State::kFieldStart) {
                if (state == State::kFieldStart && data[position_] == '"') {
                    record->text += '"';
                    ++position_;
                    state = State::kQuoted;
                    continue;
                }
                // A run of ordinary bytes at once.
                size_t run = position_;
                while (run < end_ && data[run] != ',' && data[run] != '\n' && data[run] != '\r') ++run;
                record->text.append(data + position_, run - position_);
                record->field_bytes.append(data + position_, run - position_);
                position_ = run;
                state = State::kUnquoted;
                CheckSize(*record);
                if (position_ == end_) continue;
                char c = data[position_++];
                if (c == ',') {
                    record->text += ',';
                    EndField(record);
                    state = State::kFieldStart;
                } else {
                    if (c == '\r' && Fill() && buffer_[position_] == '\n') ++position_;
                    ++line_;
                    line_ended = true;
                }
            } else if (state == State::kQuoted) {
                size_t run = position_;
                while (run < end_ && data[run] != '"' && data[run] != '\n' && data[run] != '\r') ++run;
                record->text.append(data + position_, run - position_);
                record->field_bytes.append(data + position_, run - position_);
                position_ = run;
                CheckSize(*record);
                if (position_ == end_) continue;
                char c = data[position_++];
                record->text += c;
                if (c == '"') {
                    state = State::kQuoteInQuoted;
                } else {
                    record->field_bytes += c;
                    if (c == '\r' && Fill() && buffer_[position_] == '\n') {
                        record->text += '\n';
                        record->field_bytes += '\n';
                        ++position_;
                    }
                    ++line_;
                }
            } else {  // kQuoteInQuoted: the quote before was a closing one, or the first of ""
                char c = data[position_++];
                if (c == '"') {
                    record->text += '"';
                    record->field_bytes += '"';
                    state = State::kQuoted;
                } else if (c == ',') {
                    record->text += ',';
                    EndField(record);
                    state = State::kFieldStart;
                } else if (c == '\n' || c == '\r') {
                    if (c == '\r' && Fill() && buffer_[position_] == '\n') ++position_;
                    ++line_;
                    line_ended = true;
                } else {
                    throw Failure{Where(line_) + "field " + std::to_string(record->field_ends.size() + 1) +
                                  ": text after the closing quote"};
                }
            }
        }
        if (state == State::kQuoted) throw Failure{Where(record->line) + "unterminated quoted field"};
        CheckSize(*record);  // a closing quote may have been the byte too many
        EndField(record);
        if (!record->text.empty()) return true;
    }
}
