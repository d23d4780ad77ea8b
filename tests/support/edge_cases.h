// The library's edge cases as one table, run against every build.
#ifndef HANN_TEST_EDGE_CASES_H
#define HANN_TEST_EDGE_CASES_H

#include "series.h"

#include <climits>
#include <cstdint>
#include <ostream>
#include <limits>
#include <utility>
#include <vector>

namespace hann_test {

// Output elements start as this quiet NaN with a payload that the library
// never produces, so "left as the caller had them" is a comparison of bits.
constexpr std::uint32_t kUntouchedBits = 0x7FC5A5A5u;
inline float Untouched() { return FloatFromBits(kUntouchedBits); }

struct EdgeCase {
    const char* name;
    std::vector<float> input;  // the arrays hold input.size() elements
    int length;
    int size;                     // as passed, which may differ from the arrays' size
    std::vector<float> expected;  // Untouched() where nothing may be written; NaN for any NaN
};

// For test reports: the case by name, not as bytes.
inline void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

// n copies of fill, with some elements replaced.
inline std::vector<float> Filled(size_t n, float fill, std::vector<std::pair<size_t, float>> changes) {
    std::vector<float> values(n, fill);
    for (const auto& change : changes) values[change.first] = change.second;
    return values;
}

inline std::vector<EdgeCase> EdgeCases() {
    const float U = Untouched();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float c = 1234.56f;
    const std::vector<float> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return {
        {"size_zero_touches_nothing", {1, 2, 3, 4}, 1, 0, {U, U, U, U}},
        {"negative_size_touches_nothing", {1, 2, 3, 4}, 1, -7, {U, U, U, U}},
        {"length_of_size_minus_one_writes_nothing", {1, 2, 3, 4, 5}, 4, 5, {U, U, U, U, U}},
        {"largest_length_writes_nothing", {1, 2, 3}, INT_MAX, 3, {U, U, U}},
        // Degrees 90, 180, 270: weights of about 1, 2 and 1 on input[2], [1], [0];
        // the last two inputs are never read.
        {"length_of_size_minus_two_writes_the_last", {1, 2, 4, 1e30f, nan}, 3, 5, {U, U, U, U, 2.25f}},
        {"zero_length_zeroes_all_but_the_first", ten, 0, 10, Filled(10, 0.0f, {{0, U}})},
        {"negative_length_zeroes_everything", ten, -3, 10, Filled(10, 0.0f, {})},
        {"most_negative_length_zeroes_everything", {1, 2, 3}, INT_MIN, 3, {0, 0, 0}},
        // One weight of exactly 2: each output is the input two places back
        // (a negative zero comes out positive, as 0.0 + -0.0 is +0.0).
        {"length_one_repeats_the_input_two_places_later",
         {3, -1, 2.5f, 1e-40f, -0.0f, inf, nan, nan}, 1, 8, {U, U, 3, -1, 2.5f, 1e-40f, 0.0f, inf}},
        {"constant_series_gives_the_constant", Filled(12, c, {}), 6, 12, Filled(12, c, {{0, U}, {1, U}, {2, U}, {3, U}, {4, U}, {5, U}, {6, U}})},
        // Length 400: d(1) = 0, so the newest sample has weight zero, yet it counts.
        {"nan_under_a_zero_weight_gives_nan", Filled(403, 1.0f, {{400, nan}}), 400, 403,
         Filled(403, U, {{401, 1.0f}, {402, nan}})},
        {"infinity_under_a_zero_weight_gives_nan", Filled(403, 1.0f, {{400, -inf}}), 400, 403,
         Filled(403, U, {{401, 1.0f}, {402, nan}})},
        // Length 720: d(1) = d(2) = 0.
        {"two_zero_weights_at_length_720", Filled(723, 1.0f, {{719, inf}}), 720, 723,
         Filled(723, U, {{721, nan}, {722, nan}})},
    };
}

// Whether an output element matches its expectation, bit for bit; a NaN
// expectation accepts any NaN but the untouched marker.
inline bool Matches(float actual, float expected) {
    std::uint32_t actual_bits = BitsOf(actual);
    std::uint32_t expected_bits = BitsOf(expected);
    if (expected_bits == kUntouchedBits || actual_bits == kUntouchedBits) return actual_bits == expected_bits;
    if (expected != expected) return actual != actual;
    return actual_bits == expected_bits;
}

// Index of the first element that does not match its expectation, or -1.
inline long FirstMismatch(const std::vector<float>& actual, const std::vector<float>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!Matches(actual[i], expected[i])) return static_cast<long>(i);
    }
    return -1;
}

// Whether the header defines the bits of a NaN output[i]: where its window
// holds NaN samples that are all the same NaN once quieted, and neither an
// infinity under a zero weight nor infinities of both signs, that NaN; where
// it holds no NaN sample, the one NaN the arithmetic makes. Elsewhere the sum
// meets two different NaNs and any NaN will do.
inline bool NanBitsAreDefined(const std::vector<float>& input, int length, long i) {
    bool any_nan = false, nans_differ = false, zero_weight_infinity = false, positive = false, negative = false;
    std::uint32_t nan_bits = 0;
    for (std::int64_t k = 1; k <= length; ++k) {
        const float x = input[static_cast<size_t>(i - 1 - k)];
        const std::uint32_t bits = BitsOf(x);
        if (x != x) {
            const std::uint32_t quiet = bits | 0x00400000u;
            nans_differ = nans_differ || (any_nan && quiet != nan_bits);
            any_nan = true;
            nan_bits = quiet;
        } else if (x == std::numeric_limits<float>::infinity() || x == -std::numeric_limits<float>::infinity()) {
            if (360 * k < static_cast<std::int64_t>(length) + 1) zero_weight_infinity = true;  // degree 0
            else (x > 0 ? positive : negative) = true;
        }
    }
    const bool makes_nan = zero_weight_infinity || (positive && negative);
    return !any_nan || (!nans_differ && !makes_nan);
}

// Index of the first element that does not match its expectation, where a
// NaN must also have the expected bits wherever NanBitsAreDefined (the
// expectation from the plain loop on `input`, for length >= 1), or -1.
inline long FirstMismatchOfDefinedBits(const std::vector<float>& input, int length, const std::vector<float>& actual,
                                       const std::vector<float>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!Matches(actual[i], expected[i])) return static_cast<long>(i);
        if (expected[i] != expected[i] && BitsOf(expected[i]) != kUntouchedBits && length >= 1 &&
            static_cast<long>(i) > length && BitsOf(actual[i]) != BitsOf(expected[i]) &&
            NanBitsAreDefined(input, length, static_cast<long>(i))) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

}  // namespace hann_test

#endif  // HANN_TEST_EDGE_CASES_H
