// Loads the Hann library from a file at run time and finds Hann by its
// exported name, the way a charting host does.
#ifndef HANN_LOADER_H
#define HANN_LOADER_H

#include "hann_function.h"

#include <string>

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

#endif  // HANN_LOADER_H
