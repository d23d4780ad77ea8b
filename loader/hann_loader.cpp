#include "hann_loader.h"

#include "platform.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>

const char* HannLibraryFileName() { return "hann.dll"; }

std::string HannLibraryBesideExecutable() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return HannLibraryFileName();
        if (length < path.size()) break;
        path.resize(path.size() * 2);
    }
    std::wstring executable(path.data());
    size_t slash = executable.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? L"." : executable.substr(0, slash);
    return NarrowToUtf8(folder) + "\\" + HannLibraryFileName();
}

std::string HannDefaultLibrary() { return HannLibraryBesideExecutable(); }

HannLibrary::HannLibrary(const std::string& path) {
    std::wstring wide = WidenUtf8(path);
    std::vector<wchar_t> full(32768);
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        error_ = "cannot load " + path + ": " + ErrorText(LastError());
        return;
    }
    DWORD attributes = GetFileAttributesW(full.data());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error_ = "cannot load " + path + ": is a directory";
        return;
    }
    HMODULE module = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error_ = "cannot load " + path + ": " + ErrorText(LastError());
        return;
    }
    handle_ = module;
    function_ = reinterpret_cast<HannFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "Hann")));
    if (!function_) error_ = path + " has no function Hann";
}

HannLibrary::~HannLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

#else
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

const char* HannLibraryFileName() { return "libhann.so"; }

std::string HannLibraryBesideExecutable() {
    std::vector<char> path(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return std::string("./") + HannLibraryFileName();
    std::string executable(path.data(), static_cast<size_t>(length));
    size_t slash = executable.rfind('/');
    return executable.substr(0, slash + 1) + HannLibraryFileName();
}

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
#endif
