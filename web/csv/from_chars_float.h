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
    const string text(first, end);
    const float result = strtof(text.c_str(), nullptr);
    if (!special && ((nonzero && result == 0.0f) || isinf(result))) return {end, errc::result_out_of_range};
    value = result;
    return {end, errc()};
}

}  // namespace std

#endif  // HANN_WEB_FROM_CHARS_FLOAT_H
