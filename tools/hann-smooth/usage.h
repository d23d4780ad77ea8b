// hann-smooth's options: the table that is its parser, its checks and the
// options block of its --help, and the --help text made from it. Apart from
// the program, so that the build machine can print the text for the man page
// (usage.cpp built as a program of its own) in a cross build too.
#ifndef HANN_SMOOTH_USAGE_H
#define HANN_SMOOTH_USAGE_H

#include "smooth_csv.h"

#include <optional>
#include <string>
#include <vector>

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

const std::vector<OptionSpec>& OptionTable();

// The --help text: the synopsis and the options from the table, and the rules.
std::string Usage();

#endif
