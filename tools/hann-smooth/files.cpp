#include "files.h"

#include "message.h"
#include "platform.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, no psapi.dll
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
bool IsDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why a call on path failed. Windows says only "access denied" for a directory.
std::string WhyNot(DWORD code, const std::wstring& path) {
    return code == ERROR_ACCESS_DENIED && IsDirectory(path) ? "is a directory" : ErrorText(code);
}
#else
std::string WhyNot(int error) { return ErrorText(error); }

// The temporary output file, for the signal handler to remove.
char* g_temporary = nullptr;

void ForgetTemporary() {
    char* name = g_temporary;
    g_temporary = nullptr;
    std::free(name);
}

extern "C" void RemoveTemporaryAndDie(int signal_number) {
    if (g_temporary) unlink(g_temporary);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}
#endif

}  // namespace

InputFile::InputFile(const std::string& path) {
    if (path == "-") {
        stream_ = stdin;
        shown_name_ = "standard input";
        return;
    }
    shown_name_ = path;
#if defined(_WIN32)
    std::wstring wide = WidenUtf8(path);
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        throw Failure{"cannot open " + path + ": " + WhyNot(code, wide)};
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        throw Failure{"cannot open " + path + ": is a directory"};
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        throw Failure{"cannot open " + path + ": " + std::strerror(errno)};
    }
    stream_ = _fdopen(descriptor, "rb");
    if (!stream_) {
        _close(descriptor);
        throw Failure{"cannot open " + path + ": " + std::strerror(errno)};
    }
#else
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Failure{"cannot open " + path + ": " + WhyNot(errno)};
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw Failure{"cannot open " + path + ": is a directory"};
    }
    stream_ = fdopen(descriptor, "rb");
    if (!stream_) {
        int error = errno;
        close(descriptor);
        throw Failure{"cannot open " + path + ": " + WhyNot(error)};
    }
#endif
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
    if (stream_ && stream_ != stdin) std::fclose(stream_);
    stream_ = nullptr;
}

size_t InputFile::Read(char* buffer, size_t size) {
    size_t count = std::fread(buffer, 1, size, stream_);
    if (count == 0 && std::ferror(stream_)) {
#if defined(_WIN32)
        throw Failure{"cannot read " + shown_name_ + ": " + std::strerror(errno)};
#else
        throw Failure{"cannot read " + shown_name_ + ": " + WhyNot(errno)};
#endif
    }
    return count;
}

bool StandardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

void StandardOutput::Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        throw Failure{std::string("cannot write standard output: ") + std::strerror(errno)};
    }
}

void StandardOutput::Finish() {
    if (std::fflush(stdout) != 0) {
        throw Failure{std::string("cannot write standard output: ") + std::strerror(errno)};
    }
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
#if defined(_WIN32)
    std::wstring target = WidenUtf8(path);
    if (IsDirectory(target)) throw Failure{"cannot write " + path + ": is a directory"};
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary_ = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        handle = CreateFileW(WidenUtf8(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && attempt < 1000) continue;
            throw Failure{"cannot write " + path + ": " + WhyNot(code, WidenUtf8(temporary_))};
        }
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        DeleteFileW(WidenUtf8(temporary_).c_str());
        throw Failure{"cannot write " + path + ": " + std::strerror(errno)};
    }
    stream_ = _fdopen(descriptor, "wb");
    if (!stream_) {
        _close(descriptor);
        DeleteFileW(WidenUtf8(temporary_).c_str());
        throw Failure{"cannot write " + path + ": " + std::strerror(errno)};
    }
#else
    struct stat status;
    bool exists = stat(path.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) throw Failure{"cannot write " + path + ": is a directory"};
    std::string name = path + ".tmp-XXXXXX";
    int descriptor = mkstemp(&name[0]);
    if (descriptor < 0) {
        int error = errno;
        throw Failure{"cannot write " + path + ": " + (error == ENOENT ? "its folder does not exist" : WhyNot(error))};
    }
    temporary_ = name;
    // The new file gets the old one's permissions, or those a new file gets.
    mode_t mode;
    if (exists) {
        mode = status.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(descriptor, mode);
    stream_ = fdopen(descriptor, "wb");
    if (!stream_) {
        int error = errno;
        close(descriptor);
        unlink(temporary_.c_str());
        throw Failure{"cannot write " + path + ": " + WhyNot(error)};
    }
    g_temporary = strdup(temporary_.c_str());
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
#endif
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        throw Failure{"cannot write " + path_ + ": " + std::strerror(errno)};
    }
}

void OutputFile::Commit() {
    bool written = std::fflush(stream_) == 0;
#if defined(_WIN32)
    written = written && _commit(_fileno(stream_)) == 0;
#else
    written = written && fsync(fileno(stream_)) == 0;
#endif
    int error = errno;
    written = std::fclose(stream_) == 0 && written;
    if (!written && error == 0) error = errno;
    stream_ = nullptr;
    if (!written) {
        Discard();
        throw Failure{"cannot write " + path_ + ": " + std::strerror(error)};
    }
#if defined(_WIN32)
    if (!MoveFileExW(WidenUtf8(temporary_).c_str(), WidenUtf8(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        Discard();
        throw Failure{"cannot replace " + path_ + ": " + WhyNot(code, WidenUtf8(path_))};
    }
#else
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = errno;
        Discard();
        throw Failure{"cannot replace " + path_ + ": " + WhyNot(error)};
    }
    ForgetTemporary();
#endif
    temporary_.clear();
}

void OutputFile::Discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (temporary_.empty()) return;
#if defined(_WIN32)
    DeleteFileW(WidenUtf8(temporary_).c_str());
#else
    unlink(temporary_.c_str());
    ForgetTemporary();
#endif
    temporary_.clear();
}

unsigned long long PeakMemoryKilobytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize / 1024;
#else
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<unsigned long long>(usage.ru_maxrss);
#endif
}

const char* PeakMemoryMeaning() {
#if defined(_WIN32)
    return "peak working set";
#else
    return "peak resident set";
#endif
}
