#include "files.h"

#include "message.h"
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WidenUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why a call on path failed. Windows says only "access denied" for a directory.
std::string WhyNot(SystemError code, const std::string& path) {
    return code == ERROR_ACCESS_DENIED && IsDirectory(path) ? "is a directory" : ErrorText(code);
}

// Why a call of the C library failed: its errno is not a Windows error code.
std::string CrtErrorText(int error) { return std::strerror(error); }

// The handle as a C stream, or null with errno set (the handle is then closed).
std::FILE* StreamOf(HANDLE handle, const char* mode) {
    int flags = _O_BINARY | (mode[0] == 'w' ? _O_WRONLY : _O_RDONLY);
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, mode);
    if (!stream) _close(descriptor);
    return stream;
}
// Gives the file of the handle the DACL of the file at path, protected from
// inheritance or not as that one's is. Wine keeps a DACL as the Unix mode.
SystemError CopyDacl(const std::string& path, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(WidenUtf8(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &security) != ERROR_SUCCESS) {
        return ERROR_SUCCESS;  // none that can be read (FAT has none): the folder's stays
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(security, &control, &revision);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (control & SE_DACL_PROTECTED
                                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SystemError code = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(security);
    return code;
}

// FILE opened to be written straight through.
std::FILE* OpenStraight(const std::string& path, const std::string& cannot) {
    HANDLE handle = CreateFileW(WidenUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw Failure{cannot + WhyNot(LastError(), path)};
    std::FILE* stream = StreamOf(handle, "wb");
    if (!stream) throw Failure{cannot + CrtErrorText(errno)};
    return stream;
}
#else
std::string WhyNot(SystemError code, const std::string&) { return ErrorText(code); }
std::string CrtErrorText(int error) { return ErrorText(error); }

std::FILE* StreamOf(int descriptor, const char* mode) {
    std::FILE* stream = fdopen(descriptor, mode);
    if (!stream) {
        int error = errno;
        close(descriptor);
        errno = error;
    }
    return stream;
}

std::FILE* OpenStraight(const std::string& path, const std::string& cannot) {
    int descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) throw Failure{cannot + ErrorText(errno)};
    std::FILE* stream = StreamOf(descriptor, "wb");
    if (!stream) throw Failure{cannot + ErrorText(errno)};
    return stream;
}

// PATH with its symbolic links followed, each only where the kernel's
// protected_symlinks would follow it: the link is the caller's or its
// folder owner's, or its folder is not sticky and writable by anyone. Else,
// run as root, -o /tmp/x would replace whatever file a planted link names.
std::string Followed(const std::string& path, const std::string& cannot) {
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat link;
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        if (links == 40) throw Failure{cannot + "a loop of symbolic links"};
        size_t slash = current.rfind('/');
        std::string folder = slash == std::string::npos ? "." : current.substr(0, slash + 1);
        struct stat parent;
        if (stat(folder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH) &&
            link.st_uid != geteuid() && link.st_uid != parent.st_uid) {
            throw Failure{cannot + "a symbolic link of another user in a sticky folder that anyone may write"};
        }
        char target[PATH_MAX];
        ssize_t length = readlink(current.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) == sizeof target) return current;
        std::string next(target, static_cast<size_t>(length));
        current = next[0] == '/' || slash == std::string::npos ? next : current.substr(0, slash + 1) + next;
    }
}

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

// Ctrl-C, a hang-up or kill removes the temporary file.
void RemoveOnSignals(const std::string& temporary) {
    g_temporary = strdup(temporary.c_str());
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}
#endif

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    if (path == "-") {
        stream_ = stdin;
        return;
    }
    const std::string cannot = "cannot open " + path + ": ";
#if defined(_WIN32)
    HANDLE handle = CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw Failure{cannot + WhyNot(LastError(), path)};
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        throw Failure{cannot + "is a directory"};
    }
    stream_ = StreamOf(handle, "rb");
#else
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Failure{cannot + WhyNot(LastError(), path)};
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw Failure{cannot + "is a directory"};
    }
    stream_ = StreamOf(descriptor, "rb");
#endif
    if (!stream_) throw Failure{cannot + CrtErrorText(errno)};
}

void InputFile::Close() {
    if (stream_ && stream_ != stdin) std::fclose(stream_);
    stream_ = nullptr;
}

size_t InputFile::Read(char* buffer, size_t size) {
    size_t count = std::fread(buffer, 1, size, stream_);
    if (count == 0 && std::ferror(stream_)) throw Failure{"cannot read " + name_ + ": " + CrtErrorText(errno)};
    return count;
}

bool StandardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

OutputFile::OutputFile(const std::optional<std::string>& path) : name_(path ? *path : "standard output") {
    if (!path) {
        stream_ = stdout;
        return;
    }
    const std::string cannot = "cannot write " + name_ + ": ";
    // A link is followed, and the file it names is replaced in its own folder.
    // A FIFO, a device or a terminal has no atomic replace: it is written
    // straight through.
#if defined(_WIN32)
    target_ = name_;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    HANDLE existing = CreateFileW(WidenUtf8(name_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool exists = existing != INVALID_HANDLE_VALUE;
    if (exists) {
        DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION information = {};
        GetFileInformationByHandle(existing, &information);
        std::vector<wchar_t> final(32768);
        DWORD length = GetFinalPathNameByHandleW(existing, final.data(), static_cast<DWORD>(final.size()), 0);
        CloseHandle(existing);
        if (type != FILE_TYPE_DISK) {
            stream_ = OpenStraight(name_, cannot);
            return;
        }
        if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw Failure{cannot + "is a directory"};
        if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) throw Failure{cannot + "the file is read-only"};
        if (length > 0 && length < final.size()) target_ = NarrowToUtf8(std::wstring(final.data(), length));
        attributes |= information.dwFileAttributes &
                      (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0;; ++attempt) {
        temporary_ = target_ + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        handle = CreateFileW(WidenUtf8(temporary_).c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                             attributes, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        SystemError code = LastError();
        bool taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        if (!taken || attempt == 1000) throw Failure{cannot + WhyNot(code, temporary_)};
    }
    // The new file gets the old one's DACL, so that a private file stays private.
    if (SystemError code = exists ? CopyDacl(target_, handle) : ERROR_SUCCESS; code != ERROR_SUCCESS) {
        CloseHandle(handle);
        DeleteFileW(WidenUtf8(temporary_).c_str());
        throw Failure{cannot + "its permissions cannot be given to the new file: " + ErrorText(code)};
    }
    stream_ = StreamOf(handle, "wb");
    if (!stream_) {
        int error = errno;
        DeleteFileW(WidenUtf8(temporary_).c_str());
        throw Failure{cannot + CrtErrorText(error)};
    }
#else
    target_ = Followed(name_, cannot);
    struct stat status;
    bool exists = lstat(target_.c_str(), &status) == 0;
    if (!exists && target_ != name_) {
        // The last link names nothing, or what only the kernel can name,
        // such as the pipe behind /dev/stdout.
        if (stat(name_.c_str(), &status) != 0) {
            throw Failure{cannot + (errno == ENOENT ? "a symbolic link to nothing" : ErrorText(errno))};
        }
        if (S_ISDIR(status.st_mode)) throw Failure{cannot + "is a directory"};
        stream_ = OpenStraight(name_, cannot);
        return;
    }
    if (exists && S_ISDIR(status.st_mode)) throw Failure{cannot + "is a directory"};
    if (exists && !S_ISREG(status.st_mode)) {
        stream_ = OpenStraight(target_, cannot);
        return;
    }
    // A rename needs only the folder's permission, but FILE's own must allow this.
    if (exists && (status.st_mode & 0222) == 0) throw Failure{cannot + "the file is read-only"};
    if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) throw Failure{cannot + ErrorText(errno)};
    std::string name = target_ + ".tmp-XXXXXX";
    int descriptor = mkstemp(&name[0]);
    if (descriptor < 0) throw Failure{cannot + (errno == ENOENT ? "its folder does not exist" : ErrorText(errno))};
    // The new file gets the old one's group and mode (the mode after the
    // group, whose change may clear the set-group-ID bit), or the mode a new
    // file gets. A set-user- or set-group-ID bit stays only with the owner or
    // group it names, as chown's own rule has it: the caller's file must not
    // run as the caller where it ran as someone else.
    mode_t mode = status.st_mode & 07777;
    if (exists && fchown(descriptor, static_cast<uid_t>(-1), status.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISGID);  // not a group the caller may give: the new file keeps the caller's
    }
    if (exists && status.st_uid != geteuid()) mode &= ~static_cast<mode_t>(S_ISUID);
    mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, exists ? mode : 0666 & ~mask);
    stream_ = StreamOf(descriptor, "wb");
    if (!stream_) {
        int error = errno;
        unlink(name.c_str());
        throw Failure{cannot + ErrorText(error)};
    }
    temporary_ = name;
    RemoveOnSignals(temporary_);
#endif
}

void OutputFile::Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        throw Failure{"cannot write " + name_ + ": " + CrtErrorText(errno)};
    }
}

void OutputFile::Commit() {
    bool written = std::fflush(stream_) == 0;
    if (!temporary_.empty()) {
#if defined(_WIN32)
        written = written && _commit(_fileno(stream_)) == 0;
#else
        written = written && fsync(fileno(stream_)) == 0;
#endif
    }
    int error = errno;
    if (stream_ != stdout) {
        written = std::fclose(stream_) == 0 && written;
        if (!written && error == 0) error = errno;
        stream_ = nullptr;
    }
    if (!written) {
        Discard();
        throw Failure{"cannot write " + name_ + ": " + CrtErrorText(error)};
    }
    if (temporary_.empty()) return;  // standard output, or written straight through
#if defined(_WIN32)
    bool replaced = MoveFileExW(WidenUtf8(temporary_).c_str(), WidenUtf8(target_).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    bool replaced = std::rename(temporary_.c_str(), target_.c_str()) == 0;
#endif
    if (!replaced) {
        SystemError code = LastError();
        Discard();
        throw Failure{"cannot replace " + name_ + ": " + WhyNot(code, target_)};
    }
    temporary_.clear();
    Discard();
}

void OutputFile::Discard() {
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) {
#if defined(_WIN32)
        DeleteFileW(WidenUtf8(temporary_).c_str());
#else
        unlink(temporary_.c_str());
#endif
        temporary_.clear();
    }
#if !defined(_WIN32)
    ForgetTemporary();
#endif
}
