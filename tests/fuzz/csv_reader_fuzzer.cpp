// hann-smooth's reader and streaming smoother on arbitrary bytes. The first
// two bytes choose the window, the chunks, the columns and what a missing
// value does; the rest is the CSV file, whose first line also chooses: a
// header with ';' and no ',' is read with --delimiter ';' --decimal ,, and a
// header field "t" is the --time column (with a "Time" field after it, the
// time of its day; slashed dates read D/M when the first byte is 192 or
// more); bit 5 of the second byte gives the thousands separator that the
// decimal mark leaves. Every run must end either with output or with a Failure whose
// message prints as one short line, and the chunks must not matter: small
// chunks give the bytes of one chunk for the whole file. The bytes are also
// read as one cell, whose number must be the C library's strtof reading.
#include "byte_stream.h"
#include "csv_reader.h"
#include "hann.h"
#include "message.h"
#include "number.h"
#include "smooth_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Outcome {
    bool failed = false;
    std::string output;
    std::string message;
};

[[noreturn]] void Finding(const char* what, std::string_view detail) {
    std::fprintf(stderr, "csv_reader_fuzzer: %s: [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The line the program would print: "hann-smooth: ", printable, its only
// newline at the end, and short, since cells are cut and the input's name is.
void CheckMessage(const std::string& message) {
    std::string line = FailureLine(message);
    if (line.compare(0, 13, "hann-smooth: ") != 0 || line.back() != '\n') Finding("message form", line);
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) Finding("control character in the message", line);
    }
    if (line.size() > 600) Finding("message too long", line);
}

Outcome Smooth(std::string_view csv, const SmoothSettings& settings) {
    MemorySource source(csv);
    StringSink sink;
    Outcome outcome;
    try {
        SmoothCsv(source, &Hann, settings, sink);
    } catch (const Failure& failure) {
        outcome.failed = true;
        outcome.message = failure.message;
    }
    outcome.output = std::move(sink.text);
    return outcome;
}

// The text with every "-nan" written "nan": where a window meets NaNs of both
// signs, which one the library returns may depend on the call's shape.
std::string WithoutNanSigns(std::string text) {
    for (size_t at = text.find("-nan"); at != std::string::npos; at = text.find("-nan", at)) text.erase(at, 1);
    return text;
}

bool SameBits(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

// A decimal that ReadCell takes is what strtof makes of it, bit for bit; one
// that it finds out of range is one that strtof takes to infinity.
void CheckCell(std::string_view cell) {
    float value = 0.0f;
    CellValue read = ReadCell(cell, &value);
    if (read == CellValue::kNotANumber) return;
    std::string text(cell);
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t") + 1;
    std::string trimmed = text.substr(begin, end - begin);
    char* stop = nullptr;
    float expected = std::strtof(trimmed.c_str(), &stop);
    if (stop != trimmed.c_str() + trimmed.size()) Finding("a cell strtof does not read whole", cell);
    if (read == CellValue::kOutOfRange) {
        if (!std::isinf(expected)) Finding("out of range, but not for strtof", cell);
    } else if (std::isnan(expected)) {
        if (!std::isnan(value) || std::signbit(value) != std::signbit(expected)) Finding("NaN read otherwise", cell);
    } else if (!SameBits(value, expected)) {
        Finding("number read otherwise than by strtof", cell);
    }
}

// The records of a CSV text (with the settings' delimiter), as they stood.
std::vector<CsvRecord> Records(std::string_view csv, const SmoothSettings& settings) {
    MemorySource source(csv);
    CsvReader reader(source, "", std::string::npos, settings.delimiter);
    std::vector<CsvRecord> records;
    for (CsvRecord record; reader.Next(&record);) records.push_back(record);
    return records;
}

// With --missing skip, each row with a value gets the line that the same
// file without the missing rows gives it.
void CheckSkip(std::string_view csv, const SmoothSettings& settings, const Outcome& skipped) {
    std::vector<CsvRecord> records = Records(csv, settings);
    if (records.empty()) return;
    std::string scratch;
    const CsvRecord& header = records[0];
    size_t column = header.field_count() - 1;
    for (size_t i = 0; settings.column && i < header.field_count(); ++i) {
        if (header.field(i, scratch) == *settings.column) column = i;
    }
    // The reader drops the file's first byte-order mark, so that a header
    // that starts with a second one needs the first back in front of it.
    const std::string_view mark = "\xEF\xBB\xBF";
    std::string without = std::string(csv.substr(0, 3) == mark ? mark : "") + header.text + "\n";
    std::vector<bool> missing(records.size(), false);
    for (size_t r = 1; r < records.size(); ++r) {
        missing[r] = IsMissingCell(records[r].field(column, scratch));
        if (!missing[r]) without += records[r].text + "\n";
    }
    Outcome reference = Smooth(without, settings);
    if (reference.failed) Finding("the file without its missing rows is refused", reference.message);
    std::vector<CsvRecord> got = Records(skipped.output, settings), expected = Records(reference.output, settings);
    if (got.size() != records.size()) Finding("skip: output rows", skipped.output);
    for (size_t r = 0, e = 0; r < got.size(); ++r) {
        if (missing[r]) {
            if (got[r].text != records[r].text + settings.delimiter) Finding("skip: a missing row has a value", got[r].text);
            continue;
        }
        if (e >= expected.size() || WithoutNanSigns(got[r].text) != WithoutNanSigns(expected[e++].text)) {
            Finding("skip: a row's value differs from the file without the missing rows", got[r].text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && size <= 512) CheckCell(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size < 2) return 0;
    const uint8_t shape = data[0], columns = data[1];
    std::string_view csv(reinterpret_cast<const char*>(data) + 2, size - 2);

    SmoothSettings settings;
    settings.length = shape % 24 - 4;  // -4 ... 19
    if (columns & 1) settings.column = "v";
    if (columns & 2) settings.by = "k";
    settings.input_name = "input.csv";
    if (columns & 4) settings.max_record_bytes = 64;
    settings.missing = static_cast<Missing>((columns >> 6) % 3);
    std::string_view header = csv.substr(0, csv.find_first_of("\r\n"));
    if (header.find(';') != std::string_view::npos && header.find(',') == std::string_view::npos) {
        settings.delimiter = ';';
        settings.decimal = ',';
    }
    if (columns & 32) settings.thousands = settings.decimal == ',' ? '.' : ',';
    if (shape >= 192) settings.dates = DateOrder::kDayFirst;
    for (size_t begin = 0; begin <= header.size();) {
        size_t end = std::min(header.find(settings.delimiter, begin), header.size());
        if (header.substr(begin, end - begin) == "t") settings.time = "t";
        begin = end + 1;
    }

    SmoothSettings whole = settings;
    whole.chunk_rows = size_t(1) << 24;
    Outcome reference = Smooth(csv, whole);

    SmoothSettings small = settings;
    small.chunk_rows = 1 + (shape / 24) % 8;
    small.chunk_bytes = 1 + (columns >> 3) * 8;
    Outcome chunked = Smooth(csv, small);

    if (reference.failed) {
        CheckMessage(reference.message);
        // One chunk for the file: nothing written before the failure.
        if (!reference.output.empty()) Finding("output before a failure in the first chunk", reference.output);
    }
    if (chunked.failed != reference.failed || chunked.message != reference.message) {
        Finding("small chunks end otherwise", chunked.message + " | " + reference.message);
    }
    if (!chunked.failed && WithoutNanSigns(chunked.output) != WithoutNanSigns(reference.output)) {
        Finding("small chunks give other bytes", csv);
    }
    if (!reference.failed && settings.missing == Missing::kSkip) CheckSkip(csv, whole, reference);
    if (chunked.failed && !chunked.output.empty()) {
        // Whole lines of the output that succeeds for the rows before the bad one.
        if (chunked.output.back() != '\n') Finding("output cut inside a line", chunked.output);
    }
    return 0;
}
