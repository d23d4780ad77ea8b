// hann-smooth: smooths one column of a CSV file with the Hann library, loaded
// at run time by file name exactly as a charting host loads it.
//
//   hann-smooth --length N [--column NAME] [--library PATH] [FILE]
//
// Writes the rows of the input to standard output with one more column, "hann",
// empty where the filter writes nothing. Values are read in single precision,
// as the host holds them, and printed in the shortest form that reads back as
// the same single-precision value.
#include "hann_loader.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

const char kUsage[] =
    "usage: hann-smooth --length N [--column NAME] [--library PATH] [FILE]\n"
    "\n"
    "Reads a CSV file with a header row (standard input when FILE is absent or -),\n"
    "smooths column NAME (default: the last column) with a Hann window of N samples,\n"
    "and writes the rows with one more column, hann, empty where nothing is written.\n"
    "The library is loaded from PATH, by default the one beside this program.\n";

// Bad input: the message goes to standard error and the exit status is 2.
struct Failure {
    std::string message;
};

struct Options {
    std::string length_text;
    bool has_length = false;
    std::string column;
    bool has_column = false;
    std::string library;
    std::string file = "-";
};

Options ParseArguments(const std::vector<std::string>& arguments) {
    Options options;
    bool has_file = false;
    bool only_files = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value_of = [&](const std::string& name, std::string* value) {
            if (argument == name) {
                if (i + 1 == arguments.size()) throw Failure{name + " needs a value"};
                *value = arguments[++i];
                return true;
            }
            if (argument.compare(0, name.size() + 1, name + "=") == 0) {
                *value = argument.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        if (!only_files && argument == "--") {
            only_files = true;
        } else if (!only_files && value_of("--length", &options.length_text)) {
            options.has_length = true;
        } else if (!only_files && value_of("--column", &options.column)) {
            options.has_column = true;
        } else if (!only_files && value_of("--library", &options.library)) {
        } else if (!only_files && argument.size() > 1 && argument[0] == '-') {
            throw Failure{"unknown option " + argument};
        } else if (has_file) {
            throw Failure{"more than one input file"};
        } else {
            options.file = argument;
            has_file = true;
        }
    }
    if (!options.has_length) throw Failure{"--length is required"};
    return options;
}

int ParseLength(const std::string& text) {
    int length = 0;
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, length);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        throw Failure{"--length must be an integer from -2147483648 to 2147483647, not \"" + text +
                      "\""};
    }
    return length;
}

std::FILE* OpenForReading(const std::string& path) {
#if defined(_WIN32)
    return _wfopen(WidenUtf8(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

std::string ReadAll(const std::string& file, const std::string& shown_name) {
    std::FILE* stream = file == "-" ? stdin : OpenForReading(file);
    if (!stream) throw Failure{"cannot open " + shown_name};
    std::string text;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, count);
    bool failed = std::ferror(stream) != 0;
    if (stream != stdin) std::fclose(stream);
    if (failed) throw Failure{"cannot read " + shown_name};
    return text;
}

// One CSV record: its text as it stood (without the line ending), the line it
// starts on, and its fields with quotes removed.
struct Record {
    std::string text;
    long line = 0;
    std::vector<std::string> fields;
};

// Splits CSV text (RFC 4180: fields in double quotes may hold commas, line
// breaks and doubled quotes) into records, skipping blank lines.
std::vector<Record> ParseCsv(const std::string& text, const std::string& shown_name) {
    std::vector<Record> records;
    long line = 1;
    size_t position = 0;
    while (position < text.size()) {
        Record record;
        record.line = line;
        size_t start = position;
        std::string field;
        bool quoted = false;
        for (; position < text.size(); ++position) {
            char c = text[position];
            if (quoted) {
                if (c == '"' && position + 1 < text.size() && text[position + 1] == '"') {
                    field += '"';
                    ++position;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    if (c == '\n') ++line;
                    field += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                record.fields.push_back(field);
                field.clear();
            } else if (c == '\n') {
                break;
            } else if (c != '\r') {
                field += c;
            }
        }
        if (quoted) {
            throw Failure{shown_name + ":" + std::to_string(record.line) + ": unterminated quoted field"};
        }
        size_t end = position;
        if (end > start && text[end - 1] == '\r') --end;
        record.text = text.substr(start, end - start);
        record.fields.push_back(field);
        ++position;  // past the line break
        ++line;
        if (!record.text.empty()) records.push_back(std::move(record));
    }
    return records;
}

float ParseValue(const std::string& cell, const std::string& where) {
    size_t begin = cell.find_first_not_of(" \t");
    size_t end = cell.find_last_not_of(" \t");
    std::string number = begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1);
    const char* first = number.data();
    const char* last = first + number.size();
    if (first != last && *first == '+') ++first;
    float value = 0.0f;
    auto result = std::from_chars(first, last, value);
    if (number.empty() || result.ptr != last || result.ec == std::errc::invalid_argument) {
        throw Failure{where + "\"" + cell + "\" is not a number"};
    }
    if (result.ec == std::errc::result_out_of_range) {
        throw Failure{where + "\"" + cell + "\" is out of single-precision range"};
    }
    return value;
}

std::string FormatValue(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string Smooth(const Options& options) {
    const int length = ParseLength(options.length_text);
    const std::string shown_name = options.file == "-" ? "standard input" : options.file;
    const std::vector<Record> records = ParseCsv(ReadAll(options.file, shown_name), shown_name);
    if (records.empty()) throw Failure{shown_name + ": no header row"};

    const std::vector<std::string>& header = records.front().fields;
    size_t column = header.size() - 1;
    if (options.has_column) {
        column = 0;
        while (column < header.size() && header[column] != options.column) ++column;
        if (column == header.size()) {
            throw Failure{shown_name + ":" + std::to_string(records.front().line) + ": no column \"" +
                          options.column + "\" in the header"};
        }
    }
    const std::string& name = header[column];

    std::vector<float> values;
    values.reserve(records.size() - 1);
    for (size_t row = 1; row < records.size(); ++row) {
        const Record& record = records[row];
        std::string where =
            shown_name + ":" + std::to_string(record.line) + ": column \"" + name + "\": ";
        if (column >= record.fields.size()) throw Failure{where + "missing"};
        values.push_back(ParseValue(record.fields[column], where));
    }
    if (values.size() > 2147483647u) throw Failure{shown_name + ": too many rows"};

    const std::string library_path =
        options.library.empty() ? HannLibraryBesideExecutable() : options.library;
    HannLibrary library(library_path);
    if (!library.function()) throw Failure{library.error()};

    const int size = static_cast<int>(values.size());
    std::vector<float> smoothed(values.size());
    library.function()(values.data(), length, size, smoothed.data());

    std::string out = records.front().text + ",hann\n";
    for (int i = 0; i < size; ++i) {
        out += records[static_cast<size_t>(i) + 1].text;
        out += ',';
        if (i > length) out += FormatValue(smoothed[static_cast<size_t>(i)]);
        out += '\n';
    }
    return out;
}

int Run(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    std::string out;
    try {
        out = Smooth(ParseArguments(arguments));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "hann-smooth: %s\n", failure.message.c_str());
        return 2;
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "hann-smooth: cannot write standard output\n");
        return 2;
    }
    return 0;
}

}  // namespace

#if defined(_WIN32)
// Wide arguments, so that file names in any script reach the program intact.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(NarrowToUtf8(argv[i]));
    return Run(arguments);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
