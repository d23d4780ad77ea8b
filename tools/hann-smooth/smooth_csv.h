// The streaming smoother: reads a CSV file a chunk of rows at a time, smooths
// one column with the library's Hann, and writes the rows back with a hann
// column, so that memory is bounded by the window and the chunk, never by
// the file.
#ifndef HANN_SMOOTH_SMOOTH_CSV_H
#define HANN_SMOOTH_SMOOTH_CSV_H

#include "byte_stream.h"
#include "csv_reader.h"
#include "hann_function.h"
#include "time_cell.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The defaults and limits, which --help states.
constexpr size_t kDefaultChunkRows = 65536;
constexpr size_t kMaxChunkRows = size_t{1} << 24;
constexpr size_t kMaxRecordBytes = size_t{4} << 20;  // also where a chunk of long rows ends
constexpr const char* kDefaultOutputColumn = "hann";

// What a missing value (an empty cell, null, NA, N/A, -, NaN) does.
enum class Missing {
    kRefuse,  // refused, as any text that is not a number; NaN is read as NaN
    kNan,     // read as NaN
    kSkip,    // left out of its series, with an empty output cell
};

struct SmoothSettings {
    int length = 0;
    std::optional<std::string> column;  // the values; by default the last column
    std::optional<std::string> by;      // each value of this column is a series of its own
    std::optional<std::string> output_column;  // the new column's name; by default kDefaultOutputColumn
    std::optional<std::string> time;    // each series' times in this column must not go back
    DateOrder dates = DateOrder::kUnknown;  // how --time reads a slashed date
    Missing missing = Missing::kRefuse;
    char delimiter = ',';               // between fields, also before the output's column
    char decimal = '.';                 // the decimal mark of values read and written
    char thousands = 0;                 // a thousands separator that values may have, or 0
    std::string input_name = "standard input";  // names the input in messages
    size_t chunk_rows = kDefaultChunkRows;
    size_t chunk_bytes = kMaxRecordBytes;       // a chunk also ends once its rows hold this much text
    size_t max_record_bytes = kMaxRecordBytes;  // a longer record is refused
    bool write_rows = true;  // false: only the header is written (a host that wants only what hann reads)
};

// Reads the whole input and writes the result, one write per chunk. Nothing
// is written before the first chunk has been read and checked; a Failure
// later leaves the sink with the whole lines of the chunks before.
//
// Each chunk's outputs come from one call of hann per series over the chunk's
// rows of that series and the length + 1 rows of it before them, so they are
// the bits of one call over the whole series.
void SmoothCsv(ByteSource& input, HannFunction hann, const SmoothSettings& settings, ByteSink& output);

#endif  // HANN_SMOOTH_SMOOTH_CSV_H
