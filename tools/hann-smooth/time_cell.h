// Reading a time cell as exports write it, for checking that rows run oldest
// first (hann-smooth --time) and for the chart page's time axis: one reader
// for both, so that a file's times mean the same to each.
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
    double Seconds() const { return static_cast<double>(seconds) + nanoseconds * 1e-9; }
};

// How a slashed date's first two numbers are read: D/M/YYYY or M/D/YYYY. A
// file that does not say is read only where one reading alone is a day.
enum class DateOrder { kUnknown, kDayFirst, kMonthFirst };

enum class TimeKind { kDate, kDateTime, kEpochSeconds, kEpochMilliseconds };

// A cell's time as written: its date and clock read as though in UTC (the
// wall clock), and the zone's offset where the cell names one.
struct WallTime {
    Instant wall;
    bool zoned = false;       // Z, UTC, GMT or an offset
    int32_t offset = 0;       // seconds the wall clock is ahead of UTC
    TimeKind kind = TimeKind::kDate;

    Instant instant() const { return {wall.seconds - offset, wall.nanoseconds}; }
};

// The cell's time, spaces and tabs around it ignored, or nothing. Read:
//   dates: YYYY-MM-DD, YYYY.MM.DD, YYYY/MM/DD, YYYYMMDD, DD.MM.YYYY,
//     D/M/YYYY or M/D/YYYY (as `order` says), and with the month's English
//     name: Mar 4, 2024, 4 Mar 2024, 04-Mar-2024;
//   a date alone is its midnight; after it, T or spaces and a clock:
//     H:MM[:SS[.fraction]] or HHMMSS, then optionally AM or PM, then
//     optionally a zone: Z, UTC, GMT or an offset (+HH:MM, -HHMM, +HH);
//     without one the time is read as written;
//   epoch times: a decimal number ([-]digits[.digits]), in seconds below
//     10^11 and in milliseconds from there up to 10^14.
std::optional<WallTime> ReadWallTime(std::string_view cell, DateOrder order = DateOrder::kUnknown);

// A time of day alone, as a Time column beside a Date column holds it
// (H:MM[:SS[.fraction]], HHMMSS or HHMM, with AM or PM, optionally a zone):
// the date's time with it added, or nothing.
std::optional<WallTime> JoinTimeOfDay(const WallTime& date, std::string_view cell);

// Whether a slashed date reads as a day both ways (01/02/2024), so that only
// the file, or the user, can say which it is.
bool IsAmbiguousDate(std::string_view cell);

// Whether `after`, earlier than `before`, is where a local clock went back:
// both without a zone, no more than an hour earlier, `before` between 01:00
// and 04:00 of its day. The hour that the change repeats is read in file
// order.
bool IsRepeatedHour(const WallTime& before, const WallTime& after);

// The instant of ReadWallTime.
std::optional<Instant> ReadTime(std::string_view cell, DateOrder order = DateOrder::kUnknown);

#endif  // HANN_SMOOTH_TIME_CELL_H
