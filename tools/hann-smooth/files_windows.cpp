// The program's files on Windows: handles, DACLs, and the wide-character
// names that Windows takes.
#define _CRT_RAND_S  // rand_s, from the system's own random numbers
#include "files.h"

#include "message.h"
#include "platform.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

// The temporary file and the file it replaces.
struct OutputFile::Replacement {
    std::string target;
    std::string temporary;
};

namespace {

// The open input file (volume and index), which the output may replace once
// it is closed: it is no other program's.
BY_HANDLE_FILE_INFORMATION g_input = {};
std::string g_input_name;

// Standard output that holds the input's own file is refused before anything
// is read, as cat refuses it: it would be written as it is read. -o FILE
// replaces it whole instead.
void RefuseInputAsOutput(HANDLE output, const std::string& cannot) {
    BY_HANDLE_FILE_INFORMATION information = {};
    if (g_input_name.empty() || output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(output, &information) ||
        information.dwVolumeSerialNumber != g_input.dwVolumeSerialNumber ||
        information.nFileIndexHigh != g_input.nFileIndexHigh || information.nFileIndexLow != g_input.nFileIndexLow) {
        return;
    }
    const bool named = g_input_name != "standard input";
    throw Failure{cannot + "it is the input file" + (named ? " " + g_input_name : std::string()) +
                  ", which would be overwritten as it is read (as cat refuses it); -o " +
                  (named ? g_input_name : std::string("with the file's name")) + " replaces it when the run succeeds"};
}

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WidenUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why a call on path failed. Windows says only "access denied" for a directory.
std::string WhyNot(SystemError code, const std::string& path) {
    return code == ERROR_ACCESS_DENIED && IsDirectory(path) ? "is a directory" : ErrorText(code);
}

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
// Whether any entry of the DACL came from the folder.
bool HasInheritedEntries(PACL dacl) {
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) && (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE)) return true;
    }
    return false;
}

// Gives the file of the handle the DACL of the file at path. One that takes
// entries from its folder goes on taking them, as the old file did. One that
// has none of the folder's entries gets none of them: it is set protected,
// as it stands, on the handle (SetKernelObjectSecurity), so that a private
// file in an open folder stays private. On Windows such a DACL means that
// the folder gives none, so it stays as it was. Wine shows every file such a
// DACL, made from its Unix mode, and its SetSecurityInfo merges the folder's
// entries into any DACL for a file that is not protected yet, whatever it is
// asked, so that a 600 file in a 755 folder became 775; the DACL set on the
// handle becomes the file's mode as it stands.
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
    SystemError code = ERROR_SUCCESS;
    if (!(control & SE_DACL_PROTECTED) && HasInheritedEntries(dacl)) {
        code = SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr);
    } else {
        SECURITY_DESCRIPTOR protected_dacl;
        if (!InitializeSecurityDescriptor(&protected_dacl, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&protected_dacl, TRUE, dacl, FALSE) ||
            !SetSecurityDescriptorControl(&protected_dacl, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
            !SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, &protected_dacl)) {
            code = LastError();
        }
    }
    LocalFree(security);
    return code;
}

// The commit: from the moment the temporary file is no longer marked for
// deletion until it has FILE's name, a console's stop waits (g_commit is
// held); once FILE has the new content (g_committed), the run has succeeded.
SRWLOCK g_commit = SRWLOCK_INIT;
bool g_committing = false;  // g_commit is held, by the main thread
bool g_committed = false;

void EndCommit() {
    if (!g_committing) return;
    g_committing = false;
    ReleaseSRWLockExclusive(&g_commit);
}

// Ctrl-C, Ctrl-Break or a closed console ends a run that did not finish with
// the status that Windows gives it, never 0. The temporary file goes with the
// process: it is marked for deletion while open (see CreateTemporary). A
// stop during the commit waits for its end; after it, the run ends as it
// succeeded.
BOOL WINAPI StopOnConsoleControl(DWORD) {
    AcquireSRWLockExclusive(&g_commit);
    if (!g_committed) ExitProcess(STATUS_CONTROL_C_EXIT);
    ReleaseSRWLockExclusive(&g_commit);
    return TRUE;
}

// Why a name cannot be a file's on Windows, or empty: a part that is a
// device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any
// extension, which Windows opens as the device; Windows counts the
// superscripts ¹ ² ³ as digits there, so COM¹ is one too) or that holds a
// character that Windows allows in no name. The stem is compared by
// characters, as Windows compares it, not by its UTF-8 bytes. A path in the device namespace (\\.\ or
// \\?\) says what it means and is left as it is.
std::string ForbiddenName(const std::string& path) {
    if (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "\\\\?\\") == 0) return "";
    size_t begin = path.size() >= 2 && path[1] == ':' ? 2 : 0;  // a drive
    while (begin <= path.size()) {
        size_t end = std::min(path.find_first_of("/\\", begin), path.size());
        std::string part = path.substr(begin, end - begin);
        begin = end + 1;
        for (unsigned char c : part) {
            if (c < 32 || std::strchr("<>:\"|?*", c)) {
                std::string shown = c < 32 ? "a control character" : std::string("'") + static_cast<char>(c) + "'";
                return "Windows allows " + shown + " in no file name (nor any of < > : \" | ? * or a control character)";
            }
        }
        std::wstring stem = WidenUtf8(part.substr(0, part.find('.')));
        while (!stem.empty() && stem.back() == L' ') stem.pop_back();
        for (wchar_t& c : stem) {
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        }
        const bool digit = stem.size() == 4 && ((stem[3] >= L'1' && stem[3] <= L'9') || stem[3] == L'\u00B9' ||
                                                stem[3] == L'\u00B2' || stem[3] == L'\u00B3');
        bool device = stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
                      stem == L"CONOUT$" || (digit && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0));
        if (device) {
            return "\"" + part + "\" names a device on Windows, not a file (CON, PRN, AUX, NUL, COM1 to COM9 and " +
                   "LPT1 to LPT9 do, with any extension, and COM or LPT with \u00B9, \u00B2 or \u00B3); to write to " +
                   "the device, redirect standard output";
        }
    }
    return "";
}

// Whether a file marked for deletion is deleted when its last handle closes.
bool MarkForDeletion(HANDLE handle, bool marked) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = marked;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A new file beside target, named so that a user can find it: target's name
// (cut to fit the 255 characters of a name), ".hann-smooth.tmp-" and 8 random
// letters or digits, retried on a clash. It is marked for deletion, so that
// it goes however the process ends, until Commit() unmarks it.
HANDLE CreateTemporary(const std::string& target, DWORD attributes, std::string* name, const std::string& cannot) {
    std::wstring wide = WidenUtf8(target);
    size_t leaf = wide.find_last_of(L"\\/");
    leaf = leaf == std::wstring::npos ? 0 : leaf + 1;
    const std::wstring suffix = L".hann-smooth.tmp-";
    const size_t random_length = 8;
    size_t keep = std::min(wide.size() - leaf, 255 - suffix.size() - random_length);
    if (keep > 0 && wide[leaf + keep - 1] >= 0xD800 && wide[leaf + keep - 1] <= 0xDBFF) --keep;  // whole characters
    const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0;; ++attempt) {
        std::wstring candidate = wide.substr(0, leaf + keep) + suffix;
        for (size_t i = 0; i < random_length; ++i) {
            unsigned int random = 0;
            if (rand_s(&random) != 0) throw Failure{cannot + "no random numbers for a temporary name"};
            candidate += letters[random % (sizeof letters / sizeof letters[0] - 1)];
        }
        HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE | WRITE_DAC | DELETE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, attributes, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            *name = NarrowToUtf8(candidate);
            if (!MarkForDeletion(handle, true)) {
                SystemError code = LastError();
                CloseHandle(handle);
                DeleteFileW(candidate.c_str());
                throw Failure{cannot + ErrorText(code)};
            }
            return handle;
        }
        SystemError code = LastError();
        bool taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        if (!taken || attempt == 100) throw Failure{cannot + WhyNot(code, NarrowToUtf8(candidate))};
    }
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
}  // namespace

std::string CrtErrorText(int error) { return std::strerror(error); }

std::string WriteErrorText(int error) {
    SystemError code = LastError();
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return "it was closed by its reader";
    return CrtErrorText(error);
}

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    if (path == "-") {
        stream_ = stdin;
        HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin)));
        if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(handle, &g_input)) {
            g_input_name = name_;
        }
        return;
    }
    const std::string cannot = "cannot open " + path + ": ";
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
    g_input = information;
    g_input_name = path;
    stream_ = StreamOf(handle, "rb");
    if (!stream_) throw Failure{cannot + CrtErrorText(errno)};
}

void GuardStandardDescriptors() {}

bool StandardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

OutputFile::OutputFile(const std::optional<std::string>& path) : name_(path ? *path : "standard output") {
    SetConsoleCtrlHandler(StopOnConsoleControl, TRUE);
    if (!path) {
        RefuseInputAsOutput(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))), "cannot write standard output: ");
        stream_ = stdout;
        return;
    }
    const std::string cannot = "cannot write " + name_ + ": ";
    if (std::string why = ForbiddenName(name_); !why.empty()) throw Failure{cannot + why};
    // A link is followed, and the file it names is replaced in its own folder.
    // A FIFO, a device or a terminal has no atomic replace: it is written
    // straight through.
    auto replacement = std::make_unique<Replacement>();
    std::string& target_ = replacement->target;
    std::string& temporary_ = replacement->temporary;
    target_ = name_;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    HANDLE existing = CreateFileW(WidenUtf8(name_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool exists = existing != INVALID_HANDLE_VALUE;
    if (!exists) {
        // Only a name that is free may become a new file: not a loop of links.
        SystemError code = LastError();
        if (code == ERROR_CANT_RESOLVE_FILENAME) throw Failure{cannot + "a loop of symbolic links"};
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) throw Failure{cannot + WhyNot(code, name_)};
    }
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
        // A file that another program holds open cannot be renamed over,
        // which would be found only at the end: opened unshared now, it says
        // so (the input, which is closed before the rename, is not asked).
        const bool input = information.dwVolumeSerialNumber == g_input.dwVolumeSerialNumber &&
                           information.nFileIndexHigh == g_input.nFileIndexHigh &&
                           information.nFileIndexLow == g_input.nFileIndexLow && g_input.nNumberOfLinks != 0;
        HANDLE probe = input ? INVALID_HANDLE_VALUE
                             : CreateFileW(WidenUtf8(name_).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (!input && probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
            throw Failure{cannot + "another program has the file open and does not let it be replaced (a sharing "
                                   "violation): close it there and run again"};
        }
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        if (length > 0 && length < final.size()) target_ = NarrowToUtf8(std::wstring(final.data(), length));
        attributes |= information.dwFileAttributes &
                      (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
    HANDLE handle = CreateTemporary(target_, attributes, &temporary_, cannot);
    // The new file gets the old one's DACL, so that a private file stays private.
    if (SystemError code = exists ? CopyDacl(target_, handle) : ERROR_SUCCESS; code != ERROR_SUCCESS) {
        CloseHandle(handle);  // which deletes it
        throw Failure{cannot + "its permissions cannot be given to the new file: " + ErrorText(code)};
    }
    stream_ = StreamOf(handle, "wb");
    if (!stream_) {
        int error = errno;
        DeleteFileW(WidenUtf8(temporary_).c_str());
        throw Failure{cannot + CrtErrorText(error)};
    }
    replacement_ = std::move(replacement);
}

OutputFile::~OutputFile() { Discard(); }

// Written to the disk, and kept when it is closed: the commit begins, and a
// console's stop waits until Replace() has given it FILE's name.
bool OutputFile::Sync() {
    if (_commit(_fileno(stream_)) != 0) return false;
    AcquireSRWLockExclusive(&g_commit);
    g_committing = true;
    return MarkForDeletion(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_))), false);
}

void OutputFile::Replace() {
    TestStopAt("rename");
    bool replaced = MoveFileExW(WidenUtf8(replacement_->temporary).c_str(), WidenUtf8(replacement_->target).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        SystemError code = LastError();
        std::string why = WhyNot(code, replacement_->target);
        throw Failure{"cannot replace " + name_ + ": " + why + Discard()};
    }
    replacement_->temporary.clear();
    g_committed = true;
    EndCommit();
    TestStopAt("renamed");
    Discard();
}

#if defined(HANN_SMOOTH_TEST_HOOKS)
// The test build's stop: at the step that HANN_SMOOTH_TEST_STOP_AT names,
// the run says so on standard error and waits 3 seconds for the test's Ctrl-C.
void TestStopAt(const char* step) {
    const char* wanted = std::getenv("HANN_SMOOTH_TEST_STOP_AT");
    if (!wanted || std::strcmp(wanted, step) != 0) return;
    std::fprintf(stderr, "hann-smooth: stopped at %s\n", step);
    std::fflush(stderr);
    Sleep(3000);
}
#endif

std::string OutputFile::Discard() {
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    std::string left;
    if (replacement_ && !replacement_->temporary.empty() &&
        !DeleteFileW(WidenUtf8(replacement_->temporary).c_str())) {
        // (One that was still marked for deletion went as it was closed.)
        SystemError code = LastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            left = "; the temporary file " + replacement_->temporary + " is left behind, as it could not be removed (" +
                   ErrorText(code) + ")";
        }
    }
    replacement_.reset();
    EndCommit();
    return left;
}
