#include "csv_reader.h"

#include "message.h"

#include <cstring>

std::string_view CsvRecord::field(size_t i, std::string& scratch) const {
    size_t begin = i == 0 ? 0 : field_ends[i - 1] + 1;
    std::string_view raw = std::string_view(text).substr(begin, field_ends[i] - begin);
    if (raw.empty() || raw[0] != '"') return raw;
    // A quoted field ends in its closing quote; inside, "" stands for ".
    raw = raw.substr(1, raw.size() - 2);
    if (raw.find('"') == std::string_view::npos) return raw;
    scratch.clear();
    for (size_t k = 0; k < raw.size(); ++k) {
        scratch += raw[k];
        if (raw[k] == '"') ++k;
    }
    return scratch;
}

CsvReader::CsvReader(ByteSource& source, std::string shown_name, size_t max_record_bytes, char delimiter)
    : source_(source), shown_name_(std::move(shown_name)), max_record_bytes_(max_record_bytes),
      delimiter_(delimiter), buffer_(1u << 16) {}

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

void CsvReader::SkipByteOrderMark() {
    // It may arrive a byte at a time from a pipe.
    static const char kMark[] = "\xEF\xBB\xBF";
    std::string seen;
    while (seen.size() < 3 && Fill() && buffer_[position_] == kMark[seen.size()]) seen += buffer_[position_++];
    if (seen.size() < 3 && !seen.empty()) {
        // Not a mark after all: those bytes start the first field.
        buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(position_), seen.begin(), seen.end());
        end_ += seen.size();
    }
}

void CsvReader::CheckSize(const CsvRecord& record) const {
    if (record.text.size() > max_record_bytes_) {
        throw Failure{Where(record.line) + "a record of more than " + std::to_string(max_record_bytes_ >> 20) +
                      " MiB (a quoted field not closed?)"};
    }
}

bool CsvReader::Next(CsvRecord* record) {
    if (!started_) {
        started_ = true;
        SkipByteOrderMark();
    }
    enum class State { kFieldStart, kUnquoted, kQuoted, kAfterQuote };
    std::string& text = record->text;
    for (;;) {
        text.clear();
        record->field_ends.clear();
        record->line = line_;
        State state = State::kFieldStart;
        bool line_ended = false;
        while (!line_ended && Fill()) {
            const char* data = buffer_.data();
            if (state == State::kQuoted) {
                // A run up to the next quote or line end at once.
                size_t run = position_;
                while (run < end_ && data[run] != '"' && data[run] != '\n' && data[run] != '\r') ++run;
                text.append(data + position_, run - position_);
                position_ = run;
                CheckSize(*record);
                if (position_ == end_) continue;
                char c = data[position_++];
                text += c;
                if (c == '"') {
                    state = State::kAfterQuote;
                } else {
                    if (c == '\r' && Fill() && buffer_[position_] == '\n') text += buffer_[position_++];
                    ++line_;
                }
                continue;
            }
            if (state == State::kAfterQuote) {
                // The quote before was a closing one, or the first of "".
                char c = data[position_];
                if (c == '"') {
                    text += c;
                    ++position_;
                    state = State::kQuoted;
                    continue;
                }
                if (c != delimiter_ && c != '\n' && c != '\r') {
                    throw Failure{Where(line_) + "field " + std::to_string(record->field_ends.size() + 1) +
                                  ": text after the closing quote"};
                }
            } else if (state == State::kFieldStart && data[position_] == '"') {
                text += data[position_++];
                state = State::kQuoted;
                continue;
            } else {
                size_t run = position_;
                while (run < end_ && data[run] != delimiter_ && data[run] != '\n' && data[run] != '\r') ++run;
                text.append(data + position_, run - position_);
                position_ = run;
                state = State::kUnquoted;
                CheckSize(*record);
                if (position_ == end_) continue;
            }
            // At the delimiter or a line end, outside quotes.
            char c = data[position_++];
            if (c == delimiter_) {
                record->field_ends.push_back(text.size());
                text += c;
                state = State::kFieldStart;
            } else {
                if (c == '\r' && Fill() && buffer_[position_] == '\n') ++position_;
                ++line_;
                line_ended = true;
            }
        }
        if (state == State::kQuoted) throw Failure{Where(record->line) + "unterminated quoted field"};
        CheckSize(*record);  // a closing quote may be the byte too many
        record->field_ends.push_back(text.size());
        if (!text.empty()) return true;
        if (!line_ended) return false;
    }
}
