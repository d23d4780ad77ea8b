// Loads the Hann library from a file at run time and finds Hann by its
// exported name, the way a charting host does.
#ifndef HANN_LOADER_H
#define HANN_LOADER_H

#include "hann.h"

#include <string>

using HannFunction = void(HANN_CALL*)(const float* input, int length, int size, float* output);

// File name of the library on this platform: hann.dll or libhann.so.
const char* HannLibraryFileName();

// The library beside the running executable.
std::string HannLibraryBesideExecutable();

// An open library. The path is made absolute before loading, so the named
// file is loaded and no search path is consulted. Closed on destruction.
class HannLibrary {
public:
    explicit HannLibrary(const std::string& path);
    ~HannLibrary();
    HannLibrary(const HannLibrary&) = delete;
    HannLibrary& operator=(const HannLibrary&) = delete;

    // Null when the library could not be loaded or has no Hann; error() says why.
    HannFunction function() const { return function_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    HannFunction function_ = nullptr;
    std::string error_;
};

#if defined(_WIN32)
// Windows paths and arguments are UTF-16; the rest of the code speaks UTF-8.
std::wstring WidenUtf8(const std::string& text);
std::string NarrowToUtf8(const std::wstring& wide);

// The text of a Windows error code, in UTF-8, without a trailing period and
// with no unexpanded insert such as %1.
std::string WindowsErrorText(unsigned long code);
#endif

#endif  // HANN_LOADER_H
