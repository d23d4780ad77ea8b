// What the program's files do alike on every platform.
#include "files.h"

#include "message.h"

#include <cerrno>

void InputFile::Close() {
    if (stream_ && stream_ != stdin) std::fclose(stream_);
    stream_ = nullptr;
}

size_t InputFile::Read(char* buffer, size_t size) {
    for (;;) {
        size_t count = std::fread(buffer, 1, size, stream_);
        if (std::ferror(stream_)) {
            if (errno != EINTR) throw Failure{"cannot read " + name_ + ": " + CrtErrorText(errno)};
            // A signal that interrupted the read is no fault of the file: read on.
            std::clearerr(stream_);
            if (count == 0) continue;
        }
        return count;
    }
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
        std::string why = WriteErrorText(error);
        throw Failure{"cannot write " + name_ + ": " + why + Discard()};
    }
    if (replacement_) Replace();  // else standard output, or written straight through
}
