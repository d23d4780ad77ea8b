#include "usage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

const std::vector<OptionSpec>& OptionTable() {
    static const std::vector<OptionSpec> table = {
        {"--length", nullptr, "N", Kind::kNumber, INT_MIN, INT_MAX, true,
         [](Options& o, const std::string&, long long n) { o.settings.length = static_cast<int>(n); },
         "the window, an integer from " + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
             " (required)"},
        {"--column", nullptr, "NAME", Kind::kText, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.settings.column = text; },
         "the column to smooth (default: the last)"},
        {"--by", nullptr, "NAME", Kind::kText, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.settings.by = text; },
         "smooth the rows of each value of column NAME (another than the one smoothed) as a series of their "
         "own, such as one per symbol"},
        {"--time", nullptr, "NAME", Kind::kText, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.settings.time = text; },
         "refuse a row whose time in column NAME is earlier than its series' row before (rows are smoothed "
         "in file order, so a newest-first file needs tac or a sort first); a time is a date (2024-03-04, "
         "2024.03.04, 20240304, 04.03.2024, 3/4/2024 as --dates says, Mar 4, 2024, 04-Mar-2024) with "
         "optionally a clock (T09:30:00.5, 09:30, 093000, 9:30 AM) and a zone (Z, UTC, GMT, -05:00, +0100), "
         "or epoch seconds (below 10^11) or milliseconds; a column named Time right after NAME holds the "
         "time of its day; times without a zone that go back an hour or less from between 01:00 and 04:00 "
         "are read as a clock going back, once a day"},
        {"--dates", nullptr, "ORDER", Kind::kChoice, 0, 0, false,
         [](Options& o, const std::string& text, long long) {
             o.settings.dates = text == "dmy" ? DateOrder::kDayFirst : DateOrder::kMonthFirst;
         },
         "how --time reads a slashed date that could be either: dmy (D/M/YYYY) or mdy (M/D/YYYY); without it, "
         "such a date is refused",
         {"dmy", "mdy"}},
        {"--missing", nullptr, "HOW", Kind::kChoice, 0, 0, false,
         [](Options& o, const std::string& text, long long) {
             o.settings.missing = text == "nan" ? Missing::kNan : text == "skip" ? Missing::kSkip : Missing::kRefuse;
         },
         "what an empty cell, null, NA, N/A, - or NaN in column NAME does: refuse (the default; NaN is read "
         "as NaN), nan (read as NaN, which leaves the next N + 1 values of its series empty) or skip (the row is "
         "left out of its series and gets an empty cell; the others get what the file without it gives)",
         {"refuse", "nan", "skip"}},
        {"--delimiter", nullptr, "C", Kind::kChoice, 0, 0, false,
         [](Options& o, const std::string& text, long long) {
             o.settings.delimiter = text == "tab" ? '\t' : text[0];
         },
         "the field separator, also before the new column: , (the default), ;, |, or tab",
         {",", ";", "|", "tab", "\t"}},
        {"--decimal", nullptr, "C", Kind::kChoice, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.settings.decimal = text[0]; },
         "the decimal mark of the values read and written: . (the default) or , (with another --delimiter)",
         {".", ","}},
        {"--thousands", nullptr, "C", Kind::kChoice, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.settings.thousands = text == "none" ? 0 : text[0]; },
         "the thousands separator that values of column NAME may have: none (the default), , (3,516.10, "
         "quoted in a comma file) or . (15.472,71 with --decimal ,); with one, a value may also start with "
         "a $, euro or pound sign",
         {"none", ",", "."}},
        {"--output", "-o", "FILE", Kind::kName, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.output = text; },
         "write FILE (default, or -: standard output); a file is replaced only when the run succeeds, and keeps "
         "its owner and permissions where the caller may give them; a FIFO, a device or an open descriptor "
         "(/dev/stdout) is written straight through"},
        {"--output-column", nullptr, "NAME", Kind::kName, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.settings.output_column = text; },
         std::string("the new column's name (default: ") + kDefaultOutputColumn +
             "), which no column of the input may have"},
        {"--library", nullptr, "PATH", Kind::kName, 0, 0, false,
         [](Options& o, const std::string& text, long long) { o.library = text; },
         "the Hann library (default: the one beside this program, else on Linux libhann.so.1 through the "
         "loader's search); on Linux a name without a / is looked up as dlopen does"},
        {"--chunk-rows", nullptr, "N", Kind::kNumber, 1, static_cast<long long>(kMaxChunkRows), false,
         [](Options& o, const std::string&, long long n) { o.settings.chunk_rows = static_cast<size_t>(n); },
         "rows read and written at a time, 1 to " + std::to_string(kMaxChunkRows) +
             " (default: " + std::to_string(kDefaultChunkRows) + ")"},
        {"--report-peak-memory", nullptr, nullptr, Kind::kFlag, 0, 0, false,
         [](Options& o, const std::string&, long long) { o.report_peak_memory = true; },
         "after a successful run, print the peak memory of the process on standard error"},
        {"--help", "-h", nullptr, Kind::kFlag, 0, 0, false, nullptr, "print this and exit"},
        {"--version", nullptr, nullptr, Kind::kFlag, 0, 0, false, nullptr, "print the version and exit"},
    };
    return table;
}

namespace {

// Words set in lines of at most 79 columns, starting at column; each line
// after the first starts with indent spaces.
std::string Wrapped(const std::vector<std::string>& words, size_t column, size_t indent) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && column + 1 + words[i].size() > 79) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        out += words[i];
        column += words[i].size();
    }
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = std::min(text.find(' ', begin), text.size());
        words.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return words;
}

}  // namespace

std::string Usage() {
    const size_t help_column = 24;
    std::vector<std::string> synopsis = {"usage: hann-smooth"};
    std::string options;
    for (const OptionSpec& option : OptionTable()) {
        std::string value = option.value_name ? std::string(" ") + option.value_name : "";
        std::string entry = "  " + std::string(option.name) + value;
        if (option.short_name) entry += ", " + std::string(option.short_name) + value;
        // The help starts on the line of the name where two spaces fit between.
        entry += entry.size() + 2 > help_column ? '\n' + std::string(help_column, ' ')
                                                : std::string(help_column - entry.size(), ' ');
        options += entry + Wrapped(Words(option.help), help_column, help_column) + '\n';
        if (option.kind == Kind::kFlag && !option.store) continue;  // --help and --version have a line of their own
        std::string word = option.name + value;
        synopsis.push_back(option.required ? word : '[' + word + ']');
    }
    synopsis.push_back("[FILE]");
    std::string lines = Wrapped(synopsis, 0, synopsis[0].size() + 1);
    return lines +
           "\n"
           "       hann-smooth --help | --version\n"
           "\n"
           "Reads a CSV file with a header row (standard input when FILE is absent or -),\n"
           "smooths column NAME (default: the last column) with a Hann window of N rows,\n"
           "and writes every row as it was read with one more column.\n"
           "\n" +
           options +
           "\n"
           "An option's value can also be given as --option=VALUE, which is the way to\n"
           "give a name or a path that starts with -. An option that is followed by\n"
           "another option, or by nothing, has no value and is refused. --version stands\n"
           "alone.\n"
           "\n"
           "Reading: fields are separated by commas (or --delimiter); a field in double\n"
           "quotes may hold the separator, line breaks and doubled quotes (\"\"). Every\n"
           "row has as many fields as the header. Lines end in LF, CR LF or CR; empty\n"
           "lines and a UTF-8 byte-order mark are dropped. Column names and the values\n"
           "of the --by column are compared as the field's text without its quotes. A\n"
           "record (a row, with the line breaks in its quoted fields) may hold\n"
           "up to " +
           std::to_string(kMaxRecordBytes >> 20) +
           " MiB; a longer one is refused.\n"
           "\n"
           "A cell of column NAME is a number: a decimal with an optional sign (12, -0.5,\n"
           ".5, 5., 1e-3, 2.5E+10; ASCII digits), or nan, inf or infinity in any case;\n"
           "spaces and tabs around it are ignored. Anything else is refused, such as an\n"
           "empty cell (unless --missing says otherwise), 0x10, 1 000 or 1.5f. With\n"
           "--decimal , the comma takes the point's place (1,5) and a point is refused.\n"
           "A decimal is rounded once to the nearest single-precision value; one that\n"
           "rounds beyond the largest is refused.\n"
           "\n"
           "Writing: each row as it was read, then the separator and its value in the\n"
           "shortest form that reads back as the same single-precision value, with the\n"
           "file's decimal mark; the header gets the new column's name. Every line ends\n"
           "in LF. A value is the library's Hann average of the N values of its series\n"
           "that end two rows before it: none for the first N + 1 rows of each series,\n"
           "and 0 for every row when N is 0 or less. include/hann.h, the library's\n"
           "header, defines the weights and the rounding.\n"
           "\n"
           "Errors: bad input, a missing file or library, an output that cannot be\n"
           "written and running out of memory each give one line on standard error and\n"
           "exit status 2. Rows are read and written a chunk at a time: an error after\n"
           "the first chunk leaves the chunks before it on standard output, ending at a\n"
           "whole line.\n";
}

#ifdef HANN_SMOOTH_USAGE_PROGRAM
// The text alone, printed on the build machine for the man page
// (tools/hann-smooth/man_page.py), whatever the arguments.
int main() { return std::fputs(Usage().c_str(), stdout) < 0; }
#endif
