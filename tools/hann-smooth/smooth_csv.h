// The streaming smoother: reads a CSV file a chunk of rows at a time, smooths
// one column with the library's Hann, and writes the rows back with a hann
// column, so that memory is bounded by the window and the chunk, never by
// the file.
#ifndef HANN_SMOOTH_SMOOTH_CSV_H
#define HANN_SMOOTH_SMOOTH_CSV_H

#include "csv_reader.h"
#include "hann_function.h"

#include <cstddef>
#include <string>
#include <string_view>

// Where the output goes: standard output, a file, or memory. Throws Failure
// when it cannot be written.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

struct SmoothSettings {
    int length = 0;
    bool has_column = false;
    std::string column;  // the values; by default the last column
    bool has_by = false;
    std::string by;      // with has_by, each value of this column is a series of its own
    size_t chunk_rows = 65536;
    size_t chunk_bytes = 4u << 20;  // a chunk also ends once its rows hold this much text
};

// Reads the whole input and writes the result, one write per chunk. Nothing
// is written before the first chunk has been read and checked; a Failure
// later leaves the sink with the whole lines of the chunks before.
//
// Each chunk's outputs come from one call of hann per series over the chunk's
// rows of that series and the length + 1 rows of it before them, so they are
// the bits of one call over the whole series.
void SmoothCsv(CsvReader& reader, HannFunction hann, const SmoothSettings& settings, ByteSink& sink);

#endif  // HANN_SMOOTH_SMOOTH_CSV_H
