// The program's files on Linux. The output's path is resolved once, part by
// part, on descriptors (openat with O_NOFOLLOW, each link read and checked
// where it stands); from then on the program works on what it holds, so that
// nothing another user swaps in a folder can steer a write.
#include "files.h"

#include "message.h"
#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// The temporary file that replaces FILE, in the folder that holds both.
struct OutputFile::Replacement {
    int folder = -1;
    std::string folder_path;
    std::string target;     // FILE's last part, as it stands in folder
    std::string temporary;  // the temporary file's name there
};

namespace {

std::string WhyNot(SystemError code) { return ErrorText(code); }

std::FILE* StreamOf(int descriptor, const char* mode) {
    std::FILE* stream = fdopen(descriptor, mode);
    if (!stream) {
        int error = errno;
        close(descriptor);
        errno = error;
    }
    return stream;
}

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    int Release() {
        int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void Reset(int descriptor) {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = descriptor;
    }

private:
    int descriptor_;
};

// The name under which the kernel opens what a descriptor holds.
std::string ProcPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool IsNumber(const std::string& text) {
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The parts of a path between its slashes, without the empty ones and ".".
std::deque<std::string> PathParts(const std::string& path) {
    std::deque<std::string> parts;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = std::min(path.find('/', begin), path.size());
        std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") parts.push_back(part);
        begin = end + 1;
    }
    return parts;
}

std::string UserName(uid_t uid) {
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    std::string number = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

// A sticky folder that its group or others may write is shared: what stands
// in it and is neither the caller's nor the folder owner's was put there by
// someone else, and is never followed or written, whoever runs the program.
bool IsSharedSticky(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}

bool IsPlanted(const struct stat& object, const struct stat& folder) {
    return IsSharedSticky(folder) && object.st_uid != geteuid() && object.st_uid != folder.st_uid;
}

// Whose descriptors a folder holds: this process's (/proc/PID/fd or one of
// its threads' /proc/PID/task/TID/fd), another process's, or none.
enum class DescriptorFolder { kNone, kOwn, kOther };

DescriptorFolder DescriptorFolderOf(const std::string& path, int folder) {
    std::deque<std::string> parts = PathParts(path);
    bool shape = path.compare(0, 6, "/proc/") == 0 && parts.size() >= 3 && IsNumber(parts[1]) &&
                 ((parts.size() == 3 && parts[2] == "fd") ||
                  (parts.size() == 5 && parts[2] == "task" && IsNumber(parts[3]) && parts[4] == "fd"));
    struct statfs filesystem;
    if (!shape || fstatfs(folder, &filesystem) != 0 || filesystem.f_type != PROC_SUPER_MAGIC) {
        return DescriptorFolder::kNone;
    }
    return parts[1] == std::to_string(getpid()) ? DescriptorFolder::kOwn : DescriptorFolder::kOther;
}

// Where FILE's path leads: the folder its last part stands in, that part,
// and what it names (none when it does not exist, else never a link); or an
// open descriptor of this process, which /dev/stdout and /proc/self/fd/N are.
struct Resolved {
    Descriptor folder;
    std::string folder_path;  // the folder's own path, without links
    std::string leaf;
    Descriptor object;  // O_PATH
    struct stat status = {};
    int own_descriptor = -1;
};

// Resolves path once, part by part, on descriptors. A link is followed only
// where it was not planted, at any depth: it is the caller's or its folder
// owner's, or its folder is not a shared sticky one (IsSharedSticky). This is
// the kernel's protected_symlinks, but for a folder that only its group may
// write too. Else -o /tmp/x/y would write wherever another user's link leads.
Resolved Resolve(const std::string& path, const std::string& cannot) {
    std::deque<std::string> parts = PathParts(path);
    const std::string last_written = path.substr(path.rfind('/') + 1);  // (npos + 1 is 0)
    const bool folder_named = last_written.empty() || last_written == ".";  // "out/", "dir/."
    const std::string ends_in_slash =
        std::string("the name ends in '") + (last_written.empty() ? "/" : "/.") + "', which names a folder, not a file";
    auto open_root = [&](bool absolute, std::string* where) {
        Descriptor root(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) throw Failure{cannot + ErrorText(errno)};
        char current[PATH_MAX];
        *where = absolute ? "" : (getcwd(current, sizeof current) ? current : "?");
        return root;
    };
    Resolved resolved;
    std::string where;  // the folder's path without links, to know /proc/PID/fd by
    resolved.folder = open_root(path[0] == '/', &where);
    bool through_link = false;  // the last part is a link's
    for (int links = 0; !parts.empty();) {
        std::string part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        if (part == "..") {
            Descriptor up(openat(resolved.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up) throw Failure{cannot + ErrorText(errno)};
            resolved.folder = std::move(up);
            where = where.substr(0, where.rfind('/'));
            if (last) throw Failure{cannot + "is a directory"};
            continue;
        }
        Descriptor object(openat(resolved.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!object) {
            if (errno != ENOENT) throw Failure{cannot + ErrorText(errno)};
            if (DescriptorFolderOf(where, resolved.folder.get()) == DescriptorFolder::kOwn) {
                throw Failure{cannot + "not an open descriptor"};
            }
            if (!last) throw Failure{cannot + "its folder does not exist"};
            if (through_link) throw Failure{cannot + "a symbolic link to nothing"};
            if (folder_named) throw Failure{cannot + ends_in_slash};
            resolved.leaf = part;
            resolved.folder_path = where.empty() ? "/" : where;
            return resolved;
        }
        if (fstat(object.get(), &status) != 0) throw Failure{cannot + ErrorText(errno)};
        if (S_ISLNK(status.st_mode)) {
            if (++links > 40) throw Failure{cannot + "a loop of symbolic links"};
            DescriptorFolder descriptors = DescriptorFolderOf(where, resolved.folder.get());
            if (descriptors == DescriptorFolder::kOwn && IsNumber(part)) {
                if (!last) throw Failure{cannot + ErrorText(ENOTDIR)};
                resolved.own_descriptor = std::atoi(part.c_str());
                return resolved;
            }
            if (descriptors == DescriptorFolder::kOther) throw Failure{cannot + "a descriptor of another process"};
            struct stat folder;
            if (fstat(resolved.folder.get(), &folder) != 0) throw Failure{cannot + ErrorText(errno)};
            if (IsPlanted(status, folder)) {
                throw Failure{cannot + "a symbolic link of another user in a sticky folder that others may write (" +
                              UserName(status.st_uid) + "'s), which is not followed"};
            }
            char text[PATH_MAX];
            ssize_t length = readlinkat(object.get(), "", text, sizeof text);
            if (length < 0) throw Failure{cannot + ErrorText(errno)};
            if (length == 0 || static_cast<size_t>(length) == sizeof text) {
                throw Failure{cannot + ErrorText(length == 0 ? ENOENT : ENAMETOOLONG)};
            }
            std::string target(text, static_cast<size_t>(length));
            through_link = last || through_link;
            std::deque<std::string> more = PathParts(target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/') resolved.folder = open_root(true, &where);
            if (parts.empty()) throw Failure{cannot + "is a directory"};  // a link to / or to .
            continue;
        }
        if (last) {
            if (S_ISDIR(status.st_mode)) throw Failure{cannot + "is a directory"};
            if (folder_named) throw Failure{cannot + ends_in_slash};
            resolved.leaf = part;
            resolved.folder_path = where.empty() ? "/" : where;
            resolved.object = std::move(object);
            resolved.status = status;
            return resolved;
        }
        if (!S_ISDIR(status.st_mode)) throw Failure{cannot + ErrorText(ENOTDIR)};
        resolved.folder = std::move(object);
        where += "/" + part;
    }
    throw Failure{cannot + "is a directory"};  // "/", "." and the like
}

// What the resolved object holds, opened anew with flags: through /proc, so
// that the path is not looked up again; without /proc, by its name with
// O_NOFOLLOW, and refused unless it is the same file.
Descriptor Reopen(const Resolved& target, int flags, const std::string& cannot) {
    Descriptor descriptor(open(ProcPath(target.object.get()).c_str(), flags | O_NOCTTY | O_CLOEXEC));
    if (!descriptor && errno == ENOENT) {
        descriptor.Reset(openat(target.folder.get(), target.leaf.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    }
    if (!descriptor) return descriptor;
    struct stat status;
    if (fstat(descriptor.get(), &status) != 0 || status.st_dev != target.status.st_dev ||
        status.st_ino != target.status.st_ino) {
        throw Failure{cannot + "it changed while it was being opened"};
    }
    return descriptor;
}

// The text as a shell word: as it is where no character of it is special to
// the shell, else in single quotes, so that a hint such as "> FILE" can be
// pasted as it stands. A name that the message's line would show escaped (a
// line break, a control character, bytes that are not UTF-8) is written as
// $'...', whose escapes (\n, \xHH, \uHHHH) the shell reads back as the
// name's own bytes.
std::string ShellQuoted(const std::string& text) {
    const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./,:=+@%";
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) return text;
    if (Escape(text) != text) {
        std::string quoted = "$'";
        for (char c : text) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (c == '\\' || c == '\'') {
                quoted += '\\';
                quoted += c;
            } else if (c == '\n' || c == '\t' || c == '\r') {
                quoted += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            } else if (byte < 0x20 || byte == 0x7F) {
                const char hex[] = "0123456789ABCDEF";
                quoted += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
            } else {
                quoted += c;  // what is not UTF-8, or a C1 control, Escape() writes as \xHH or \uHHHH
            }
        }
        return quoted + "'";
    }
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file or a FIFO in a sticky folder that others may write, which is
// neither the caller's nor the folder owner's, was planted there: it is not
// written, as the kernel's protected_regular and protected_fifos refuse it at
// 2, whatever they are set to. Else root's output would go to a file that
// stays the planter's, or to the planter's reader.
void RefusePlanted(const Resolved& target, const std::string& name, const std::string& cannot) {
    const bool fifo = S_ISFIFO(target.status.st_mode);
    struct stat folder;
    if ((!fifo && !S_ISREG(target.status.st_mode)) || fstat(target.folder.get(), &folder) != 0 ||
        !IsPlanted(target.status, folder)) {
        return;
    }
    throw Failure{cannot + (fifo ? "a FIFO of " : "a file of ") + UserName(target.status.st_uid) +
                  " in a sticky folder that others may write, where no file of another user is written (as " +
                  (fifo ? "fs.protected_fifos" : "fs.protected_regular") + "=2 has it); > " + ShellQuoted(name) +
                  " writes through it if that is really wanted"};
}

// The append-only and immutable attributes (chattr +a, +i), which forbid a
// replacement even to root, on the file and on its folder; the flags are
// read where the caller may open what holds them.
void RefuseAttributes(const Resolved& target, const std::string& name, const std::string& cannot) {
    auto flags_of = [](int held, int kind) {
        int flags = 0;
        Descriptor descriptor(open(ProcPath(held).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind));
        if (!descriptor || ioctl(descriptor.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
        return flags;
    };
    const std::string file = ShellQuoted(name), folder = ShellQuoted(target.folder_path);
    if (target.object) {
        int flags = flags_of(target.object.get(), 0);
        if (flags & FS_IMMUTABLE_FL) {
            throw Failure{cannot + "the file is immutable (chattr +i), which not even root may change; chattr -i " +
                          file + " clears it"};
        }
        if (flags & FS_APPEND_FL) {
            throw Failure{cannot + "the file is append-only (chattr +a), which may only be added to; chattr -a " +
                          file + " clears it, or >> " + file + " adds to it"};
        }
    }
    int flags = flags_of(target.folder.get(), O_DIRECTORY);
    if (flags & FS_IMMUTABLE_FL) {
        throw Failure{cannot + "its folder " + folder + " is immutable (chattr +i), so no file in it may be made or " +
                      "replaced; chattr -i " + folder + " clears it"};
    }
    if (flags & FS_APPEND_FL) {
        throw Failure{cannot + "its folder " + folder + " is append-only (chattr +a), where no file may be renamed, " +
                      "as a replacement needs; chattr -a " + folder + " clears it, or > " + file +
                      " writes the file itself"};
    }
}

// The mount a descriptor is on, from /proc/self/fdinfo (kernels before
// statx's STATX_ATTR_MOUNT_ROOT), or -1.
long long MountOf(int descriptor) {
    std::FILE* info = std::fopen(("/proc/self/fdinfo/" + std::to_string(descriptor)).c_str(), "r");
    if (!info) return -1;
    long long mount = -1;
    char line[256];
    while (std::fgets(line, sizeof line, info)) {
        if (std::strncmp(line, "mnt_id:", 7) == 0) mount = std::atoll(line + 7);
    }
    std::fclose(info);
    return mount;
}

// A file that is a mount point of its own (a bind mount of one file, as
// `docker -v FILE:FILE` makes) cannot be renamed over. (Not its device
// number, which an overlay file system gives its files from the layers.)
void RefuseMountPoint(const Resolved& target, const std::string& name, const std::string& cannot) {
    struct statx file = {};
    bool mounted = false;
    if (statx(target.object.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &file) == 0 &&
        (file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
        mounted = (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
        long long mount = MountOf(target.object.get()), folder = MountOf(target.folder.get());
        mounted = mount >= 0 && folder >= 0 && mount != folder;
    }
    if (mounted) {
        throw Failure{cannot + "the file is a mount point (a bind mount of the file, as docker -v FILE:FILE makes), " +
                      "which cannot be replaced; > " + ShellQuoted(name) + " writes it in place"};
    }
}

// A FIFO, a device or a socket, opened to be written straight through. The
// open does not wait for a device; a FIFO waits for its reader, as a shell's
// redirection does.
std::FILE* OpenStraight(const Resolved& target, const std::string& cannot) {
    if (S_ISSOCK(target.status.st_mode)) {
        throw Failure{cannot + "a socket, which cannot be opened as a file (a program that listens there reads it)"};
    }
    Descriptor descriptor = Reopen(target, O_WRONLY | O_NONBLOCK, cannot);
    if (!descriptor && errno == ENXIO && S_ISFIFO(target.status.st_mode)) {
        descriptor = Reopen(target, O_WRONLY, cannot);  // no reader yet
    }
    if (!descriptor) throw Failure{cannot + ErrorText(errno)};
    int flags = fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw Failure{cannot + ErrorText(errno)};
    }
    std::FILE* stream = StreamOf(descriptor.Release(), "wb");
    if (!stream) throw Failure{cannot + ErrorText(errno)};
    return stream;
}

// The signals that end a run by default and can be caught: those a caller
// sends to stop one, a reader gone (SIGPIPE), the limits of CPU time
// (ulimit -t's SIGXCPU) and of timers, and the real-time signals. Each
// removes the temporary file, unless it was ignored when the program started,
// as a shell's nohup or & expects. (SIGXFSZ is ignored: a file-size limit
// ends a write with an error. A crash's signals and SIGKILL are left alone.)
const std::vector<int>& StopSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> list = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
        for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) list.push_back(real_time);
        return list;
    }();
    return signals;
}

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : StopSignals()) sigaddset(&set, signal_number);
    return set;
}

// The temporary file, for the signal handler to remove: the folder's
// descriptor and the name, set while those signals are blocked.
int g_temporary_folder = -1;
char g_temporary_name[NAME_MAX + 1];

extern "C" void RemoveTemporaryAndDie(int signal_number) {
    if (g_temporary_folder >= 0) unlinkat(g_temporary_folder, g_temporary_name, 0);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void HandleStopSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporaryAndDie;
    action.sa_mask = StopSignalSet();
    for (int signal_number : StopSignals()) {
        struct sigaction before;
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

// The stop signals held off while the handler's record and the file system
// are made to agree.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t blocked = StopSignalSet();
        sigprocmask(SIG_BLOCK, &blocked, &before_);
    }
    ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

// A new file beside target in folder, named so that a user can find it:
// target's name (cut to fit the folder's limit on names), ".hann-smooth.tmp-"
// and 8 random letters or digits. Mode as for open(); the handler of the stop
// signals knows it from the moment it exists.
int CreateTemporary(int folder, const std::string& target, mode_t mode, std::string* name, const std::string& cannot) {
    const std::string suffix = ".hann-smooth.tmp-";
    const size_t random_length = 8;
    long limit = fpathconf(folder, _PC_NAME_MAX);
    size_t longest = limit > 0 && limit <= NAME_MAX ? static_cast<size_t>(limit) : NAME_MAX;
    size_t keep = std::min(target.size(), longest - suffix.size() - random_length);
    while (keep > 0 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[random_length];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            throw Failure{cannot + ErrorText(errno)};
        }
        *name = target.substr(0, keep) + suffix;
        for (unsigned char byte : random) *name += letters[byte % (sizeof letters - 1)];
        StopSignalsBlocked blocked;
        int descriptor = openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            g_temporary_folder = folder;
            std::strcpy(g_temporary_name, name->c_str());
            return descriptor;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void ForgetTemporary() {
    StopSignalsBlocked blocked;
    g_temporary_folder = -1;
}

// Whether the caller may do what the folder's permissions and the sticky
// rule ask of replacing the file in it, told before any input is read. A
// file that the caller may write but not replace can be written in place.
void CheckReplaceable(const Resolved& target, const std::string& name, const std::string& cannot) {
    const std::string in_place = "; > " + ShellQuoted(name) + " writes it in place";
    if (faccessat(AT_FDCWD, ProcPath(target.folder.get()).c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
        errno != ENOENT) {
        if (errno == EACCES) throw Failure{cannot + "its folder may not be written, which a replacement needs" + in_place};
        throw Failure{cannot + ErrorText(errno)};
    }
    struct stat folder;
    if (fstat(target.folder.get(), &folder) == 0 && (folder.st_mode & S_ISVTX) && geteuid() != 0 &&
        target.status.st_uid != geteuid() && folder.st_uid != geteuid()) {
        throw Failure{cannot + "another user's file in a sticky folder, which only its owner may replace" + in_place};
    }
}

// The first complaint of libacl's or libattr's copy, for the message.
struct CopyComplaint : error_context {
    std::string text;
    CopyComplaint() : error_context{&Record, nullptr, nullptr} {}
    static void Record(error_context* context, const char* format, ...) {
        int error = errno;
        auto* self = static_cast<CopyComplaint*>(context);
        if (!self->text.empty()) return;
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        self->text = std::string(line) + ": " + ErrorText(error);
        errno = error;
    }
};

// The extended attributes that go to the new file: those libattr's
// /etc/xattr.conf lets `cp` copy, except the file capabilities, which go
// with new content as the set-user-ID bit does.
extern "C" int KeptAttribute(const char* name, error_context* context) {
    return std::strcmp(name, "security.capability") != 0 && attr_copy_check_permissions(name, context);
}

// Whether an ACL call failed only because the file system has no ACLs.
bool NoAclsHere(int error) { return error == ENOTSUP || error == ENOSYS; }

// Gives the new file what the old one had, where the caller may: its owner
// and group, its extended attributes, its access ACL and its mode, as
// `cp --preserve=all` does. The new file stays the owner's only (0600) until
// its ACL is in place, and takes its mode last, so that no one whom the ACL
// shuts out can open it in between. What cannot be read or given ends the
// run, naming it: a replacement that silently lost an ACL would open the data
// to those the ACL kept out. The set-user-ID and set-group-ID bits go, as
// `cp` and `install` drop them from new content: what ran as its owner was
// the old program, and a root-owned file linked into another user's folder
// must not become a new set-user-ID program there.
void CopyOwnerAndPermissions(const Resolved& target, int to, const std::string& name, const std::string& cannot) {
    const struct stat& old = target.status;
    if (fchown(to, old.st_uid, old.st_gid) != 0 && fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither the owner nor the group may be given: the new file stays the caller's, in the caller's group.
    }
    const mode_t mode = old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // The ACL and the attributes are read from the old file itself.
    Descriptor from = Reopen(target, O_RDONLY | O_NONBLOCK, cannot);
    if (!from) {
        int error = errno;
        throw Failure{cannot + "its access list and extended attributes cannot be read to be kept: " +
                      ErrorText(error) + (error == EACCES ? "; > " + ShellQuoted(name) + " writes it in place" : "")};
    }
    const std::string leaf = target.leaf;
    CopyComplaint complaint;
    if (attr_copy_fd(leaf.c_str(), from.get(), leaf.c_str(), to, KeptAttribute, &complaint) != 0) {
        throw Failure{cannot + "its extended attributes cannot be kept (" +
                      (complaint.text.empty() ? ErrorText(errno) : complaint.text) + ")"};
    }
    const int extended = acl_extended_fd(from.get());
    if (extended < 0 && !NoAclsHere(errno)) {
        throw Failure{cannot + "its access list cannot be read to be kept: " + ErrorText(errno)};
    }
    if (extended == 1) {
        if (perm_copy_fd(leaf.c_str(), from.get(), leaf.c_str(), to, &complaint) != 0) {
            throw Failure{cannot + "its access list cannot be given to the new file (" +
                          (complaint.text.empty() ? ErrorText(errno) : complaint.text) + ")"};
        }
    } else if (int given = acl_extended_fd(to); given < 0 && !NoAclsHere(errno)) {
        throw Failure{cannot + "the new file's access list cannot be read: " + ErrorText(errno)};
    } else if (given == 1) {
        // Entries the folder's default ACL gave the new file, which the old one had not.
        acl_t plain = acl_from_mode(mode);
        if (!plain || acl_set_fd(to, plain) != 0) {
            int error = errno;
            if (plain) acl_free(plain);
            throw Failure{cannot + "its permissions cannot be given to the new file: " + ErrorText(error)};
        }
        acl_free(plain);
    }
    if (fchmod(to, mode) != 0) throw Failure{cannot + ErrorText(errno)};
}

// Which of standard input, output and error were closed when the program
// started (each now holds /dev/null, so that no file the program opens takes
// its number).
bool g_standard_closed[3] = {};

// The input as it was opened (standard input too), to know it as the output.
struct stat g_input = {};
std::string g_input_name;

// Standard output or an open descriptor that holds the input's own file
// (through any path) is refused before anything is read, as cat refuses it:
// it would be written as it is read, growing or cut. -o FILE replaces it
// whole instead.
void RefuseInputAsOutput(int descriptor, const std::string& cannot) {
    struct stat output;
    if (g_input_name.empty() || !S_ISREG(g_input.st_mode) || fstat(descriptor, &output) != 0 ||
        !S_ISREG(output.st_mode) || output.st_dev != g_input.st_dev || output.st_ino != g_input.st_ino) {
        return;
    }
    const bool named = g_input_name != "standard input";
    throw Failure{cannot + "it is the input file" + (named ? " " + g_input_name : std::string()) +
                  ", which would be overwritten as it is read (as cat refuses it); -o " +
                  (named ? ShellQuoted(g_input_name) : std::string("with the file's name")) +
                  " replaces it when the run succeeds"};
}

// Whether path's last part is a link that the kernel's protected_symlinks
// does not follow: another user's, in a sticky folder that anyone may write,
// whose owner is not the link's.
bool IsProtectedLink(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat link, folder;
    return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(folder_path.c_str(), &folder) == 0 &&
           (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && link.st_uid != geteuid() &&
           link.st_uid != folder.st_uid;
}

}  // namespace

#if defined(HANN_SMOOTH_TEST_HOOKS)
// The test build's stop: HANN_SMOOTH_TEST_STOP_AT=STEP sends the run SIGTERM
// at that step of the commit, as a user's kill would.
void TestStopAt(const char* step) {
    const char* wanted = std::getenv("HANN_SMOOTH_TEST_STOP_AT");
    if (wanted && std::strcmp(wanted, step) == 0) raise(SIGTERM);
}
#endif

std::string CrtErrorText(int error) { return ErrorText(error); }

std::string WriteErrorText(int error) { return ErrorText(error); }

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    if (path == "-") {
        if (g_standard_closed[STDIN_FILENO]) throw Failure{"cannot read standard input: it is closed"};
        stream_ = stdin;
        if (fstat(STDIN_FILENO, &g_input) == 0) g_input_name = name_;
        return;
    }
    const std::string cannot = "cannot open " + path + ": ";
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES && IsProtectedLink(path)) {
        throw Failure{cannot + "a symbolic link of another user in a sticky folder that anyone may write, which "
                               "the kernel does not follow (fs.protected_symlinks)"};
    }
    if (descriptor < 0) throw Failure{cannot + WhyNot(LastError())};
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        throw Failure{cannot + "is a directory"};
    }
    if (fstat(descriptor, &g_input) == 0) g_input_name = path;
    stream_ = StreamOf(descriptor, "rb");
    if (!stream_) throw Failure{cannot + CrtErrorText(errno)};
}

void GuardStandardDescriptors() {
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        g_standard_closed[descriptor] = true;
        int null = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != descriptor) close(null);  // (the lowest free number is this one)
    }
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

OutputFile::OutputFile(const std::optional<std::string>& path) : name_(path ? *path : "standard output") {
    // A file-size limit ends a write with "File too large", not the program.
    signal(SIGXFSZ, SIG_IGN);
    if (!path) {
        if (g_standard_closed[STDOUT_FILENO]) throw Failure{"cannot write standard output: it is closed"};
        RefuseInputAsOutput(STDOUT_FILENO, "cannot write standard output: ");
        stream_ = stdout;
        return;
    }
    const std::string cannot = "cannot write " + name_ + ": ";
    Resolved target = Resolve(name_, cannot);
    // An open descriptor is written through, as the shell writes >&N: a file
    // opened for appending gets the output at its end.
    if (target.own_descriptor >= 0) {
        if (target.own_descriptor < 3 && g_standard_closed[target.own_descriptor]) {
            const char* names[] = {"standard input", "standard output", "standard error"};
            throw Failure{cannot + names[target.own_descriptor] + " (descriptor " +
                          std::to_string(target.own_descriptor) + ") is closed"};
        }
        int flags = fcntl(target.own_descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) throw Failure{cannot + "a descriptor open for reading only"};
        RefuseInputAsOutput(target.own_descriptor, cannot);
        int descriptor = fcntl(target.own_descriptor, F_DUPFD_CLOEXEC, 3);
        if (descriptor < 0) throw Failure{cannot + ErrorText(errno)};
        stream_ = StreamOf(descriptor, "wb");
        if (!stream_) throw Failure{cannot + ErrorText(errno)};
        return;
    }
    if (target.object) RefusePlanted(target, name_, cannot);
    // A FIFO, a device or a terminal has no atomic replace: it is written
    // straight through.
    if (target.object && !S_ISREG(target.status.st_mode)) {
        stream_ = OpenStraight(target, cannot);
        return;
    }
    if (target.object) RefuseMountPoint(target, name_, cannot);
    RefuseAttributes(target, name_, cannot);
    // A rename needs only the folder's permission, but FILE's own must allow this.
    if (target.object) {
        const bool writable =
            faccessat(AT_FDCWD, ProcPath(target.object.get()).c_str(), W_OK, AT_EACCESS) == 0 ||
            (errno == ENOENT && faccessat(target.folder.get(), target.leaf.c_str(), W_OK, AT_EACCESS) == 0);
        const int error = errno;
        if ((target.status.st_mode & 0222) == 0) {
            // Root may write it all the same, if it means to.
            throw Failure{cannot + "the file is read-only" +
                          (writable ? "; > " + ShellQuoted(name_) + " writes it in place" : std::string())};
        }
        if (!writable) throw Failure{cannot + ErrorText(error)};
    }
    // A file of more than one name that others may write is refused: the new
    // file would keep that mode under a name that may have been linked in by
    // anyone (a root-owned file of mode 666 hard-linked into /tmp), so that
    // they could rewrite what the caller wrote.
    if (target.object && target.status.st_nlink > 1 && (target.status.st_mode & (S_IWGRP | S_IWOTH))) {
        throw Failure{cannot + "the file has " + std::to_string(target.status.st_nlink) +
                      " names (hard links) and others may write it: anyone may have linked it in, and the new file would keep "
                      "that mode; "
                      "chmod go-w " + ShellQuoted(name_) + " first, or > " + ShellQuoted(name_) +
                      " writes every name in place"};
    }
    if (target.object) CheckReplaceable(target, name_, cannot);  // a new file's folder says no as it is made
    HandleStopSignals();
    // The new file is private until it has the old one's permissions; a
    // file that is new gets what the umask or the folder's default ACL give.
    std::string temporary;
    int descriptor = CreateTemporary(target.folder.get(), target.leaf, target.object ? 0600 : 0666, &temporary, cannot);
    if (descriptor < 0) throw Failure{cannot + ErrorText(errno)};
    auto replacement = std::make_unique<Replacement>();
    replacement->folder = target.folder.Release();
    replacement->folder_path = target.folder_path;
    replacement->target = target.leaf;
    replacement->temporary = temporary;
    replacement_ = std::move(replacement);
    try {
        if (target.object) CopyOwnerAndPermissions(target, descriptor, name_, cannot);
    } catch (Failure& failure) {
        close(descriptor);
        failure.message += Discard();
        throw;
    }
    stream_ = StreamOf(descriptor, "wb");
    if (!stream_) {
        int error = errno;
        throw Failure{cannot + ErrorText(error) + Discard()};
    }
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Sync() { return fsync(fileno(stream_)) == 0; }

// The stop signals are blocked from here to the end of the run. One that
// came before the rename stops the run as the mask is restored (the handler
// removes the temporary file); one that comes after it finds the new file in
// place, and the run ends as it succeeded, with 0.
void OutputFile::Replace() {
    sigset_t stop = StopSignalSet(), before, pending;
    sigprocmask(SIG_BLOCK, &stop, &before);
    TestStopAt("rename");
    bool stopped = false;
    if (sigpending(&pending) == 0) {
        for (int signal_number : StopSignals()) stopped = stopped || sigismember(&pending, signal_number) == 1;
    }
    if (stopped || renameat(replacement_->folder, replacement_->temporary.c_str(), replacement_->folder,
                            replacement_->target.c_str()) != 0) {
        SystemError code = stopped ? EINTR : LastError();
        sigprocmask(SIG_SETMASK, &before, nullptr);  // a pending stop signal ends the run here
        throw Failure{"cannot replace " + name_ + ": " + WhyNot(code) + Discard()};
    }
    replacement_->temporary.clear();
    g_temporary_folder = -1;
    TestStopAt("renamed");
    // The new name on the disk too, where the caller may open the folder (a
    // folder that cannot be synced, as on some network file systems, says EINVAL).
    Descriptor folder(open(ProcPath(replacement_->folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && fsync(folder.get()) != 0 && errno != EINVAL) {
        SystemError code = LastError();
        throw Failure{"cannot replace " + name_ + ": " + WhyNot(code) + Discard()};
    }
    Discard();
}

std::string OutputFile::Discard() {
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    if (!replacement_) return "";
    std::string left;
    const std::string& temporary = replacement_->temporary;
    if (!temporary.empty() && unlinkat(replacement_->folder, temporary.c_str(), 0) != 0 && errno != ENOENT) {
        const std::string& folder = replacement_->folder_path;
        left = "; the temporary file " + (folder == "/" ? "" : folder) + "/" + temporary +
               " is left behind, as it could not be removed (" + ErrorText(errno) + ")";
    }
    ForgetTemporary();
    close(replacement_->folder);
    replacement_.reset();
    return left;
}
