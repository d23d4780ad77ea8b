#include "number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::string_view Trim(std::string_view cell) {
    size_t begin = cell.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return cell.substr(begin, cell.find_last_not_of(" \t") + 1 - begin);
}

// The cell without its currency sign and thousands separators, or nothing
// where it groups its digits otherwise.
std::optional<std::string> Ungrouped(std::string_view cell, char thousands) {
    std::string_view text = Trim(cell);
    std::string out;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        out += text[0];
        text.remove_prefix(1);
    }
    for (std::string_view sign : {"$", "\xE2\x82\xAC", "\xC2\xA3"}) {  // $, €, £
        if (text.substr(0, sign.size()) == sign) {
            text.remove_prefix(sign.size());
            if (out.empty() && !text.empty() && (text[0] == '+' || text[0] == '-')) {
                out += text[0];
                text.remove_prefix(1);
            }
            break;
        }
    }
    size_t whole = 0;
    while (whole < text.size() && (IsDigit(text[whole]) || text[whole] == thousands)) ++whole;
    std::string_view digits = text.substr(0, whole);
    if (digits.find(thousands) != std::string_view::npos) {
        // 1 to 3 digits, then groups of a separator and 3 digits.
        size_t first = digits.find(thousands);
        if (first == 0 || first > 3 || (digits.size() - first) % 4 != 0) return std::nullopt;
        for (size_t at = first; at < digits.size(); at += 4) {
            if (digits[at] != thousands) return std::nullopt;
            for (size_t k = 1; k <= 3; ++k) if (!IsDigit(digits[at + k])) return std::nullopt;
        }
        if (whole < text.size() && IsDigit(text[whole])) return std::nullopt;
    }
    for (char c : digits) if (c != thousands) out += c;
    out.append(text.substr(whole));
    return out;
}

}  // namespace

char ThousandsSeparatorIn(std::string_view cell, char decimal) {
    std::string_view text = Trim(cell);
    for (std::string_view sign : {"$", "\xE2\x82\xAC", "\xC2\xA3"}) {
        if (text.find(sign) != std::string_view::npos) return decimal == ',' ? '.' : ',';
    }
    for (char thousands : {',', '.'}) {
        if (thousands == decimal) continue;
        float ignored;
        size_t at = text.find(thousands);
        // A separator before three digits, and another mark or separator after.
        if (at == std::string_view::npos || (text.find(thousands, at + 1) == std::string_view::npos &&
                                             text.find(decimal, at + 1) == std::string_view::npos)) {
            continue;
        }
        if (ReadCell(text, &ignored, decimal, thousands) == CellValue::kNumber) return thousands;
    }
    return 0;
}

bool IsMissingCell(std::string_view cell) {
    size_t begin = cell.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return true;
    std::string_view text = cell.substr(begin, cell.find_last_not_of(" \t") + 1 - begin);
    if (text == "-") return true;
    if (text[0] == '+' || text[0] == '-') return EqualsIgnoringCase(text.substr(1), "nan");
    return EqualsIgnoringCase(text, "null") || EqualsIgnoringCase(text, "na") || EqualsIgnoringCase(text, "n/a") ||
           EqualsIgnoringCase(text, "nan");
}

CellValue ReadCell(std::string_view cell, float* value, char decimal, char thousands) {
    if (thousands != 0 && thousands != decimal) {
        std::optional<std::string> plain = Ungrouped(cell, thousands);
        if (!plain) return CellValue::kNotANumber;
        return ReadCell(*plain, value, decimal, 0);
    }
    if (decimal != '.') {
        // The same syntax with the point in the comma's place.
        if (cell.find('.') != std::string_view::npos) return CellValue::kNotANumber;
        std::string pointed(cell);
        for (char& c : pointed) c = c == decimal ? '.' : c;
        return ReadCell(pointed, value, '.');
    }
    size_t begin = cell.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return CellValue::kNotANumber;
    size_t end = cell.find_last_not_of(" \t") + 1;
    std::string_view text = cell.substr(begin, end - begin);

    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    if (EqualsIgnoringCase(text, "nan")) {
        *value = std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
        return CellValue::kNumber;
    }
    if (EqualsIgnoringCase(text, "inf") || EqualsIgnoringCase(text, "infinity")) {
        *value = sign * std::numeric_limits<float>::infinity();
        return CellValue::kNumber;
    }

    // The syntax, checked here rather than left to the converter, and the
    // power of ten of the first nonzero digit, which tells overflow from
    // underflow.
    size_t i = 0;
    int64_t leading_power = 0;
    bool nonzero = false;
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
        if (nonzero) {
            ++leading_power;
        } else if (text[i] != '0') {
            nonzero = true;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
            if (!nonzero) {
                --leading_power;
                nonzero = text[i] != '0';
            }
        }
    }
    if (digits == 0) return CellValue::kNotANumber;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
        size_t first = i;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == first) return CellValue::kNotANumber;
        if (negative_exponent) exponent = -exponent;
    }
    if (i != text.size()) return CellValue::kNotANumber;

    // from_chars rounds the decimal once, to nearest; it reports a result
    // that rounds to zero or to infinity as out of range.
    float magnitude = 0.0f;
    auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude,
                                  std::chars_format::general);
    if (result.ptr != text.data() + text.size()) return CellValue::kNotANumber;
    if (result.ec == std::errc::result_out_of_range) {
        if (nonzero && leading_power + exponent >= 0) return CellValue::kOutOfRange;
        magnitude = 0.0f;  // below half the smallest subnormal
    } else if (result.ec != std::errc()) {
        return CellValue::kNotANumber;
    }
    *value = negative ? -magnitude : magnitude;
    return CellValue::kNumber;
}
