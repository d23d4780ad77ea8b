// The parent's program: calls the hann it built and checks it bit for bit,
// with the library's edge-case table and against the literal reference on
// synthetic series (NaN and infinities, every magnitude, sizes that leave
// remainders) and on real prices.
//   parent_check CSV
// This file is compiled with the parent's flags, fast-math among them, so it
// compares floats by their bits only.
#include "hann.h"
#include "support/edge_cases.h"
#include "support/series.h"

#include <cstdio>
#include <string>
#include <vector>

void ExactReferenceHann(const float* input, int length, int size, float* output);

namespace {

bool IsNan(float value) {
    const std::uint32_t bits = hann_test::BitsOf(value);
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

// Bit for bit; a NaN expectation accepts any NaN but the untouched marker.
bool Matches(float actual, float expected) {
    const std::uint32_t actual_bits = hann_test::BitsOf(actual), expected_bits = hann_test::BitsOf(expected);
    if (actual_bits == hann_test::kUntouchedBits || expected_bits == hann_test::kUntouchedBits) {
        return actual_bits == expected_bits;
    }
    if (IsNan(expected)) return IsNan(actual);
    return actual_bits == expected_bits;
}

int failures = 0;

void Expect(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!Matches(actual[i], expected[i])) {
            std::printf("parent_check: %s: output[%zu] differs\n", what.c_str(), i);
            ++failures;
            return;
        }
    }
}

void ExpectReference(const std::vector<float>& input, int length, const std::string& what) {
    const int size = static_cast<int>(input.size());
    std::vector<float> actual(input.size(), hann_test::Untouched()), expected = actual;
    Hann(input.data(), length, size, actual.data());
    ExactReferenceHann(input.data(), length, size, expected.data());
    Expect(actual, expected, what + " length " + std::to_string(length) + " size " + std::to_string(size));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: parent_check CSV\n");
        return 2;
    }
    int cases = 0;
    for (const hann_test::EdgeCase& c : hann_test::EdgeCases()) {
        std::vector<float> output(c.input.size(), hann_test::Untouched());
        Hann(c.input.data(), c.length, c.size, output.data());
        Expect(output, c.expected, c.name);
        ++cases;
    }
    using hann_test::SeriesKind;
    for (SeriesKind kind : {SeriesKind::kRandomWalk, SeriesKind::kWideMagnitude, SeriesKind::kSubnormal,
                            SeriesKind::kSpecial}) {
        for (int length : {1, 3, 14, 50, 300}) {
            // Small calls, and calls large enough for the widest kernel, with remainders.
            for (int size : {length + 40, length + 2003, 70000 / length + length + 3}) {
                ExpectReference(hann_test::MakeSeries(kind, size, static_cast<std::uint64_t>(length) + size), length,
                                hann_test::NameOf(kind));
                ++cases;
            }
        }
    }
    // Two adjacent floats in turn put every quotient within a few double ulps
    // of a float midpoint, where any change of a sum's last bit shows.
    for (float low : {1.0f, 1234.5f, -0.015625f}) {
        const float high = hann_test::FloatFromBits(hann_test::BitsOf(low) + 1);
        for (int length : {2, 4, 8, 14, 44}) {
            for (int size : {length + 40, 70000 / length + length + 3}) {
                std::vector<float> input(static_cast<size_t>(size));
                for (size_t i = 0; i < input.size(); ++i) input[i] = i % 2 ? high : low;
                ExpectReference(input, length, "alternating");
                ++cases;
            }
        }
    }
    for (const char* column : {"DAX", "SMI", "CAC", "FTSE"}) {
        for (int length : {1, 14, 50, 400}) {
            ExpectReference(hann_test::ReadCsvColumn(argv[1], column), length, column);
            ++cases;
        }
    }
    std::printf("parent_check: %d cases, %d failed\n", cases, failures);
    return failures == 0 ? 0 : 1;
}
