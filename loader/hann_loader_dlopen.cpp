// The loader elsewhere: dlopen and dlsym.
#include "hann_loader.h"

#include "platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

const char* HannLibraryFileName() { return "libhann.so"; }

std::string HannDefaultLibrary() {
    std::string beside = HannLibraryBesideExecutable();
    struct stat status;
    if (stat(beside.c_str(), &status) != 0 && errno == ENOENT) return HANN_LIBRARY_SONAME;
    return beside;
}

HannLibrary::HannLibrary(const std::string& path) {
    // A path with a slash is loaded as named; a bare name is looked up.
    struct stat status;
    if (path.find('/') != std::string::npos && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error_ = "cannot load " + path + ": is a directory";
        return;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        std::string text = reason ? reason : "unknown error";
        if (text.compare(0, path.size() + 2, path + ": ") == 0) text.erase(0, path.size() + 2);
        error_ = "cannot load " + path + ": " + text;
        return;
    }
    dlerror();
    void* symbol = dlsym(handle_, "Hann");
    function_ = reinterpret_cast<HannFunction>(symbol);
    if (!function_) error_ = path + " has no function Hann";
}

HannLibrary::~HannLibrary() {
    if (handle_) dlclose(handle_);
}
