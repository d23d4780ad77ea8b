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
