// The program's files: the input, and the output, which replaces a file only
// whole. Each failure is a Failure that says why, in words.
#ifndef HANN_SMOOTH_FILES_H
#define HANN_SMOOTH_FILES_H

#include "byte_stream.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Why a call of the C library failed, from its errno (which on Windows is not
// a Windows error code).
std::string CrtErrorText(int error);
// Why a write failed, from its errno; on Windows a pipe whose reader has gone
// says so (the C library says "Invalid argument").
std::string WriteErrorText(int error);

// FILE, or standard input for "-". Throws Failure ("cannot open NAME: not
// found", "permission denied", "is a directory", ...).
class InputFile : public ByteSource {
public:
    explicit InputFile(const std::string& path);
    ~InputFile() override { Close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    size_t Read(char* buffer, size_t size) override;
    // Done reading: Windows replaces no file that is still open, and the
    // output may replace the input.
    void Close();
    const std::string& name() const { return name_; }

private:
    std::FILE* stream_ = nullptr;
    std::string name_;
};

// A step of the commit at which the test build (HANN_SMOOTH_TEST_HOOKS) stops
// the run as a user would, when HANN_SMOOTH_TEST_STOP_AT names it: "rename"
// just before the new file takes FILE's name, "renamed" just after. The
// program that users run has no such step.
#if defined(HANN_SMOOTH_TEST_HOOKS)
void TestStopAt(const char* step);
#else
inline void TestStopAt(const char*) {}
#endif

// Notes which of descriptors 0, 1 and 2 are closed and gives each /dev/null,
// so that no file the program opens takes its number (where a message or
// the output would go); -o /dev/stdout then says that standard output is
// closed. Called first. (Nothing to do on Windows.)
void GuardStandardDescriptors();

// Whether standard input is a terminal rather than a file or a pipe.
bool StandardInputIsTerminal();

// Standard output, or FILE written through a temporary file beside it that
// Commit() renames over FILE. Without Commit() the temporary file is removed
// and FILE is left as it was, or absent. A FIFO, a device, a terminal or an
// open descriptor (/dev/stdout) is written straight through.
class OutputFile : public ByteSink {
public:
    explicit OutputFile(const std::optional<std::string>& path);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void Write(std::string_view bytes) override;
    void Commit();
    // Ends a run that failed: the temporary file is removed and FILE left as
    // it was. Returns "", or where the temporary file could not be removed,
    // the words for the failure's line that name it.
    std::string Discard();

private:
    struct Replacement;  // the temporary file and the file it replaces (per platform)
    bool Sync();         // the temporary file on the disk, to be kept
    void Replace();      // the temporary file renamed over FILE

    std::string name_;  // "standard output" or FILE
    std::FILE* stream_ = nullptr;
    std::unique_ptr<Replacement> replacement_;  // null where nothing is replaced
};

#endif  // HANN_SMOOTH_FILES_H
