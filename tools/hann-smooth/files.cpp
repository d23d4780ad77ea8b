// What the program's files do alike on every platform.
#include "files.h"

#include "message.h"

#include <cerrno>

void InputFile::Close() {
    if (stream_ && stream_ != stdin) std::fclose(stream_);
    stream_ = nullptr;
}

size_t InputFile::Read(char* buffer, size_t size) {
    size_t count = std::fread(buffer, 1, size, stream_);
    if (count == 0 && std::ferror(stream_)) throw Failure{"cannot read " + name_ + ": " + CrtErrorText(errno)};
    return count;
}

void OutputFile::Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        throw Failure{"cannot write " + name_ + ": " + WriteErrorText(errno)};
    }
}

void OutputFile::Commit() {
    bool written = std::fflush(stream_) == 0;
    if (replacement_) written = written && Sync();
    int error = errno;
    if (stream_ != stdout) {
        written = std::fclose(stream_) == 0 && written;
        if (!written && error == 0) error = errno;
        stream_ = nullptr;
    }
    if (!written) {
        Discard();
        throw Failure{"cannot write " + name_ + ": " + WriteErrorText(error)};
    }
    if (replacement_) Replace();  // else standard output, or written straight through
}
