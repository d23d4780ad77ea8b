// A streaming CSV reader (RFC 4180): records one at a time, whatever the size
// of the input, with the line each starts on.
#ifndef HANN_SMOOTH_CSV_READER_H
#define HANN_SMOOTH_CSV_READER_H

#include "byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One record: its bytes as they stood, without the line end, and where each
// field ends in them. A field is unquoted only when it is asked for.
struct CsvRecord {
    std::string text;
    int64_t line = 0;                // the line it starts on, from 1
    std::vector<size_t> field_ends;  // each field's end in text; the delimiter follows all but the last

    size_t field_count() const { return field_ends.size(); }
    // Field i with its quotes taken off; scratch holds it when it had doubled quotes.
    std::string_view field(size_t i, std::string& scratch) const;
};

// Fields are separated by the delimiter, a comma unless told. A field that
// starts with a double quote runs to the next lone double quote and may hold
// delimiters, line ends and doubled quotes (""); after its closing quote only
// the delimiter or a line end may follow. A double quote inside an unquoted field is an ordinary
// character. Lines end in LF, CR LF or a lone CR; empty lines are skipped.
// A UTF-8 byte-order mark at the start is skipped.
class CsvReader {
public:
    // shown_name names the input in messages. A record longer than
    // max_record_bytes is refused, so that memory stays bounded.
    CsvReader(ByteSource& source, std::string shown_name, size_t max_record_bytes, char delimiter = ',');

    // The next record, or false at the end. Throws Failure for a quoted field
    // that is not closed, text after a closing quote or a record too long.
    bool Next(CsvRecord* record);

    const std::string& shown_name() const { return shown_name_; }
    // "name:line: ", the start of a message about that line.
    std::string Where(int64_t line) const;

private:
    bool Fill();  // false at the end of the input
    void SkipByteOrderMark();
    void CheckSize(const CsvRecord& record) const;

    ByteSource& source_;
    std::string shown_name_;
    size_t max_record_bytes_;
    char delimiter_;
    std::vector<char> buffer_;
    size_t position_ = 0;
    size_t end_ = 0;
    bool at_end_ = false;
    bool started_ = false;
    int64_t line_ = 1;
};

#endif  // HANN_SMOOTH_CSV_READER_H
