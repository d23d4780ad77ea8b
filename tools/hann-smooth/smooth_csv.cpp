#include "smooth_csv.h"

#include "message.h"
#include "number.h"
#include "time_cell.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

// One series: the values it still needs, the newest last, and how many it has seen.
struct Series {
    std::vector<float> values;
    int64_t seen = 0;
};

// The values before the next ones that the next outputs read: length + 1 of
// them, or all there are, or none for a length below zero.
int64_t History(int length, int64_t seen) { return std::clamp<int64_t>(int64_t{length} + 1, 0, seen); }

class Smoother {
public:
    Smoother(HannFunction hann, int length) : hann_(hann), length_(length) {}

    // Smooths the next count values of a series: results[j] gets the output
    // at that value's index, and written[j] says whether there is one.
    void Step(Series& series, const float* next, size_t count, float* results, unsigned char* written) {
        int64_t history = History(length_, series.seen);
        series.values.insert(series.values.end(), next, next + count);
        int64_t size = history + static_cast<int64_t>(count);
        if (size > INT_MAX) throw Failure{"too many rows for --length " + std::to_string(length_)};
        if (scratch_.size() < static_cast<size_t>(size)) scratch_.resize(static_cast<size_t>(size));
        const float* input = series.values.data() + (series.values.size() - static_cast<size_t>(size));
        hann_(input, length_, static_cast<int>(size), scratch_.data());
        for (size_t j = 0; j < count; ++j) {
            written[j] = series.seen + static_cast<int64_t>(j) > length_;
            results[j] = written[j] ? scratch_[static_cast<size_t>(history) + j] : 0.0f;
        }
        series.seen += static_cast<int64_t>(count);
        // Drop what no later output reads, once there is as much to drop as
        // to keep, so that each value is moved a bounded number of times.
        size_t keep = static_cast<size_t>(History(length_, series.seen));
        size_t spare = series.values.size() - keep;
        if (spare > std::max<size_t>(keep, 256)) {
            series.values.erase(series.values.begin(), series.values.begin() + static_cast<std::ptrdiff_t>(spare));
        }
    }

private:
    HannFunction hann_;
    int length_;
    std::vector<float> scratch_;
};

// The rows of one chunk, as read, and their outputs.
struct Chunk {
    std::string text;          // the records' bytes, end to end
    std::vector<size_t> ends;  // where each record ends in text
    std::vector<float> values;
    std::vector<uint32_t> keys;  // the series of each row (with --by)
    std::vector<unsigned char> missing;  // rows left out of their series (--missing skip)
    size_t missing_count = 0;
    std::vector<float> results;
    std::vector<unsigned char> written;

    size_t rows() const { return ends.size(); }
};

// The series of a long table, one per value of the --by column.
class KeyedSeries {
public:
    explicit KeyedSeries(std::string column) : column_(std::move(column)) {}

    uint32_t IdOf(std::string_view key) {
        auto inserted = ids_.try_emplace(std::string(key), static_cast<uint32_t>(series_.size()));
        if (inserted.second) {
            if (series_.size() == UINT32_MAX) throw Failure{"too many values in column " + Quote(column_)};
            series_.emplace_back();
            first_row_.push_back(kNone);
        }
        return inserted.first->second;
    }

    // Each key's rows of the chunk, in file order, through one call per key;
    // the outputs go back to the rows' places.
    void Smooth(Smoother& smoother, Chunk& chunk) {
        // Each key's rows as a list through next_row_, built from the last row
        // back so that it runs in file order.
        next_row_.resize(chunk.rows());
        keys_.clear();
        for (size_t row = chunk.rows(); row-- > 0;) {
            if (chunk.missing[row]) continue;
            uint32_t key = chunk.keys[row];
            if (first_row_[key] == kNone) keys_.push_back(key);
            next_row_[row] = first_row_[key];
            first_row_[key] = row;
        }
        for (uint32_t key : keys_) {
            values_.clear();
            for (size_t row = first_row_[key]; row != kNone; row = next_row_[row]) values_.push_back(chunk.values[row]);
            results_.resize(values_.size());
            written_.resize(values_.size());
            smoother.Step(series_[key], values_.data(), values_.size(), results_.data(), written_.data());
            size_t j = 0;
            for (size_t row = first_row_[key]; row != kNone; row = next_row_[row], ++j) {
                chunk.results[row] = results_[j];
                chunk.written[row] = written_[j];
            }
            first_row_[key] = kNone;
        }
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    std::string column_;
    std::vector<Series> series_;
    std::unordered_map<std::string, uint32_t> ids_;
    std::vector<size_t> first_row_;  // a key's first row in this chunk, or kNone
    std::vector<size_t> next_row_;   // the next row of the same key, or kNone
    std::vector<uint32_t> keys_;     // this chunk's keys
    std::vector<float> values_, results_;
    std::vector<unsigned char> written_;
};

// The text as one CSV field: in double quotes, with its own doubled, where
// it holds the delimiter, a quote or a line end.
std::string CsvField(const std::string& text, char delimiter) {
    if (text.find_first_of(std::string("\"\r\n") + delimiter) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? "\"\"" : std::string(1, c);
    return quoted + '"';
}

// The rows of a chunk with their outputs, one line each.
void AppendRows(const Chunk& chunk, const SmoothSettings& settings, std::string* out) {
    size_t begin = 0;
    for (size_t row = 0; row < chunk.rows(); ++row) {
        out->append(chunk.text, begin, chunk.ends[row] - begin);
        begin = chunk.ends[row];
        *out += settings.delimiter;
        if (chunk.written[row]) {
            char buffer[32];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, chunk.results[row]);
            for (char* c = buffer; c != result.ptr; ++c) *c = *c == '.' ? settings.decimal : *c;
            out->append(buffer, result.ptr);
        }
        *out += '\n';
    }
}

// The file as the settings see it: where its fields are, and reading a row's value.
class Table {
public:
    Table(const CsvReader& reader, const CsvRecord& header, const SmoothSettings& settings)
        : reader_(reader), settings_(settings) {
        fields_ = header.field_count();
        clock_ = fields_;
        header_text_ = header.text;
        column_ = settings.column ? Find(header, *settings.column) : fields_ - 1;
        column_name_ = header.field(column_, scratch_);
        if (settings.by) by_ = Find(header, *settings.by);
        if (settings.time) {
            time_ = Find(header, *settings.time);
            time_name_ = header.field(time_, scratch_);
            // A Time column right after a Date column holds the time of its day.
            if (time_ + 1 < fields_ && IsTimeOfDayName(header.field(time_ + 1, scratch_))) {
                clock_ = time_ + 1;
                clock_name_ = header.field(clock_, scratch_);
            }
        }
        const std::string where = reader_.Where(header.line);
        if (settings.by && by_ == column_) {
            throw Failure{where + "column " + Quote(column_name_) + " is both the one smoothed and the --by column"};
        }
        const std::string output = settings.output_column.value_or(kDefaultOutputColumn);
        for (size_t i = 0; i < fields_; ++i) {
            if (header.field(i, scratch_) == output) {
                throw Failure{where + "the header has a column " + Quote(output) +
                              " already: name the new one with --output-column"};
            }
        }
    }

    // The value of a row, after checking its field count and its cell; false
    // for a missing value that --missing skip leaves out.
    bool Value(const CsvRecord& record, float* value) {
        if (record.field_count() != fields_) {
            const std::string where = reader_.Where(record.line);
            std::string counts = "the row has " + std::to_string(record.field_count()) +
                                 (record.field_count() == 1 ? " field" : " fields") + ", the header " +
                                 std::to_string(fields_) + OtherDelimiter();
            if (column_ >= record.field_count()) {
                throw Failure{where + "column " + Quote(column_name_) + ": missing: " + counts};
            }
            throw Failure{where + counts};
        }
        std::string_view cell = record.field(column_, scratch_);
        if (settings_.missing == Missing::kSkip && IsMissingCell(cell)) return false;
        CellValue read = ReadCell(cell, value, settings_.decimal, settings_.thousands);
        if (read == CellValue::kNumber) return true;
        if (settings_.missing == Missing::kNan && IsMissingCell(cell)) {
            *value = std::numeric_limits<float>::quiet_NaN();
            return true;
        }
        std::string hint;
        if (read == CellValue::kNotANumber && IsMissingCell(cell)) hint = " (--missing nan or skip reads it as missing)";
        if (read == CellValue::kNotANumber && settings_.thousands == 0) {
            if (char thousands = ThousandsSeparatorIn(cell, settings_.decimal)) {
                hint = std::string(" (--thousands ") + thousands + " reads it)";
            }
        }
        if (read == CellValue::kNotANumber && hint.empty() && settings_.decimal == '.' && DecimalComma(cell)) {
            hint = " (--decimal , reads it)";
        }
        if (read == CellValue::kNotANumber && hint.empty()) hint = OtherDelimiter();
        throw Failure{reader_.Where(record.line) + "column " + Quote(column_name_) + ": " + Quote(cell) +
                      (read == CellValue::kOutOfRange ? " is out of single-precision range" : " is not a number") +
                      hint};
    }

    bool has_time() const { return settings_.time.has_value(); }
    // The row's time, "date time" where a Time column follows, as *text.
    std::optional<WallTime> Time(const CsvRecord& record, std::string* text) {
        std::string_view cell = record.field(time_, scratch_);
        std::optional<WallTime> time = ReadWallTime(cell, settings_.dates);
        text->assign(cell);
        if (clock_ == fields_ || (time && time->kind != TimeKind::kDate)) return time;
        std::string clock_scratch;
        std::string_view clock = record.field(clock_, clock_scratch);
        *text += ' ';
        text->append(clock);
        return time ? JoinTimeOfDay(*time, clock) : std::nullopt;
    }
    // The time's column, or both where a Time column follows.
    std::string time_name() const {
        return clock_ == fields_ ? Quote(time_name_) : Quote(time_name_) + " and " + Quote(clock_name_);
    }

    std::string_view Key(const CsvRecord& record) { return record.field(by_, scratch_); }

private:
    // Where the header is one field that another common delimiter would
    // split, what it would give, and the option for it.
    std::string OtherDelimiter() const {
        if (fields_ != 1) return "";
        for (char other : {';', '\t', '|', ','}) {
            if (other == settings_.delimiter) continue;
            size_t count = static_cast<size_t>(std::count(header_text_.begin(), header_text_.end(), other));
            if (count == 0) continue;
            // As the shell takes it: ';' and '|' in quotes, a tab by its name.
            auto shown = [](char c) { return c == '\t' ? std::string("tab") : "'" + std::string(1, c) + "'"; };
            return ": the header has " + std::to_string(count + 1) + " fields separated by " + shown(other) +
                   " in a file read with " + shown(settings_.delimiter) + " (--delimiter " + shown(other) + ")";
        }
        return "";
    }

    // Digits with one comma between them, as a decimal comma writes 1,5.
    static bool DecimalComma(std::string_view cell) {
        size_t comma = cell.find(',');
        return comma != std::string_view::npos && comma > 0 && comma + 1 < cell.size() &&
               cell.find('.') == std::string_view::npos &&
               cell.find(',', comma + 1) == std::string_view::npos && cell[comma - 1] >= '0' &&
               cell[comma - 1] <= '9' && cell[comma + 1] >= '0' && cell[comma + 1] <= '9';
    }

    size_t Find(const CsvRecord& header, const std::string& name) {
        const std::string where = reader_.Where(header.line);
        size_t found = fields_;
        for (size_t i = 0; i < fields_; ++i) {
            if (header.field(i, scratch_) != name) continue;
            if (found != fields_) throw Failure{where + "column " + Quote(name) + " appears more than once in the header"};
            found = i;
        }
        if (found == fields_) {
            // A name that differs only in spaces or case is most likely the one meant.
            const std::string missing = where + "no column " + Quote(name) + " in the header";
            for (size_t i = 0; i < fields_; ++i) {
                std::string_view cell = header.field(i, scratch_);
                if (Folded(cell) == Folded(name)) {
                    throw Failure{missing + ", but column " + std::to_string(i + 1) + " is " + Quote(cell)};
                }
                // The reader drops one byte-order mark; a second one, which
                // prints as nothing, stays in the first name.
                const std::string_view mark = "\xEF\xBB\xBF";
                if (cell.substr(0, mark.size()) == mark && Folded(cell.substr(mark.size())) == Folded(name)) {
                    throw Failure{missing + ", but column " + std::to_string(i + 1) + " is " +
                                  Quote(cell.substr(mark.size())) + " after a second byte-order mark (EF BB BF)"};
                }
            }
            throw Failure{missing};
        }
        return found;
    }

    // Time, <TIME> or "time of day", as exports name the clock beside a date.
    static bool IsTimeOfDayName(std::string_view name) {
        std::string folded = Folded(name);
        if (folded.size() >= 2 && folded.front() == '<' && folded.back() == '>') folded = folded.substr(1, folded.size() - 2);
        return folded == "time" || folded == "time of day" || folded == "hour";
    }

    // Without spaces and tabs around it, in lower case.
    static std::string Folded(std::string_view text) {
        size_t begin = text.find_first_not_of(" \t");
        size_t end = text.find_last_not_of(" \t");
        std::string folded(begin == std::string_view::npos ? std::string_view() : text.substr(begin, end + 1 - begin));
        for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return folded;
    }

    const CsvReader& reader_;
    const SmoothSettings& settings_;
    size_t fields_ = 0, column_ = 0, by_ = 0, time_ = 0, clock_ = SIZE_MAX;
    std::string header_text_, column_name_, time_name_, clock_name_;
    std::string scratch_;  // a field with its doubled quotes undone
};

// Each series' last time, so that a row earlier than the one before it in
// its series is refused; the hour that a local clock repeats when it goes
// back is read in file order, once a day.
class TimeOrder {
public:
    void Check(const CsvReader& reader, Table& table, const CsvRecord& record, uint32_t key, bool keyed) {
        std::optional<WallTime> time = table.Time(record, &text_);
        if (!time) {
            std::string hint = IsAmbiguousDate(text_) ? ": D/M/YYYY or M/D/YYYY? (--dates dmy or mdy says which)"
                                                      : " (a date or date-time as exports write them, or epoch "
                                                        "seconds or milliseconds: see --help)";
            throw Failure{reader.Where(record.line) + "column " + table.time_name() + ": " + Quote(text_) +
                          " is not a time" + hint};
        }
        if (key >= last_.size()) last_.resize(static_cast<size_t>(key) + 1);
        Last& last = last_[key];
        if (last.line != 0 && time->instant() < last.time.instant()) {
            const bool repeated = IsRepeatedHour(last.time, *time);
            if (repeated && (last.repeat_line == 0 || time->wall.seconds - last.repeat.seconds > 20 * 3600)) {
                last.repeat = time->wall;
                last.repeat_line = record.line;
            } else {
                std::string cause;
                const int64_t back = last.time.wall.seconds - time->wall.seconds;
                if (!time->zoned && !last.time.zoned && back >= 1800 && back <= 3600) {
                    cause = repeated ? " (the clock went back an hour on line " + std::to_string(last.repeat_line) +
                                           " already, and a clock change repeats an hour once)"
                                     : " (a local clock going back an hour, as at the end of summer time, is read "
                                       "so only from a time between 01:00 and 04:00; times with their offset "
                                       "leave no doubt)";
                }
                throw Failure{reader.Where(record.line) + "column " + table.time_name() + ": " + Quote(text_) +
                              " is earlier than " + Quote(last.text) + " on line " + std::to_string(last.line) +
                              (keyed ? ", the row before of its key" : "") + cause +
                              ": rows must run oldest first (reverse a newest-first file with tac, or sort it)"};
            }
        }
        last.time = *time;
        last.line = record.line;
        last.text = text_;
    }

private:
    struct Last {
        WallTime time;
        int64_t line = 0;
        std::string text;
        Instant repeat;            // the wall time after the clock last went back
        int64_t repeat_line = 0;   // and its line, or 0
    };
    std::vector<Last> last_;
    std::string text_;
};

}  // namespace

void SmoothCsv(ByteSource& input, HannFunction hann, const SmoothSettings& settings, ByteSink& output) {
    if (settings.decimal == settings.delimiter) {
        throw Failure{std::string("--decimal ") + settings.decimal + " needs another --delimiter"};
    }
    if (settings.thousands != 0 && settings.thousands == settings.decimal) {
        throw Failure{std::string("--thousands ") + settings.thousands + " is the decimal mark: give another --decimal"};
    }
    CsvReader reader(input, settings.input_name, settings.max_record_bytes, settings.delimiter);
    CsvRecord record;
    if (!reader.Next(&record)) throw Failure{settings.input_name + ": no header row"};
    Table table(reader, record, settings);
    std::string out = record.text + settings.delimiter +
                      CsvField(settings.output_column.value_or(kDefaultOutputColumn), settings.delimiter) + "\n";
    Smoother smoother(hann, settings.length);
    Series single;
    KeyedSeries keyed(settings.by.value_or(""));
    TimeOrder order;
    Chunk chunk;
    std::vector<float> valid_values, valid_results;
    std::vector<unsigned char> valid_written;
    for (bool more = true; more;) {
        chunk.text.clear();
        chunk.ends.clear();
        chunk.values.clear();
        chunk.keys.clear();
        chunk.missing.clear();
        chunk.missing_count = 0;
        while (chunk.rows() < std::max<size_t>(settings.chunk_rows, 1) && chunk.text.size() < settings.chunk_bytes) {
            more = reader.Next(&record);
            if (!more) break;
            float value = 0.0f;
            bool present = table.Value(record, &value);
            chunk.values.push_back(value);
            chunk.missing.push_back(!present);
            chunk.missing_count += !present;
            uint32_t key = settings.by ? keyed.IdOf(table.Key(record)) : 0;
            if (settings.by) chunk.keys.push_back(key);
            if (table.has_time()) order.Check(reader, table, record, key, settings.by.has_value());
            if (settings.write_rows) chunk.text += record.text;
            chunk.ends.push_back(chunk.text.size());
        }
        chunk.results.assign(chunk.rows(), 0.0f);
        chunk.written.assign(chunk.rows(), 0);
        if (settings.by) {
            keyed.Smooth(smoother, chunk);
        } else if (chunk.missing_count > 0) {
            // The rows with values, as one series; a missing row has no output.
            valid_values.clear();
            for (size_t row = 0; row < chunk.rows(); ++row) {
                if (!chunk.missing[row]) valid_values.push_back(chunk.values[row]);
            }
            valid_results.resize(valid_values.size());
            valid_written.resize(valid_values.size());
            if (!valid_values.empty()) {
                smoother.Step(single, valid_values.data(), valid_values.size(), valid_results.data(),
                              valid_written.data());
            }
            for (size_t row = 0, j = 0; row < chunk.rows(); ++row) {
                if (chunk.missing[row]) continue;
                chunk.results[row] = valid_results[j];
                chunk.written[row] = valid_written[j++];
            }
        } else if (chunk.rows() > 0) {
            smoother.Step(single, chunk.values.data(), chunk.rows(), chunk.results.data(), chunk.written.data());
        }
        if (settings.write_rows) AppendRows(chunk, settings, &out);
        output.Write(out);
        out.clear();
    }
}
