#include "time_cell.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

int64_t DaysInMonth(int64_t year, int64_t month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Nanoseconds from the digits of a fraction (beyond the ninth, cut).
int32_t Fraction(std::string_view digits) {
    int32_t value = 0;
    for (size_t i = 0; i < 9; ++i) value = value * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return value;
}

std::optional<Instant> EpochSeconds(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 15) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    for (char c : whole) if (!IsDigit(c)) return std::nullopt;
    for (char c : fraction) if (!IsDigit(c)) return std::nullopt;
    Instant instant{Digits(whole, 0, whole.size()), Fraction(fraction)};
    if (negative && (instant.seconds != 0 || instant.nanoseconds != 0)) {
        instant.seconds = -instant.seconds - (instant.nanoseconds > 0);
        instant.nanoseconds = instant.nanoseconds > 0 ? 1000000000 - instant.nanoseconds : 0;
    }
    return instant;
}

}  // namespace

std::optional<Instant> ReadTime(std::string_view cell) {
    size_t begin = cell.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::nullopt;
    std::string_view text = cell.substr(begin, cell.find_last_not_of(" \t") + 1 - begin);
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return EpochSeconds(text);
    const int64_t year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    Instant instant{DaysFromCivil(year, month, day) * 86400, 0};
    if (text.size() == 10) return instant;
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    const int64_t hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
    if (text.size() < 16 || text[13] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    instant.seconds += hour * 3600 + minute * 60;
    size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        const int64_t second = Digits(text, at + 1, 2);
        if (second < 0 || second > 60) return std::nullopt;  // 60: a leap second
        instant.seconds += second;
        at += 3;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            size_t end = ++at;
            while (end < text.size() && IsDigit(text[end])) ++end;
            if (end == at) return std::nullopt;
            instant.nanoseconds = Fraction(text.substr(at, end - at));
            at = end;
        }
    }
    if (at == text.size()) return instant;
    if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size() ? std::optional<Instant>(instant) : std::nullopt;
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    const int64_t sign = text[at] == '-' ? -1 : 1;
    std::string_view zone = text.substr(at + 1);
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
    if (zone_hours < 0 || zone_hours > 23 || zone_minutes < 0 || zone_minutes > 59) return std::nullopt;
    // The wall clock is ahead of UTC by a positive offset.
    instant.seconds -= sign * (zone_hours * 3600 + zone_minutes * 60);
    return instant;
}
