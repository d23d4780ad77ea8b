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

// What a program loads when told nothing: the library beside it if that file
// is there; else, but on Windows and for the PE loader, the SONAME
// (libhann.so.1) through the loader's search, as a distribution installs the
// library.
std::string HannDefaultLibrary();

// An open library. A path (with a slash, or on Windows any name) is made
// absolute before loading, so the named file is loaded and no search path is
// consulted; elsewhere a bare name is looked up as dlopen looks one up
// (LD_LIBRARY_PATH, the loader's cache, the system's folders). The PE loader
// of 32-bit x86 Linux (hann_loader_pe.cpp, for a Windows DLL) reads any name
// as a file. Closed on destruction.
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
