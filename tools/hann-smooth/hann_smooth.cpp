// hann-smooth: smooths one column of a CSV file with the Hann library, loaded
// at run time by file name exactly as a charting host loads it. What it does
// is kUsage, its --help.
#include "files.h"
#include "hann_loader.h"
#include "message.h"
#include "platform.h"
#include "smooth_csv.h"

#include <charconv>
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

const char kUsage[] =
    "usage: hann-smooth --length N [--column NAME] [--by NAME] [--output FILE]\n"
    "                   [--output-column NAME] [--library PATH] [--chunk-rows N]\n"
    "                   [--report-peak-memory] [FILE]\n"
    "       hann-smooth --help | --version\n"
    "\n"
    "Reads a CSV file with a header row (standard input when FILE is absent or -),\n"
    "smooths column NAME (default: the last column) with a Hann window of N rows,\n"
    "and writes every row as it was read with one more column.\n"
    "\n"
    "  --length N            the window, an integer from -2147483648 to 2147483647\n"
    "                        (required)\n"
    "  --column NAME         the column to smooth (default: the last)\n"
    "  --by NAME             smooth the rows of each value of column NAME (another\n"
    "                        than the one smoothed) as a series of their own, such\n"
    "                        as one per symbol\n"
    "  --output FILE, -o FILE\n"
    "                        write FILE (default, or -: standard output); a file\n"
    "                        is replaced only when the run succeeds, and keeps its\n"
    "                        permissions; a FIFO or a device is written straight\n"
    "                        through\n"
    "  --output-column NAME  the new column's name (default: hann), which no column\n"
    "                        of the input may have\n"
    "  --library PATH        the Hann library (default: the one beside this program)\n"
    "  --chunk-rows N        rows read and written at a time, 1 to 16777216\n"
    "                        (default: 65536)\n"
    "  --report-peak-memory  after a successful run, print the peak memory of the\n"
    "                        process on standard error\n"
    "  --help, -h            print this and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "An option's value can also be given as --option=VALUE, which is the way to\n"
    "give a name or a path that starts with -. An option that is followed by\n"
    "another option, or by nothing, has no value and is refused. --version stands\n"
    "alone.\n"
    "\n"
    "Reading: fields are separated by commas; a field in double quotes may hold\n"
    "commas, line breaks and doubled quotes (\"\"). Every row has as many fields as\n"
    "the header. Lines end in LF, CR LF or CR; empty lines and a UTF-8 byte-order\n"
    "mark are dropped. Column names and the values of the --by column are compared\n"
    "as the field's text without its quotes. A record (a row, with the line breaks\n"
    "in its quoted fields) may hold up to 4 MiB; a longer one is refused.\n"
    "\n"
    "A cell of column NAME is a number: a decimal with an optional sign (12, -0.5,\n"
    ".5, 5., 1e-3, 2.5E+10; ASCII digits), or nan, inf or infinity in any case;\n"
    "spaces and tabs around it are ignored. Anything else is refused, such as an\n"
    "empty cell, 0x10, 1 000 or 1.5f. A decimal is rounded once to the nearest\n"
    "single-precision value; one that rounds beyond the largest is refused.\n"
    "\n"
    "Writing: each row as it was read, then a comma and its value in the shortest\n"
    "form that reads back as the same single-precision value; the header gets the\n"
    "new column's name. A value is the Hann-weighted average of the N values of\n"
    "its series that end two rows before it; the first N + 1 rows of each series\n"
    "have none (with N of 0 or less, the values are 0). Every line ends in LF.\n"
    "\n"
    "Errors: bad input, a missing file or library, an output that cannot be\n"
    "written and running out of memory each give one line on standard error and\n"
    "exit status 2. Rows are read and written a chunk at a time: an error after\n"
    "the first chunk leaves the chunks before it on standard output, ending at a\n"
    "whole line.\n";

// The settings for the smoother, and what the program does around it. Numbers
// stay text until every argument has been read, so that a misplaced argument
// is named before a bad number is.
struct Options {
    SmoothSettings settings;
    std::optional<std::string> length, chunk_rows, library, output;
    std::optional<std::string> file;  // standard input when absent or "-"
    bool report_peak_memory = false;
};

enum class Action { kRun, kHelp, kVersion };

// Whether the argument after an option is its value: not when it is an
// option itself, so that a forgotten value never swallows the next option.
// After a number's option, anything else that starts with - is a number,
// negative or bad.
bool IsValue(const std::string& next, bool numeric) {
    if (next.empty() || next[0] != '-') return true;
    bool option = next == "-" || next.compare(0, 2, "--") == 0 || next == "-o" || next == "-h";
    return numeric && !option;
}

Action ParseArguments(const std::vector<std::string>& arguments, Options& options) {
    const struct {
        std::string name;
        const char* short_name;
        std::optional<std::string>* value;
    } value_options[] = {
        {"--length", nullptr, &options.length},
        {"--column", nullptr, &options.settings.column},
        {"--by", nullptr, &options.settings.by},
        {"--library", nullptr, &options.library},
        {"--output", "-o", &options.output},
        {"--chunk-rows", nullptr, &options.chunk_rows},
        {"--output-column", nullptr, &options.settings.output_column},
    };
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
        for (const std::string flag : {"--help", "--version", "--report-peak-memory"}) {
            if (argument.compare(0, flag.size() + 1, flag + "=") == 0) throw Failure{flag + " takes no value"};
        }
        if (argument == "--help" || argument == "-h") return Action::kHelp;
        if (argument == "--version") {
            if (arguments.size() > 1) throw Failure{"--version takes no other arguments: " + arguments[i == 0 ? 1 : 0]};
            return Action::kVersion;
        }
        if (argument == "--report-peak-memory") {
            options.report_peak_memory = true;
            continue;
        }
        const auto* option = std::begin(value_options);
        while (option != std::end(value_options) && argument != option->name &&
               !(option->short_name && argument == option->short_name) &&
               argument.compare(0, option->name.size() + 1, option->name + "=") != 0) {
            ++option;
        }
        if (option == std::end(value_options)) throw Failure{"unknown option " + argument};
        std::string value;
        if (size_t equals = argument.find('='); equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() &&
                   (IsValue(arguments[i + 1], option->name == "--length" || option->name == "--chunk-rows") ||
                    (option->name == "--output" && arguments[i + 1] == "-"))) {
            value = arguments[++i];
        } else {
            throw Failure{argument + " needs a value"};
        }
        if (*option->value) throw Failure{option->name + " is given twice"};
        *option->value = value;
    }
    if (!options.length) throw Failure{"--length is required"};
    return Action::kRun;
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

void Smooth(Options& options) {
    SmoothSettings& settings = options.settings;
    settings.length = static_cast<int>(ParseWholeNumber("--length", *options.length, -2147483648LL, 2147483647LL));
    if (options.chunk_rows) {
        settings.chunk_rows = static_cast<size_t>(ParseWholeNumber("--chunk-rows", *options.chunk_rows, 1, 1 << 24));
    }
    if (options.library && options.library->empty()) throw Failure{"--library needs a value"};
    if (options.output && options.output->empty()) throw Failure{"--output needs a value"};
    if (settings.output_column && settings.output_column->empty()) throw Failure{"--output-column needs a value"};
    if (!options.file && StandardInputIsTerminal()) {
        // Most likely an option took the file name for its value.
        throw Failure{"no input file, and standard input is a terminal"};
    }

    InputFile input(options.file.value_or("-"));
    HannLibrary library(options.library ? *options.library : HannLibraryBesideExecutable());
    if (!library.function()) throw Failure{library.error()};
    OutputFile output(options.output == "-" ? std::nullopt : options.output);
    settings.input_name = input.name();
    SmoothCsv(input, library.function(), settings, output);
    input.Close();
    output.Commit();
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
                std::fputs(kUsage, stdout);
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
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
