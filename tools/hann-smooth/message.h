// Messages for the user: every refusal is one line that says what and where.
#ifndef HANN_SMOOTH_MESSAGE_H
#define HANN_SMOOTH_MESSAGE_H

#include <string>
#include <string_view>

// A refusal: the run stops, the message goes to standard error and the exit
// status is 2. The text may hold anything the input held; Escape() makes it
// one printable line.
struct Failure {
    std::string message;
};

// The text with control characters (C0, DEL, C1), NUL, line and paragraph
// separators and bytes that are not UTF-8 written as \n, \r, \t, \xHH or
// \uHHHH, so that it prints as one line.
std::string Escape(std::string_view text);

// A cell or a name in double quotes, escaped as by Escape() and cut after 40
// characters of that: "1234"... (512 bytes). Escape() leaves it as it is.
std::string Quote(std::string_view text);

// The line that the program prints for a failure, ending in its only newline.
std::string FailureLine(std::string_view message);

#endif  // HANN_SMOOTH_MESSAGE_H
