#include "time_cell.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The number written by the count digits at text[at], or -1.
int64_t Digits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) return -1;
    int64_t value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The digits at text[at], from one up to most of them: their number, with
// *at moved past them; or -1.
int64_t Number(std::string_view text, size_t* at, size_t most) {
    size_t end = *at;
    while (end < text.size() && end - *at < most && IsDigit(text[end])) ++end;
    if (end == *at || (end < text.size() && IsDigit(text[end]))) return -1;
    int64_t value = Digits(text, *at, end - *at);
    *at = end;
    return value;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool IsDay(int64_t year, int64_t month, int64_t day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= (month == 2 && leap ? 29 : days[month - 1]);
}

// Nanoseconds from the digits of a fraction (beyond the ninth, cut).
int32_t Fraction(std::string_view digits) {
    int32_t value = 0;
    for (size_t i = 0; i < 9; ++i) value = value * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return value;
}

std::string_view Trimmed(std::string_view cell) {
    size_t begin = cell.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return cell.substr(begin, cell.find_last_not_of(" \t") + 1 - begin);
}

size_t SkipSpaces(std::string_view text, size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
}

// Whether text[at...] starts with the word (in any case), not followed by a letter.
bool WordAt(std::string_view text, size_t at, std::string_view lower) {
    if (at + lower.size() > text.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (Lower(text[at + i]) != lower[i]) return false;
    }
    size_t end = at + lower.size();
    return end == text.size() || !((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'));
}

// The month named at text[at] in English (Mar, Mar., March, Sept), 1 to 12,
// with *at moved past it; or 0.
int Month(std::string_view text, size_t* at) {
    static const char* const kNames[] = {"january", "february", "march", "april", "may", "june",
                                         "july", "august", "september", "october", "november", "december"};
    size_t end = *at;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) ++end;
    const size_t size = end - *at;
    if (size < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        std::string_view name = kNames[m];
        bool prefix = size <= name.size();
        for (size_t i = 0; prefix && i < size; ++i) prefix = Lower(text[*at + i]) == name[i];
        if (prefix && (size == 3 || size == name.size() || (m == 8 && size == 4))) {
            *at = end + (end < text.size() && text[end] == '.');
            return m + 1;
        }
    }
    return 0;
}

struct Day {
    int64_t year = -1, month = 0, day = 0;
    size_t end = 0;  // where the date ends in the text
    bool ambiguous = false;  // a slashed date that reads as a day both ways
};

// The date at the start of the text, or nothing.
std::optional<Day> ReadDay(std::string_view text, DateOrder order) {
    Day d;
    size_t at = 0;
    // YYYY-MM-DD, YYYY.MM.DD, YYYY/MM/DD (MT5 writes 2024.03.07).
    if (text.size() >= 8 && Digits(text, 0, 4) >= 0 && (text[4] == '-' || text[4] == '.' || text[4] == '/')) {
        const char mark = text[4];
        at = 5;
        d.year = Digits(text, 0, 4);
        d.month = Number(text, &at, 2);
        if (d.month < 0 || at >= text.size() || text[at] != mark) return std::nullopt;
        ++at;
        d.day = Number(text, &at, 2);
        d.end = at;
        if (!IsDay(d.year, d.month, d.day)) return std::nullopt;
        return d;
    }
    // YYYYMMDD, followed by nothing or a clock (20240102 000000).
    if (text.size() >= 8 && Digits(text, 0, 8) >= 0 && (text.size() == 8 || text[8] == ' ' || text[8] == 'T')) {
        d.year = Digits(text, 0, 4);
        d.month = Digits(text, 4, 2);
        d.day = Digits(text, 6, 2);
        d.end = 8;
        if (d.year < 1800 || !IsDay(d.year, d.month, d.day)) return std::nullopt;
        return d;
    }
    // Mar 4, 2024 and March 4 2024.
    if (int month = Month(text, &at)) {
        at = SkipSpaces(text, at);
        d.day = Number(text, &at, 2);
        if (d.day < 0) return std::nullopt;
        if (at < text.size() && text[at] == ',') ++at;
        size_t before = at;
        at = SkipSpaces(text, at);
        if (at == before) return std::nullopt;
        d.year = Digits(text, at, 4);
        d.month = month;
        d.end = at + 4;
        if (d.end < text.size() && IsDigit(text[d.end])) return std::nullopt;
        if (!IsDay(d.year, d.month, d.day)) return std::nullopt;
        return d;
    }
    // DD.MM.YYYY, D/M/YYYY or M/D/YYYY, DD-MM-YYYY, 4 Mar 2024 and 04-Mar-2024.
    const int64_t first = Number(text, &at, 2);
    if (first < 0 || at >= text.size()) return std::nullopt;
    const char mark = text[at];
    if (mark != '.' && mark != '/' && mark != '-' && mark != ' ') return std::nullopt;
    ++at;
    int64_t second = 0;
    bool named = false;
    if (int month = Month(text, &at)) {
        second = month;
        named = true;
    } else {
        if (mark == ' ') return std::nullopt;
        second = Number(text, &at, 2);
    }
    if (second < 0 || at >= text.size() || text[at] != mark) return std::nullopt;
    d.year = Digits(text, at + 1, 4);
    d.end = at + 5;
    if (d.year < 0 || (d.end < text.size() && IsDigit(text[d.end]))) return std::nullopt;
    if (named || mark == '.') {
        d.day = first;
        d.month = second;
    } else {
        const bool day_first = IsDay(d.year, second, first), month_first = IsDay(d.year, first, second);
        d.ambiguous = day_first && month_first && first != second;
        if (order == DateOrder::kDayFirst || (order == DateOrder::kUnknown && !month_first)) {
            d.day = first;
            d.month = second;
        } else if (order == DateOrder::kMonthFirst || (order == DateOrder::kUnknown && !day_first)) {
            d.month = first;
            d.day = second;
        } else if (first == second) {
            d.day = d.month = first;
        } else {
            return std::nullopt;  // either could be meant
        }
    }
    if (!IsDay(d.year, d.month, d.day)) return std::nullopt;
    return d;
}

// A clock from text[at] to the end: H:MM[:SS[.fraction]], HHMMSS or HHMM,
// optionally AM or PM, optionally a zone; added to *time.
bool ReadClock(std::string_view text, size_t at, WallTime* time) {
    int64_t hour = -1, minute = -1, second = 0;
    int32_t nanoseconds = 0;
    size_t run = at;
    while (run < text.size() && IsDigit(text[run])) ++run;
    if (run - at == 6 || run - at == 4) {
        hour = Digits(text, at, 2);
        minute = Digits(text, at + 2, 2);
        if (run - at == 6) second = Digits(text, at + 4, 2);
        at = run;
    } else {
        hour = Number(text, &at, 2);
        if (hour < 0 || at >= text.size() || text[at] != ':') return false;
        minute = Digits(text, at + 1, 2);
        at += 3;
        if (at < text.size() && text[at] == ':') {
            second = Digits(text, at + 1, 2);
            at += 3;
            if (second >= 0 && at < text.size() && (text[at] == '.' || text[at] == ',')) {
                size_t end = ++at;
                while (end < text.size() && IsDigit(text[end])) ++end;
                if (end == at) return false;
                nanoseconds = Fraction(text.substr(at, end - at));
                at = end;
            }
        }
    }
    if (hour < 0 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;  // 60: a leap second
    size_t next = SkipSpaces(text, at);
    if (WordAt(text, next, "am") || WordAt(text, next, "pm")) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (Lower(text[next]) == 'p' ? 12 : 0);
        at = next + 2;
        next = SkipSpaces(text, at);
    }
    if (hour > 23) return false;
    time->wall.seconds += hour * 3600 + minute * 60 + second;
    time->wall.nanoseconds = nanoseconds;
    time->kind = TimeKind::kDateTime;
    if (at == text.size()) return true;
    if ((text[next] == 'Z' || text[next] == 'z') && next + 1 == text.size()) {
        time->zoned = true;
        return true;
    }
    if ((WordAt(text, next, "utc") || WordAt(text, next, "gmt")) && next + 3 == text.size()) {
        time->zoned = true;
        return true;
    }
    if (text[next] != '+' && text[next] != '-') return false;
    const int64_t sign = text[next] == '-' ? -1 : 1;
    std::string_view zone = text.substr(next + 1);
    int64_t zone_hours = -1, zone_minutes = 0;
    if (zone.size() == 2) {
        zone_hours = Digits(zone, 0, 2);
    } else if (zone.size() == 4) {
        zone_hours = Digits(zone, 0, 2);
        zone_minutes = Digits(zone, 2, 2);
    } else if (zone.size() == 5 && zone[2] == ':') {
        zone_hours = Digits(zone, 0, 2);
        zone_minutes = Digits(zone, 3, 2);
    }
    if (zone_hours < 0 || zone_hours > 23 || zone_minutes < 0 || zone_minutes > 59) return false;
    // The wall clock is ahead of UTC by a positive offset.
    time->zoned = true;
    time->offset = static_cast<int32_t>(sign * (zone_hours * 3600 + zone_minutes * 60));
    return true;
}

std::optional<WallTime> EpochTime(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 15) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    for (char c : whole) if (!IsDigit(c)) return std::nullopt;
    for (char c : fraction) if (!IsDigit(c)) return std::nullopt;
    int64_t units = Digits(whole, 0, whole.size());
    WallTime time;
    time.zoned = true;  // an instant, whatever the zone
    if (units < 100000000000) {
        time.kind = TimeKind::kEpochSeconds;
        time.wall = {units, Fraction(fraction)};
    } else if (units < 100000000000000) {
        // Milliseconds: a fraction of them is a fraction of a second's thousandth.
        time.kind = TimeKind::kEpochMilliseconds;
        int32_t below = Fraction(fraction) / 1000000;
        time.wall = {units / 1000, static_cast<int32_t>(units % 1000) * 1000000 + below};
    } else {
        return std::nullopt;
    }
    if (negative && (time.wall.seconds != 0 || time.wall.nanoseconds != 0)) {
        time.wall.seconds = -time.wall.seconds - (time.wall.nanoseconds > 0);
        time.wall.nanoseconds = time.wall.nanoseconds > 0 ? 1000000000 - time.wall.nanoseconds : 0;
    }
    return time;
}

}  // namespace

std::optional<WallTime> ReadWallTime(std::string_view cell, DateOrder order) {
    std::string_view text = Trimmed(cell);
    if (text.empty()) return std::nullopt;
    std::optional<Day> day = ReadDay(text, order);
    if (!day) {
        if (text.size() == 8 && Digits(text, 0, 8) >= 0) return std::nullopt;  // YYYYMMDD, but no day
        return EpochTime(text);
    }
    WallTime time;
    time.wall = {DaysFromCivil(day->year, day->month, day->day) * 86400, 0};
    if (day->end == text.size()) return time;
    size_t at = day->end;
    if (text[at] == 'T' || text[at] == 't') {
        ++at;
    } else {
        at = SkipSpaces(text, at);
        if (at == day->end) return std::nullopt;
    }
    if (!ReadClock(text, at, &time)) return std::nullopt;
    return time;
}

std::optional<WallTime> JoinTimeOfDay(const WallTime& date, std::string_view cell) {
    std::string_view text = Trimmed(cell);
    if (text.empty() || date.kind != TimeKind::kDate) return std::nullopt;
    WallTime time = date;
    if (!ReadClock(text, 0, &time)) return std::nullopt;
    return time;
}

bool IsAmbiguousDate(std::string_view cell) {
    std::string_view text = Trimmed(cell);
    std::optional<Day> day = ReadDay(text, DateOrder::kDayFirst);
    return day && day->ambiguous;
}

bool IsRepeatedHour(const WallTime& before, const WallTime& after) {
    if (before.zoned || after.zoned || before.kind != TimeKind::kDateTime) return false;
    const int64_t back = before.wall.seconds - after.wall.seconds;
    const int64_t of_day = ((before.wall.seconds % 86400) + 86400) % 86400;
    return after.wall < before.wall && back <= 3600 && of_day >= 3600 && of_day < 4 * 3600;
}

std::optional<Instant> ReadTime(std::string_view cell, DateOrder order) {
    std::optional<WallTime> time = ReadWallTime(cell, order);
    if (!time) return std::nullopt;
    return time->instant();
}
