// Where hann-smooth's bytes come from and go to, and the in-memory ends that
// the fuzzer and the WebAssembly module use in place of files.
#ifndef HANN_SMOOTH_BYTE_STREAM_H
#define HANN_SMOOTH_BYTE_STREAM_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Where the bytes come from: a file, standard input, or memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to size bytes and returns how many; 0 only at the end.
    // Throws Failure when the source cannot be read.
    virtual size_t Read(char* buffer, size_t size) = 0;
};

// Where the output goes: standard output, a file, or memory. Throws Failure
// when it cannot be written.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    size_t Read(char* buffer, size_t size) override {
        size_t count = size < bytes_.size() ? size : bytes_.size();
        if (count > 0) std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
};

// Everything written, end to end, in text.
class StringSink : public ByteSink {
public:
    void Write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

#endif  // HANN_SMOOTH_BYTE_STREAM_H
