// What differs between Windows and the rest, for the programs of this
// project: the words for a system error, one list for the loader and the
// files of hann-smooth, and on Windows UTF-8 for the UTF-16 paths and
// arguments, so that the rest of the code speaks UTF-8 only.
#ifndef HANN_PLATFORM_H
#define HANN_PLATFORM_H

#include <string>
#include <vector>

#if defined(_WIN32)
using SystemError = unsigned long;  // GetLastError()
#else
using SystemError = int;            // errno
#endif

// The error of the last system call that failed on this thread.
SystemError LastError();

// Why a call failed, in a few words: "not found", "permission denied", ...;
// else the system's own text, without a trailing period or an unexpanded
// insert such as %1.
std::string ErrorText(SystemError code);

#if defined(_WIN32)
std::wstring WidenUtf8(const std::string& text);
std::string NarrowToUtf8(const std::wstring& wide);
// The program's arguments after its name.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif

#endif  // HANN_PLATFORM_H
