// std::from_chars for float, which libc++ gained only after version 14, for
// hann-smooth's number reader in hann-csv.wasm; forced into those files by
// cmake/WasmModules.cmake when the library lacks it. It reads what from_chars
// reads (an optional '-', then a decimal, inf, infinity or nan) and rounds
// the decimal once, to nearest, through wasi-libc's strtof, which is correctly
// rounded; a nonzero decimal that rounds to zero or to infinity is
// result_out_of_range, and value is then left as it was.
#ifndef HANN_WEB_FROM_CHARS_FLOAT_H
#define HANN_WEB_FROM_CHARS_FLOAT_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format format = chars_format::general) {
    const char* p = first;
    if (p != last && *p == '-') ++p;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto starts_with = [&](const char* from, const char* word) {
        for (; *word; ++word, ++from) {
            if (from == last || lower(*from) != *word) return false;
        }
        return true;
    };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* end = p;
    bool nonzero = false;
    bool special = false;
    if (format == chars_format::hex) {
        return {first, errc::invalid_argument};
    } else if (starts_with(p, "inf")) {
        end = p + (starts_with(p, "infinity") ? 8 : 3);
        special = true;
    } else if (starts_with(p, "nan")) {
        end = p + 3;
        special = true;
    } else {
        size_t digits = 0;
        for (; end != last && is_digit(*end); ++end, ++digits) nonzero |= *end != '0';
        if (end != last && *end == '.') {
            for (++end; end != last && is_digit(*end); ++end, ++digits) nonzero |= *end != '0';
        }
        if (digits == 0) return {first, errc::invalid_argument};
        if (format != chars_format::fixed && end != last && (*end == 'e' || *end == 'E')) {
            const char* exponent = end + 1;
            if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
            if (exponent != last && is_digit(*exponent)) {
                for (end = exponent; end != last && is_digit(*end); ++end) {}
            }
        }
    }
    if (!special) {
        // Clinger's fast path: a decimal of at most 2^24 in its digits times
        // a power of ten up to 10^10 is two floats that are exact, so that one
        // float division or product rounds it once, as strtof would; the
        // usual price is read so, without strtof's big arithmetic.
        uint32_t digits = 0;
        int scale = 0, exponent = 0;
        bool fits = true, point = false;
        const char* q = first + (*first == '-');
        for (; q != end && *q != 'e' && *q != 'E'; ++q) {
            if (*q == '.') {
                point = true;
                continue;
            }
            if (digits >= (1u << 24) / 10 + 1) {
                fits = false;
                break;
            }
            digits = digits * 10 + static_cast<uint32_t>(*q - '0');
            scale -= point;
        }
        if (fits && q != end) {
            ++q;
            bool negative = *q == '-';
            if (*q == '+' || *q == '-') ++q;
            for (; q != end && exponent < 100; ++q) exponent = exponent * 10 + (*q - '0');
            if (negative) exponent = -exponent;
        }
        const int power = scale + exponent;
        if (fits && digits <= (1u << 24) && power >= -10 && power <= 10) {
            static const float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
            const float whole = static_cast<float>(digits);
            const float magnitude = power < 0 ? whole / kTens[-power] : whole * kTens[power];
            value = *first == '-' ? -magnitude : magnitude;
            return {end, errc()};
        }
    }
    const string text(first, end);
    const float result = strtof(text.c_str(), nullptr);
    if (!special && ((nonzero && result == 0.0f) || isinf(result))) return {end, errc::result_out_of_range};
    value = result;
    return {end, errc()};
}

}  // namespace std

#endif  // HANN_WEB_FROM_CHARS_FLOAT_H
