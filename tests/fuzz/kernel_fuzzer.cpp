// libFuzzer target: every kernel of the library's table, and the exported
// Hann itself, against the plain scalar loop, bit for bit, on a window
// length, a size and samples that the fuzzer chooses (NaN, infinities,
// subnormals and signed zeros included), in place or not, and under a
// floating-point mode that the fuzzer chooses too: each kernel runs through
// Hann's own guard, which must give the same bits and hand the caller's mode
// back exactly.
//
// Input: byte 0 chooses the options (in place, palette, long windows, very
// long windows, runs of non-finite values), bytes 1-2 the length and 3-4 the number of outputs (both
// bounded, so that each run stays fast), bytes 5-6 the caller's mode (MXCSR,
// or FPCR and FPSR), and the rest the samples: four bytes a float, or one
// byte a value from a palette of awkward ones, repeated to fill the series;
// or, with option bit 6, one byte a sample, finite prices but for the bytes
// from 0xF8 up, which are NaNs of several payloads and infinities, so that
// the bytes' repeats make runs of them across the blocks and chunks of the
// long-window path.
// HANN_FUZZ_LONG_WINDOWS=1 in the environment sets the long-window option on
// every input (bash scripts/fuzz.sh --long-windows).
#include "default_mode.h"
#include "hann.h"
#include "smooth.h"
#include "support/edge_cases.h"
#include "support/floating_point_mode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kLongestWindow = 600;  // more than two runs of taps
// With option bit 2: windows past where the long-window path is chosen, over
// several of its chunks of taps.
constexpr int kLongestLongWindow = 3000;
constexpr int kMostOutputs = 1100;   // more than a block of the blocking
// With option bits 2 to 5 all set (one input in sixteen): windows of 184,000
// to 249,535 taps, past 230,399 of which every tap of the long-window path's
// first chunk (640 taps) has degree 0 and weighs zero, over a few outputs only, so that the direct
// kernels and the scalar loop stay fast, under qemu too.
constexpr int kVeryLongWindowFrom = 184000;
constexpr int kMostVeryLongOutputs = 8;

bool LongWindowsForced() {
    static const bool forced = [] {
        const char* value = std::getenv("HANN_FUZZ_LONG_WINDOWS");
        return value && std::strcmp(value, "1") == 0;
    }();
    return forced;
}

float Palette(std::uint8_t pick) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,      -0.0f,     1.0f,     -1.0f,          inf,      -inf,
                            std::numeric_limits<float>::quiet_NaN(),        1e-45f,   -1e-45f,
                            1.17549435e-38f,      3.4028235e38f, -3.4028235e38f, 100.37f, 100.37001f,
                            1e-30f,    12345.678f};
    const size_t count = sizeof values / sizeof values[0];
    return values[pick % count] * (pick / count % 2 ? -1.0f : 1.0f);
}

// A sample of option bit 6: a price, or from 0xF8 up a non-finite value.
float PriceOrNonFinite(std::uint8_t pick) {
    const std::uint32_t non_finite[] = {0x7FC01234u, 0xFFC00077u, 0x7F800321u /* signalling */, 0x7F800000u,
                                        0xFF800000u, 0x7FC00000u, 0x7F800000u, 0xFF800000u};
    if (pick < 0xF8) return 100.0f + static_cast<float>(pick) * 0.0625f;
    return hann_test::FloatFromBits(non_finite[pick - 0xF8]);
}

// The same bits as the scalar loop, where a NaN may be any NaN but the
// marker of an element left untouched, unless the header defines its bits.
void ExpectSame(const std::vector<float>& input, const std::vector<float>& actual, const std::vector<float>& expected,
                const char* who, int length, int size) {
    const long i = hann_test::FirstMismatchOfDefinedBits(input, length, actual, expected);
    if (i < 0) return;
    std::fprintf(stderr, "%s differs from the scalar loop at output[%ld] (length %d, size %d): %08x, not %08x\n", who,
                 i, length, size, static_cast<unsigned>(hann_test::BitsOf(actual[static_cast<size_t>(i)])),
                 static_cast<unsigned>(hann_test::BitsOf(expected[static_cast<size_t>(i)])));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const std::uint8_t options = static_cast<std::uint8_t>(data[0] | (LongWindowsForced() ? 4 : 0));
    const bool in_place = options & 1;
    const bool from_palette = options & 2;
    const bool non_finite_runs = options & 0x40;
    const bool very_long = (options & 0x3C) == 0x3C;
    const int longest = options & 4 ? kLongestLongWindow : kLongestWindow;
    const int raw_length = data[1] | data[2] << 8;
    const int length = very_long ? kVeryLongWindowFrom + raw_length  // ... 249,535
                                 : raw_length % (longest + 5) - 4;   // -4 ... longest
    const int most_outputs = very_long ? kMostVeryLongOutputs : kMostOutputs;
    const int outputs = (data[3] | data[4] << 8) % (most_outputs + 4) - 2;  // -2 ... most_outputs + 1
    const int series_size = (length > 0 ? length : 0) + 1 + outputs;
    // Any mode a caller may set (floating_point_mode.h), as the processor keeps it.
    const hann_test::FloatingPointMode mode =
        hann_test::AsKept(hann_test::ModeOfBits(static_cast<std::uint16_t>(data[5] | data[6] << 8)));
    const std::uint8_t* bytes = data + 7;
    const size_t count = size - 7;

    std::vector<float> input(static_cast<size_t>(series_size > 0 ? series_size : 0));
    for (size_t i = 0; i < input.size(); ++i) {
        if (count == 0) break;
        if (non_finite_runs) {
            input[i] = PriceOrNonFinite(bytes[i % count]);
        } else if (from_palette) {
            input[i] = Palette(bytes[i % count]);
        } else {
            std::uint8_t raw[4];
            for (size_t b = 0; b < 4; ++b) raw[b] = bytes[(4 * i + b) % count];
            std::uint32_t bits;
            std::memcpy(&bits, raw, sizeof bits);
            // Not the untouched marker, nor a signalling NaN that becomes it
            // when quieted: a NaN that reaches an output carries the payload
            // of one of its samples, and must never look untouched.
            if ((bits | 0x00400000u) == hann_test::kUntouchedBits) bits = 0x7FC00000u;
            std::memcpy(&input[i], &bits, sizeof bits);
        }
    }
    const float untouched = hann_test::Untouched();
    std::vector<float> expected(input.size(), untouched);
    if (in_place) expected = input;
    if (hann::WritesAnything(length, series_size)) {
        hann::Smooth(hann::AccumulateScalar, input.data(), length, series_size, expected.data());
    }

    auto check = [&](const char* who, auto call) {
        std::vector<float> actual = in_place ? input : std::vector<float>(input.size(), untouched);
        const float* source = in_place ? actual.data() : input.data();
        const hann_test::FloatingPointMode left = call(source, actual.data());
        if (left != mode) {
            std::fprintf(stderr, "%s left %s, not the caller's %s\n", who, hann_test::Describe(left).c_str(),
                         hann_test::Describe(mode).c_str());
            std::abort();
        }
        ExpectSame(input, actual, expected, who, length, series_size);
    };
    for (const hann::KernelInfo& kernel : hann::kKernels) {
        if (!hann::Runs(hann::ThisProcessor(), kernel.needs)) continue;
        check(kernel.name, [&](const float* source, float* destination) {
            if (!hann::WritesAnything(length, series_size)) return mode;
            return hann_test::CallUnderMode(mode, hann::SmoothInDefaultMode, kernel.function, source, length,
                                            series_size, destination);
        });
    }
    check("Hann", [&](const float* source, float* destination) {
        return hann_test::CallUnderMode(mode, Hann, source, length, series_size, destination);
    });
    return 0;
}
