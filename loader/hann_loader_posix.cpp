// Where the running executable is, on Linux, for the loaders that run there
// (dlopen, and the PE loader of 32-bit x86).
#include "hann_loader.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

std::string HannLibraryBesideExecutable() {
    std::vector<char> path(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return std::string("./") + HannLibraryFileName();
    std::string executable(path.data(), static_cast<size_t>(length));
    size_t slash = executable.rfind('/');
    return executable.substr(0, slash + 1) + HannLibraryFileName();
}
