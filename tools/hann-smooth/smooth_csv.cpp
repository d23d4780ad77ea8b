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
    Smoother(HannRoutine hann, int length) : hann_(hann), length_(length) {}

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
    HannRoutine hann_;
    int length_;
    std::vector<float> scratch_;
};

// The rows of one chunk, as read.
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

void AppendValue(std::string* out, float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out->append(buffer, result.ptr);
}

}  // namespace

void SmoothCsv(CsvReader& reader, HannRoutine hann, const SmoothSettings& settings, ByteSink& sink) {
    CsvRecord record;
    if (!reader.Next(&record)) throw Failure{reader.shown_name() + ": no header row"};
    const size_t fields = record.field_count();
    const size_t column = settings.has_column ? FindColumn(reader, record, settings.column) : fields - 1;
    const size_t by = settings.has_by ? FindColumn(reader, record, settings.by) : 0;
    const std::string column_name(record.field(column));

    std::string out = record.text + ",hann\n";
    Smoother smoother(hann, settings.length);
    Series single;
    std::vector<Series> series;                       // with --by, one per key
    std::unordered_map<std::string, uint32_t> key_ids;
    std::vector<uint32_t> slot_of_key;                // a key's place in this chunk, or UINT32_MAX
    std::vector<uint32_t> touched;                    // the keys of this chunk, in order of their first row
    std::vector<size_t> slot_start, order;
    std::vector<float> gathered;
    std::vector<float> gathered_results;
    std::vector<unsigned char> gathered_written;

    Chunk chunk;
    const size_t chunk_rows = std::max<size_t>(settings.chunk_rows, 1);
    bool more = true;
    while (more) {
        chunk.Clear();
        while (chunk.rows() < chunk_rows && chunk.text.size() < settings.chunk_bytes) {
            if (!reader.Next(&record)) {
                more = false;
                break;
            }
            if (record.field_count() != fields) {
                std::string counts = "the row has " + std::to_string(record.field_count()) +
                                     (record.field_count() == 1 ? " field" : " fields") + ", the header " +
                                     std::to_string(fields);
                if (column >= record.field_count()) {
                    throw Failure{reader.Where(record.line) + "column " + Quote(column_name) + ": missing: " + counts};
                }
                throw Failure{reader.Where(record.line) + counts};
            }
            float value = 0.0f;
            std::string_view cell = record.field(column);
            switch (ReadCell(cell, &value)) {
                case CellValue::kNumber:
                    break;
                case CellValue::kNotANumber:
                    throw Failure{reader.Where(record.line) + "column " + Quote(column_name) + ": " + Quote(cell) +
                                  " is not a number"};
                case CellValue::kOutOfRange:
                    throw Failure{reader.Where(record.line) + "column " + Quote(column_name) + ": " + Quote(cell) +
                                  " is out of single-precision range"};
            }
            chunk.text += record.text;
            chunk.ends.push_back(chunk.text.size());
            chunk.values.push_back(value);
            if (settings.has_by) {
                auto inserted = key_ids.try_emplace(std::string(record.field(by)), static_cast<uint32_t>(series.size()));
                if (inserted.second) {
                    if (series.size() == UINT32_MAX) throw Failure{"too many values in column " + Quote(settings.by)};
                    series.emplace_back();
                    slot_of_key.push_back(UINT32_MAX);
                }
                chunk.keys.push_back(inserted.first->second);
            }
        }

        const size_t rows = chunk.rows();
        chunk.results.resize(rows);
        chunk.written.resize(rows);
        if (!settings.has_by) {
            if (rows > 0) smoother.Step(single, chunk.values.data(), rows, chunk.results.data(), chunk.written.data());
        } else {
            // Each key's rows, in file order, through one call per key.
            touched.clear();
            slot_start.clear();
            for (size_t row = 0; row < rows; ++row) {
                uint32_t key = chunk.keys[row];
                if (slot_of_key[key] == UINT32_MAX) {
                    slot_of_key[key] = static_cast<uint32_t>(touched.size());
                    touched.push_back(key);
                    slot_start.push_back(0);
                }
                ++slot_start[slot_of_key[key]];
            }
            size_t total = 0;
            for (size_t& start : slot_start) {
                size_t count = start;
                start = total;
                total += count;
            }
            slot_start.push_back(total);
            order.resize(rows);
            std::vector<size_t> next(slot_start.begin(), slot_start.end() - 1);
            for (size_t row = 0; row < rows; ++row) order[next[slot_of_key[chunk.keys[row]]]++] = row;
            gathered.resize(rows);
            gathered_results.resize(rows);
            gathered_written.resize(rows);
            for (size_t i = 0; i < rows; ++i) gathered[i] = chunk.values[order[i]];
            for (size_t slot = 0; slot < touched.size(); ++slot) {
                size_t begin = slot_start[slot], count = slot_start[slot + 1] - begin;
                smoother.Step(series[touched[slot]], gathered.data() + begin, count, gathered_results.data() + begin,
                              gathered_written.data() + begin);
                slot_of_key[touched[slot]] = UINT32_MAX;
            }
            for (size_t i = 0; i < rows; ++i) {
                chunk.results[order[i]] = gathered_results[i];
                chunk.written[order[i]] = gathered_written[i];
            }
        }

        size_t begin = 0;
        for (size_t row = 0; row < rows; ++row) {
            out.append(chunk.text, begin, chunk.ends[row] - begin);
            begin = chunk.ends[row];
            out += ',';
            if (chunk.written[row]) AppendValue(&out, chunk.results[row]);
            out += '\n';
        }
        sink.Write(out);
        out.clear();
    }
}
