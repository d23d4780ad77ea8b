// The program's files on Linux and other POSIX systems.
#include "files.h"

#include "message.h"
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string WhyNot(SystemError code, const std::string&) { return ErrorText(code); }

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
}  // namespace

std::string CrtErrorText(int error) { return ErrorText(error); }

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    if (path == "-") {
        stream_ = stdin;
        return;
    }
    const std::string cannot = "cannot open " + path + ": ";
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Failure{cannot + WhyNot(LastError(), path)};
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw Failure{cannot + "is a directory"};
    }
    stream_ = StreamOf(descriptor, "rb");
    if (!stream_) throw Failure{cannot + CrtErrorText(errno)};
}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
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
}

void OutputFile::Commit() {
    bool written = std::fflush(stream_) == 0;
    if (!temporary_.empty()) {
        written = written && fsync(fileno(stream_)) == 0;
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
    bool replaced = std::rename(temporary_.c_str(), target_.c_str()) == 0;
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
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    ForgetTemporary();
}
