// hann-csv.wasm: hann-smooth's own reader and smoother (hann_smooth_core)
// over a CSV file that the host has put in the module's memory, so that the
// chart page reads a file by the same rules, with the same one-line errors,
// as the program. This file is the whole of the glue.
//
// Failures: clang-14 has no unwinding runtime for wasm32 (Debian's libc++abi
// for it is built without exceptions), so a throw cannot be caught inside
// the module. The compiler's `throw` calls the __cxa_throw below, which keeps
// a Failure's line as the run's outcome and stops the run with a trap, as a
// Rust panic does in WebAssembly. The host reads the outcome and drops the
// instance, whose heap and stack the trap left half-way: one instance a run.
#include "byte_stream.h"
#include "csv_reader.h"
#include "hann.h"
#include "message.h"
#include "smooth_csv.h"
#include "time_cell.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <wasi/api.h>

namespace {

// What a run leaves for the host: the output, or a failure's line.
struct Outcome {
    const char* bytes;
    size_t size;
    int failed;
};
Outcome outcome = {nullptr, 0, 0};
std::string* kept = nullptr;  // the bytes of the outcome

const char kOutOfMemory[] = "hann-smooth: out of memory\n";

[[noreturn]] void StopOutOfMemory() {
    outcome = {kOutOfMemory, sizeof kOutOfMemory - 1, 1};
    __builtin_trap();
}

}  // namespace

// Allocation without exceptions: a failure stops the run (libc++'s own
// operator new would return null here).
void* operator new(size_t size) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    StopOutOfMemory();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

extern "C" {

void* __cxa_allocate_exception(size_t size) noexcept {
    if (void* memory = std::malloc(size)) return memory;
    StopOutOfMemory();
}

[[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*)(void*)) {
    if (*type == typeid(Failure)) {
        kept = new std::string(FailureLine(static_cast<Failure*>(thrown)->message));
        outcome = {kept->data(), kept->size(), 1};
    } else {
        // libc++ without exceptions aborts for its length errors instead of
        // throwing; nothing else in the reader throws.
        outcome = {kOutOfMemory, sizeof kOutOfMemory - 1, 1};
    }
    __builtin_trap();
}

// The module imports nothing. libc++'s abort path writes a message to
// stderr and exits, which would import WASI's calls: here writes fail and an
// exit traps, so that wasi-libc's own definitions, the imports, are never
// linked.
__wasi_errno_t __wasi_fd_write(__wasi_fd_t, const __wasi_ciovec_t*, size_t, __wasi_size_t*) {
    return __WASI_ERRNO_BADF;
}
__wasi_errno_t __wasi_fd_close(__wasi_fd_t) { return __WASI_ERRNO_BADF; }
void __wasi_proc_exit(__wasi_exitcode_t) { __builtin_trap(); }
__wasi_errno_t __wasi_fd_seek(__wasi_fd_t, __wasi_filedelta_t, __wasi_whence_t, __wasi_filesize_t*) {
    return __WASI_ERRNO_BADF;
}

// Room for the host's bytes, or null.
__attribute__((export_name("hann_csv_buffer"))) char* HannCsvBuffer(size_t size) {
    return static_cast<char*>(std::malloc(size ? size : 1));
}

// The outcome of the run, also after a trap.
__attribute__((export_name("hann_csv_outcome"))) const Outcome* HannCsvOutcome() { return &outcome; }

}  // extern "C"

namespace {

// The settings as the host gives them: a null column, by or time is not
// given; missing is 0 (refuse), 1 (nan) or 2 (skip).
struct HostSettings {
    const char* name;
    size_t name_size;
    int length;
    const char* column;
    size_t column_size;
    const char* by;
    size_t by_size;
    const char* time;
    size_t time_size;
    int missing;
    char delimiter, decimal, thousands;  // thousands: 0 for none
};

// web/csv.mjs writes the struct at these offsets.
static_assert(sizeof(HostSettings) == 44 && offsetof(HostSettings, missing) == 36 &&
              offsetof(HostSettings, delimiter) == 40 && offsetof(HostSettings, decimal) == 41 &&
              offsetof(HostSettings, thousands) == 42);

SmoothSettings Settings(const HostSettings& host) {
    SmoothSettings settings;
    settings.input_name.assign(host.name, host.name_size);
    settings.length = host.length;
    if (host.column) settings.column = std::string(host.column, host.column_size);
    if (host.by) settings.by = std::string(host.by, host.by_size);
    if (host.time) settings.time = std::string(host.time, host.time_size);
    settings.missing = host.missing == 1 ? Missing::kNan : host.missing == 2 ? Missing::kSkip : Missing::kRefuse;
    settings.delimiter = host.delimiter;
    settings.decimal = host.decimal;
    settings.thousands = host.thousands;
    return settings;
}

// The file's header and records, each a line, with only the records whose
// field `by` is `key` (when a key is given), newest first when `reverse`:
// what the page smooths for one symbol of a file, or for a file that runs
// newest first. A by column that the header lacks is left to SmoothCsv.
std::string Prepared(std::string_view csv, const SmoothSettings& settings, const std::optional<std::string>& key,
                     bool reverse) {
    MemorySource source(csv);
    CsvReader reader(source, settings.input_name, settings.max_record_bytes, settings.delimiter);
    CsvRecord record;
    std::string scratch;
    if (!reader.Next(&record)) return std::string(csv);
    std::string text = record.text + "\n";
    size_t by = record.field_count();
    for (size_t i = 0; key && settings.by && i < record.field_count(); ++i) {
        if (record.field(i, scratch) == *settings.by) by = i;
    }
    if (key && by == record.field_count()) return std::string(csv);
    std::vector<std::string> records;
    while (reader.Next(&record)) {
        if (key && (by >= record.field_count() || record.field(by, scratch) != *key)) continue;
        records.push_back(record.text);
    }
    if (reverse) std::reverse(records.begin(), records.end());
    for (const std::string& line : records) text += line + "\n";
    return text;
}

// Output whose rows, after the header, are put back in the other order.
std::string Unreversed(const std::string& output, const SmoothSettings& settings) {
    MemorySource source(output);
    CsvReader reader(source, settings.input_name, std::string::npos, settings.delimiter);
    CsvRecord record;
    if (!reader.Next(&record)) return output;
    std::string text = record.text + "\n";
    std::vector<std::string> records;
    while (reader.Next(&record)) records.push_back(record.text);
    for (size_t i = records.size(); i-- > 0;) text += records[i] + "\n";
    return text;
}

void Keep(std::string text) {
    kept = new std::string(std::move(text));
    outcome = {kept->data(), kept->size(), 0};
}

// Hann for the output text. libc++ 14 writes the negative quiet NaN that
// arithmetic gives (0xFFC00000) as "-nan(ind)", where hann-smooth's
// libstdc++ writes "-nan"; a NaN's bits are open in WebAssembly anyway, so
// that NaN gets a payload here, which libc++ writes as "-nan".
void HANN_CALL HannForText(const float* input, int length, int size, float* output) {
    Hann(input, length, size, output);
    for (int64_t i = length < 0 ? 0 : int64_t{length} + 1; i < size; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &output[i], sizeof bits);
        if (bits == 0xFFC00000u) {
            bits |= 1;
            std::memcpy(&output[i], &bits, sizeof bits);
        }
    }
}

// Output that is not wanted: the values' run writes nothing.
class DiscardingSink : public ByteSink {
public:
    void Write(std::string_view) override {}
};

// The values column as SmoothCsv reads it: with a length of -1 each chunk's
// one call of hann gets exactly that chunk's values, in file order.
std::string* values_read = nullptr;
void HANN_CALL KeepValues(const float* input, int, int size, float*) {
    values_read->append(reinterpret_cast<const char*>(input), static_cast<size_t>(size) * sizeof(float));
}

}  // namespace

extern "C" {

// Smooths the CSV file csv[0, csv_size) as `hann-smooth --length length
// [--column column] [--by by] [--time time] [--missing ...] [--delimiter ...]
// [--decimal ...] [--thousands ...] name` would. With a key, only the rows whose by column
// holds it, smoothed as one series (the bits that --by gives them); with
// reverse, the rows smoothed from the last to the first and written in the
// file's order. The outcome holds the output, or the line that hann-smooth
// would print.
__attribute__((export_name("hann_csv_smooth"))) const Outcome* HannCsvSmooth(
    const char* csv, size_t csv_size, const HostSettings* host, const char* key, size_t key_size, int reverse) {
    SmoothSettings settings = Settings(*host);
    std::optional<std::string> only;
    if (key) only = std::string(key, key_size);
    std::string prepared;
    std::string_view text(csv, csv_size);
    if (only || reverse) {
        prepared = Prepared(text, settings, only, reverse != 0);
        text = prepared;
        if (only) settings.by.reset();
    }
    MemorySource source(text);
    StringSink sink;
    SmoothCsv(source, &HannForText, settings, sink);
    Keep(reverse ? Unreversed(sink.text, settings) : std::move(sink.text));
    return &outcome;
}

// The values of the column, as floats, that hann_csv_smooth would smooth,
// in file order, for a chart to draw: as it, with no series by a column and
// a missing value (with missing 1, nan) as NaN.
__attribute__((export_name("hann_csv_values"))) const Outcome* HannCsvValues(const char* csv, size_t csv_size,
                                                                            const HostSettings* host) {
    MemorySource source(std::string_view(csv, csv_size));
    DiscardingSink ignored;
    std::string values;
    values.reserve(csv_size / 8);  // a row of a price file holds more than 8 bytes, most often
    values_read = &values;
    SmoothSettings settings = Settings(*host);
    settings.length = -1;
    settings.by.reset();
    settings.write_rows = false;
    SmoothCsv(source, &KeepValues, settings, ignored);
    Keep(std::move(values));
    return &outcome;
}

// The times of the records after the header, as the shared reader reads
// them, for the page's axis: field `column` (with field `clock`, where it is
// not -1, as the time of its day) read with the date order `order` (0 none,
// 1 D/M/YYYY, 2 M/D/YYYY). The outcome holds, for n records, n doubles of
// the wall clock's seconds (NaN where the reader knows no time), n doubles of
// the zone's offset in seconds (NaN where the cell names none) and n bytes of
// kind (a TimeKind, or 255 for none); with stop, the records up to the first
// without a time only.
__attribute__((export_name("hann_csv_times"))) const Outcome* HannCsvTimes(const char* csv, size_t csv_size,
                                                                          int delimiter, int column, int clock,
                                                                          int order, int stop) {
    MemorySource source(std::string_view(csv, csv_size));
    CsvReader reader(source, "", kMaxRecordBytes, static_cast<char>(delimiter));
    CsvRecord record;
    std::string scratch;
    const DateOrder dates = order == 1 ? DateOrder::kDayFirst : order == 2 ? DateOrder::kMonthFirst : DateOrder::kUnknown;
    std::vector<double> walls, offsets;
    std::string kinds;
    const double none = std::nan("");
    if (reader.Next(&record)) {
        while (reader.Next(&record)) {
            std::optional<WallTime> time;
            if (static_cast<size_t>(column) < record.field_count()) time = ReadWallTime(record.field(column, scratch), dates);
            if (time && clock >= 0) {
                time = static_cast<size_t>(clock) < record.field_count()
                           ? JoinTimeOfDay(*time, record.field(clock, scratch)) : std::nullopt;
            }
            walls.push_back(time ? time->wall.Seconds() : none);
            offsets.push_back(time && time->zoned ? time->offset : none);
            kinds += time ? static_cast<char>(time->kind) : static_cast<char>(255);
            if (!time && stop) break;
        }
    }
    std::string out(reinterpret_cast<const char*>(walls.data()), walls.size() * sizeof(double));
    out.append(reinterpret_cast<const char*>(offsets.data()), offsets.size() * sizeof(double));
    out += kinds;
    Keep(std::move(out));
    return &outcome;
}

}  // extern "C"
