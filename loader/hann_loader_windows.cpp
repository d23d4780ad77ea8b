// The loader on Windows: LoadLibraryEx and GetProcAddress.
#include "hann_loader.h"

#include "platform.h"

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

