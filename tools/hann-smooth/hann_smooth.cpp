// hann-smooth: smooths one column of a CSV file with the Hann library, loaded
// at run time by file name exactly as a charting host loads it. What it does
// is Usage(), its --help, made from the table of its options.
#include "files.h"
#include "hann_loader.h"
#include "message.h"
#include "platform.h"
#include "smooth_csv.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, no psapi.dll
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#ifndef HANN_SMOOTH_VERSION
#error HANN_SMOOTH_VERSION must name the version
#endif

namespace {

// The settings for the smoother, and what the program does around it.
struct Options {
    SmoothSettings settings;
    std::optional<std::string> library, output;
    std::optional<std::string> file;  // standard input when absent or "-"
    bool report_peak_memory = false;
};

enum class Kind {
    kFlag,    // no value
    kNumber,  // a whole number from minimum to maximum
    kText,    // any text, even empty
    kName,    // text that is not empty
    kChoice,  // one of the option's choices
};

enum class Action { kRun, kHelp, kVersion };

// One option: how it is written, what its value is, where it goes and its
// line in --help. This table is the parser, the checks and the options
// block of --help.
struct OptionSpec {
    const char* name;
    const char* short_name;  // or null
    const char* value_name;  // as --help shows it; null for a flag
    Kind kind;
    long long minimum, maximum;  // of a number
    bool required;
    // Stores the value (a number's as number too), or sets a flag.
    void (*store)(Options& options, const std::string& text, long long number);
    std::string help;
    std::vector<std::string> choices = {};  // of a choice, as written
};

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

// Whether the argument after an option is its value: not when it is an
// option itself, so that a forgotten value never swallows the next option.
// After a number's option, anything else that starts with - is a number,
// negative or bad.
bool IsValue(const std::string& next, bool numeric) {
    if (next.empty() || next[0] != '-') return true;
    bool option = next == "-" || next.compare(0, 2, "--") == 0;
    for (const OptionSpec& entry : OptionTable()) option = option || (entry.short_name && next == entry.short_name);
    return numeric && !option;
}

// A whole number from minimum to maximum, as the option's value.
long long ParseWholeNumber(const std::string& option, const std::string& text, long long minimum,
                           long long maximum) {
    long long number = 0;
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, number);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || number < minimum || number > maximum) {
        throw Failure{option + " must be an integer from " + std::to_string(minimum) + " to " +
                      std::to_string(maximum) + ", not " + Quote(text)};
    }
    return number;
}

// Reads the arguments into options. Values stay text until every argument
// has been read, so that a misplaced argument is named before a bad number.
Action ParseArguments(const std::vector<std::string>& arguments, Options& options) {
    const std::vector<OptionSpec>& table = OptionTable();
    std::vector<std::optional<std::string>> values(table.size());
    bool only_files = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (only_files || argument == "-" || argument.empty() || argument[0] != '-') {
            if (options.file) throw Failure{"more than one input file: " + *options.file + " and " + argument};
            options.file = argument;
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        size_t index = 0;
        bool has_equals = false;
        for (; index < table.size(); ++index) {
            const std::string name = table[index].name;
            if (argument == name || (table[index].short_name && argument == table[index].short_name)) break;
            if (argument.compare(0, name.size() + 1, name + "=") == 0) {
                has_equals = true;
                break;
            }
        }
        if (index == table.size()) throw Failure{"unknown option " + argument};
        const OptionSpec& option = table[index];
        const std::string name = option.name;
        if (option.kind == Kind::kFlag) {
            if (has_equals) throw Failure{name + " takes no value"};
            if (name == "--help") return Action::kHelp;
            if (name == "--version") {
                if (arguments.size() > 1) {
                    throw Failure{"--version takes no other arguments: " + arguments[i == 0 ? 1 : 0]};
                }
                return Action::kVersion;
            }
            values[index] = "";
            continue;
        }
        std::string value;
        if (has_equals) {
            value = argument.substr(name.size() + 1);
        } else if (i + 1 < arguments.size() && (IsValue(arguments[i + 1], option.kind == Kind::kNumber) ||
                                                (name == "--output" && arguments[i + 1] == "-"))) {
            value = arguments[++i];
        } else {
            throw Failure{argument + " needs a value"};
        }
        if (values[index]) throw Failure{name + " is given twice"};
        values[index] = value;
    }
    for (size_t index = 0; index < table.size(); ++index) {
        if (table[index].required && !values[index]) throw Failure{std::string(table[index].name) + " is required"};
    }
    for (size_t index = 0; index < table.size(); ++index) {
        const OptionSpec& option = table[index];
        if (!values[index]) continue;
        long long number = 0;
        if (option.kind == Kind::kNumber) {
            number = ParseWholeNumber(option.name, *values[index], option.minimum, option.maximum);
        }
        if (option.kind == Kind::kName && values[index]->empty()) {
            if (option.name == std::string("--output")) throw Failure{"--output is empty: name a file, or - for standard output"};
            throw Failure{std::string(option.name) + " needs a value"};
        }
        if (option.kind == Kind::kChoice &&
            std::find(option.choices.begin(), option.choices.end(), *values[index]) == option.choices.end()) {
            std::string listed;
            for (size_t k = 0; k < option.choices.size(); ++k) {
                if (option.choices[k] == "\t") continue;  // a tab, the same as tab
                listed += (listed.empty() ? "" : ", ") + option.choices[k];
            }
            throw Failure{std::string(option.name) + " must be one of " + listed + ", not " + Quote(*values[index])};
        }
        option.store(options, *values[index], number);
    }
    return Action::kRun;
}

void Smooth(Options& options) {
    SmoothSettings& settings = options.settings;
    if (!options.file && StandardInputIsTerminal()) {
        // Most likely an option took the file name for its value.
        throw Failure{"no input file, and standard input is a terminal"};
    }

    InputFile input(options.file.value_or("-"));
    HannLibrary library(options.library ? *options.library : HannDefaultLibrary());
    if (!library.function()) throw Failure{library.error()};
    OutputFile output(options.output == "-" ? std::nullopt : options.output);
    settings.input_name = input.name();
    try {
        SmoothCsv(input, library.function(), settings, output);
        input.Close();
        output.Commit();
    } catch (Failure& failure) {
        failure.message += output.Discard();  // names a temporary file that could not be removed
        throw;
    } catch (const std::bad_alloc&) {
        if (std::string left = output.Discard(); !left.empty()) throw Failure{"out of memory" + left};
        throw;
    }
}

// The peak memory of this process so far, in kB, and what the figure is.
void ReportPeakMemory() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    unsigned long long peak = 0;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) peak = counters.PeakWorkingSetSize / 1024;
    std::fprintf(stderr, "hann-smooth: peak working set %llu kB\n", peak);
#else
    struct rusage usage;
    unsigned long long peak = getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<unsigned long long>(usage.ru_maxrss) : 0;
    std::fprintf(stderr, "hann-smooth: peak resident set %llu kB\n", peak);
#endif
}

int Run(const std::vector<std::string>& arguments) {
    try {
        Options options;
        switch (ParseArguments(arguments, options)) {
            case Action::kHelp:
                std::fputs(Usage().c_str(), stdout);
                return 0;
            case Action::kVersion:
                std::fputs("hann-smooth " HANN_SMOOTH_VERSION "\n", stdout);
                return 0;
            case Action::kRun:
                break;
        }
        Smooth(options);
        if (options.report_peak_memory) ReportPeakMemory();
        return 0;
    } catch (const Failure& failure) {
        std::fputs(FailureLine(failure.message).c_str(), stderr);
    } catch (const std::bad_alloc&) {
        std::fputs("hann-smooth: out of memory\n", stderr);
    } catch (const std::length_error&) {
        std::fputs("hann-smooth: out of memory\n", stderr);
    }
    return 2;
}

}  // namespace

#if defined(_WIN32)
// Wide arguments, so that file names in any script reach the program intact.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    return Run(Utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
    GuardStandardDescriptors();
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
