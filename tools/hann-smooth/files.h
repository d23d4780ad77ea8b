// The program's files: the input, standard output, and an output file that
// appears whole or not at all. Each failure says why, in words.
#ifndef HANN_SMOOTH_FILES_H
#define HANN_SMOOTH_FILES_H

#include "csv_reader.h"
#include "smooth_csv.h"

#include <cstdio>
#include <string>

// The input file, or standard input for "-". Throws Failure ("cannot open
// NAME: not found", "permission denied", "is a directory", ...).
class InputFile : public ByteSource {
public:
    explicit InputFile(const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    size_t Read(char* buffer, size_t size) override;
    // Done reading: Windows replaces no file that is still open, and the
    // output may replace the input.
    void Close();
    const std::string& shown_name() const { return shown_name_; }

private:
    std::FILE* stream_ = nullptr;
    std::string shown_name_;
};

// Whether standard input is a terminal rather than a file or a pipe.
bool StandardInputIsTerminal();

class StandardOutput : public ByteSink {
public:
    void Write(std::string_view bytes) override;
    void Finish();  // flushes; throws Failure if that fails
};

// FILE, written through a temporary file beside it that is renamed over FILE
// by Commit(). Without Commit() the temporary file is removed and FILE is
// left as it was, or absent.
class OutputFile : public ByteSink {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void Write(std::string_view bytes) override;
    void Commit();

private:
    void Discard();

    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// The peak memory of this process so far, in kB, and what the figure is:
// the peak resident set on Linux, the peak working set on Windows.
unsigned long long PeakMemoryKilobytes();
const char* PeakMemoryMeaning();

#endif  // HANN_SMOOTH_FILES_H
