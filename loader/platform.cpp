#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace {

struct Words {
    SystemError code;
    const char* text;
};

// The same causes in the same words on every platform.
const Words kWords[] = {
#if defined(_WIN32)
    {ERROR_FILE_NOT_FOUND, "not found"},
    {ERROR_INVALID_NAME, "not found"},
    {ERROR_INVALID_DRIVE, "not found"},
    {ERROR_BAD_NETPATH, "not found"},
    {ERROR_PATH_NOT_FOUND, "its folder does not exist"},
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_SHARING_VIOLATION, "in use by another program"},
    {ERROR_LOCK_VIOLATION, "in use by another program"},
    {ERROR_MOD_NOT_FOUND, "not found, or a DLL that it needs is missing"},
    {ERROR_BAD_EXE_FORMAT, "not a DLL for this platform (another bitness, or not a DLL at all)"},
    {ERROR_DLL_INIT_FAILED, "its initialisation failed"},
#else
    {ENOENT, "not found"},
    {ENOTDIR, "not found (a part of the path is not a directory)"},
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {EISDIR, "is a directory"},
#endif
};

#if defined(_WIN32)
std::string SystemText(SystemError code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? NarrowToUtf8(std::wstring(buffer, length)) : std::string();
    LocalFree(buffer);
    // An insert left as it was (%1, %2 ...) says nothing to the reader.
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
            plain += "the file";
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
        } else {
            plain += text[i];
        }
    }
    while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r' || plain.back() == '.' ||
                              plain.back() == ' ')) {
        plain.pop_back();
    }
    return plain.empty() ? "error " + std::to_string(code) : plain;
}
#else
std::string SystemText(SystemError code) { return std::strerror(code); }
#endif

}  // namespace

std::string ErrorText(SystemError code) {
    for (const Words& words : kWords) {
        if (words.code == code) return words.text;
    }
    return SystemText(code);
}

#if defined(_WIN32)
SystemError LastError() { return GetLastError(); }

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

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(NarrowToUtf8(argv[i]));
    return arguments;
}
#else
SystemError LastError() { return errno; }
#endif
