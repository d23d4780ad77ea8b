#include "hann_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>

std::wstring WidenUtf8(const std::string& text) {
    int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], count);
    wide.resize(static_cast<size_t>(count - 1));
    return wide;
}

std::string NarrowToUtf8(const std::wstring& wide) {
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string text(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], count, nullptr, nullptr);
    text.resize(static_cast<size_t>(count - 1));
    return text;
}

namespace {

std::string LastErrorText() {
    DWORD code = GetLastError();
    char* buffer = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length ? std::string(buffer, length) : "error " + std::to_string(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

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

HannLibrary::HannLibrary(const std::string& path) {
    std::wstring wide = WidenUtf8(path);
    std::vector<wchar_t> full(32768);
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        error_ = "cannot load " + path + ": " + LastErrorText();
        return;
    }
    HMODULE module = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error_ = "cannot load " + path + ": " + LastErrorText();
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
#include <limits.h>
#include <stdlib.h>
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

HannLibrary::HannLibrary(const std::string& path) {
    // An absolute path (or one with a slash) is loaded as named, never looked up.
    std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        std::string text = reason ? reason : "unknown error";
        if (text.compare(0, named.size() + 2, named + ": ") == 0) text.erase(0, named.size() + 2);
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
