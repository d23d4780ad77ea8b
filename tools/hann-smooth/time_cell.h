// Reading a time cell, for checking that rows run oldest first: ISO 8601
// dates and date-times, and epoch seconds.
#ifndef HANN_SMOOTH_TIME_CELL_H
#define HANN_SMOOTH_TIME_CELL_H

#include <cstdint>
#include <optional>
#include <string_view>

// A point in time, to the nanosecond, as seconds since 1970-01-01 00:00 UTC
// and the nanoseconds after them; ordered as time runs.
struct Instant {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;

    bool operator<(const Instant& other) const {
        return seconds != other.seconds ? seconds < other.seconds : nanoseconds < other.nanoseconds;
    }
};

// The cell's time, spaces and tabs around it ignored, or nothing. Read:
//   YYYY-MM-DD, a day, as its midnight;
//   YYYY-MM-DDTHH:MM[:SS[.fraction]] (T or a space), with Z or an offset
//   (+HH:MM, -HHMM, +HH) for its zone; without one it is read as UTC;
//   a decimal number of seconds since 1970 ([-]digits[.digits]).
std::optional<Instant> ReadTime(std::string_view cell);

#endif  // HANN_SMOOTH_TIME_CELL_H
