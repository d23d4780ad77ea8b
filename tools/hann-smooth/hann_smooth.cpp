// hann-smooth: smooths one column of a CSV file with the Hann library, loaded
// at run time by file name exactly as a charting host loads it. What it does
// is Usage(), its --help, made from the table of its options (usage.h).
#include "files.h"
#include "hann_loader.h"
#include "message.h"
#include "platform.h"
#include "smooth_csv.h"
#include "usage.h"

#include <algorithm>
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

enum class Action { kRun, kHelp, kVersion };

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
