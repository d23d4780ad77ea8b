#include "smooth_csv.h"

#include "message.h"
#include "number.h"

#include <algorithm>
#include <charconv>
#include <climits>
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
int64_t History(int length, int64_t seen) {
    int64_t wanted = static_cast<int64_t>(length) + 1;
    return std::clamp<int64_t>(wanted, 0, seen);
}

size_t FindColumn(const CsvReader& reader, const CsvRecord& header, const std::string& name) {
    size_t found = header.field_count();
    for (size_t i = 0; i < header.field_count(); ++i) {
        if (header.field(i) != name) continue;
        if (found != header.field_count()) {
            throw Failure{reader.Where(header.line) + "column " + Quote(name) +
                          " appears more than once in the header"};
        }
        found = i;
    }
    if (found == header.field_count()) {
        throw Failure{reader.Where(header.line) + "no column " + Quote(name) + " in the header"};
    }
    return found;
}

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
    std::string text;                // the records' bytes, end to end
    std::vector<size_t> ends;        // where each record ends in text
    std::vector<float> values;
    std::vector<uint32_t> keys;      // the series of each row (with --by)
    std::vector<float> results;
    std::vector<unsigned char> written;

    void Clear() {
        text.clear();
        ends.clear();
        values.clear();
        keys.clear();
    }
    size_t rows() const { return ends.size(); }
};

// Where the header puts the fields that matter.
struct Layout {
    size_t fields = 0;
    size_t column = 0;
    std::string column_name;
    size_t by = 0;
};

// The value of a row, after checking its field count and its cell.
float ReadValue(const CsvReader& reader, const CsvRecord& record, const Layout& layout) {
    if (record.field_count() != layout.fields) {
        std::string counts = "the row has " + std::to_string(record.field_count()) +
                             (record.field_count() == 1 ? " field" : " fields") + ", the header " +
                             std::to_string(layout.fields);
        if (layout.column >= record.field_count()) {
            throw Failure{reader.Where(record.line) + "column " + Quote(layout.column_name) + ": missing: " + counts};
        }
        throw Failure{reader.Where(record.line) + counts};
    }
    float value = 0.0f;
    std::string_view cell = record.field(layout.column);
    switch (ReadCell(cell, &value)) {
        case CellValue::kNumber:
            break;
        case CellValue::kNotANumber:
            throw Failure{reader.Where(record.line) + "column " + Quote(layout.column_name) + ": " + Quote(cell) +
                          " is not a number"};
        case CellValue::kOutOfRange:
            throw Failure{reader.Where(record.line) + "column " + Quote(layout.column_name) + ": " + Quote(cell) +
                          " is out of single-precision range"};
    }
    return value;
}

// The series of a long table, one per value of the --by column.
class KeyedSeries {
public:
    explicit KeyedSeries(std::string column) : column_(std::move(column)) {}

    uint32_t IdOf(std::string_view key) {
        auto inserted = ids_.try_emplace(std::string(key), static_cast<uint32_t>(series_.size()));
        if (inserted.second) {
            if (series_.size() == UINT32_MAX) throw Failure{"too many values in column " + Quote(column_)};
            series_.emplace_back();
            slot_of_key_.push_back(kNoSlot);
        }
        return inserted.first->second;
    }

    // Each key's rows of the chunk, in file order, through one call per key;
    // the outputs go back to the rows' places.
    void Smooth(Smoother& smoother, Chunk& chunk) {
        const size_t rows = chunk.rows();
        // Count the rows of each key, in the order of the keys' first rows.
        touched_.clear();
        start_.clear();
        for (size_t row = 0; row < rows; ++row) {
            uint32_t key = chunk.keys[row];
            if (slot_of_key_[key] == kNoSlot) {
                slot_of_key_[key] = static_cast<uint32_t>(touched_.size());
                touched_.push_back(key);
                start_.push_back(0);
            }
            ++start_[slot_of_key_[key]];
        }
        size_t total = 0;
        for (size_t& start : start_) {
            size_t count = start;
            start = total;
            total += count;
        }
        start_.push_back(total);
        // Gather each key's values, smooth them, scatter the outputs.
        next_.assign(start_.begin(), start_.end() - 1);
        order_.resize(rows);
        for (size_t row = 0; row < rows; ++row) order_[next_[slot_of_key_[chunk.keys[row]]]++] = row;
        values_.resize(rows);
        results_.resize(rows);
        written_.resize(rows);
        for (size_t i = 0; i < rows; ++i) values_[i] = chunk.values[order_[i]];
        for (size_t slot = 0; slot < touched_.size(); ++slot) {
            size_t begin = start_[slot], count = start_[slot + 1] - begin;
            smoother.Step(series_[touched_[slot]], values_.data() + begin, count, results_.data() + begin,
                          written_.data() + begin);
            slot_of_key_[touched_[slot]] = kNoSlot;
        }
        for (size_t i = 0; i < rows; ++i) {
            chunk.results[order_[i]] = results_[i];
            chunk.written[order_[i]] = written_[i];
        }
    }

private:
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    std::string column_;
    std::vector<Series> series_;
    std::unordered_map<std::string, uint32_t> ids_;
    std::vector<uint32_t> slot_of_key_;  // a key's place among this chunk's keys, or kNoSlot
    std::vector<uint32_t> touched_;      // this chunk's keys
    std::vector<size_t> start_, next_, order_;
    std::vector<float> values_, results_;
    std::vector<unsigned char> written_;
};

void AppendRows(const Chunk& chunk, std::string* out) {
    size_t begin = 0;
    for (size_t row = 0; row < chunk.rows(); ++row) {
        out->append(chunk.text, begin, chunk.ends[row] - begin);
        begin = chunk.ends[row];
        *out += ',';
        if (chunk.written[row]) {
            char buffer[32];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, chunk.results[row]);
            out->append(buffer, result.ptr);
        }
        *out += '\n';
    }
}

}  // namespace

void SmoothCsv(ByteSource& input, HannFunction hann, const SmoothSettings& settings, ByteSink& output) {
    CsvReader reader(input, settings.input_name, settings.max_record_bytes);
    CsvRecord record;
    if (!reader.Next(&record)) throw Failure{reader.shown_name() + ": no header row"};
    Layout layout;
    layout.fields = record.field_count();
    layout.column = settings.column ? FindColumn(reader, record, *settings.column) : layout.fields - 1;
    layout.column_name = record.field(layout.column);
    if (settings.by) layout.by = FindColumn(reader, record, *settings.by);

    std::string out = record.text + ",hann\n";
    Smoother smoother(hann, settings.length);
    Series single;
    KeyedSeries keyed(settings.by.value_or(""));
    Chunk chunk;
    const size_t chunk_rows = std::max<size_t>(settings.chunk_rows, 1);
    for (bool more = true; more;) {
        chunk.Clear();
        while (chunk.rows() < chunk_rows && chunk.text.size() < settings.chunk_bytes) {
            if (!reader.Next(&record)) {
                more = false;
                break;
            }
            chunk.values.push_back(ReadValue(reader, record, layout));
            if (settings.by) chunk.keys.push_back(keyed.IdOf(record.field(layout.by)));
            chunk.text += record.text;
            chunk.ends.push_back(chunk.text.size());
        }
        chunk.results.resize(chunk.rows());
        chunk.written.resize(chunk.rows());
        if (settings.by) {
            keyed.Smooth(smoother, chunk);
        } else if (chunk.rows() > 0) {
            smoother.Step(single, chunk.values.data(), chunk.rows(), chunk.results.data(), chunk.written.data());
        }
        AppendRows(chunk, &out);
        output.Write(out);
        out.clear();
    }
}
