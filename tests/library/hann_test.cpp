// The built library as a host sees it: loaded by file name at run time and
// called through the exported Hann, compared bit for bit with the literal
// reference. Built natively and for Windows, where it runs under Wine, and
// for 32-bit x86 Linux around the Windows DLL, which the project's own PE
// loader loads (the win32-pe preset, under qemu-i386 where the machine runs
// no 32-bit code).
#include "hann_loader.h"
#include "support/cosine_of_degree.h"
#include "support/edge_cases.h"
#include "support/floating_point_mode.h"
#include "support/guarded_floats.h"
#include "support/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <asm/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#define HANN_TEST_CAN_FAULT_CPUID 1
#endif

namespace hann_test {
namespace {

HannFunction LoadedHann() {
    static HannLibrary library(HannLibraryBesideExecutable());
    if (!library.function()) ADD_FAILURE() << library.error();
    return library.function();
}

// The emulator that runs this test, from HANN_TEST_EMULATOR (set by ctest for
// the win32-pe preset under qemu-i386), or null. Its choice between two NaNs
// is not the processor's, so under it the NaNs that hann.h leaves open
// compare as "a NaN": where a window meets two different NaNs, or one that
// the arithmetic makes (infinity under a zero weight, infinities of both
// signs). A window with one NaN among finite samples keeps its exact check.
const char* Emulator() {
    static const char* const emulator = [] {
        const char* name = std::getenv("HANN_TEST_EMULATOR");
        return name && *name ? name : nullptr;
    }();
    return emulator;
}

class EmulatorNotice : public ::testing::Environment {
    void SetUp() override {
        if (Emulator()) std::printf("emulated (%s): the NaNs that hann.h leaves open compare as any NaN\n", Emulator());
    }
};
::testing::Environment* const kEmulatorNotice = ::testing::AddGlobalTestEnvironment(new EmulatorNotice);

// Whether the NaN of output i is one that hann.h leaves open.
bool NanLeftOpen(const std::vector<float>& input, int length, size_t i) {
    bool nan = false, plus_infinity = false, minus_infinity = false;
    std::uint32_t nan_bits = 0;
    for (std::int64_t k = 1; k <= length; ++k) {
        const float x = input[i - 1 - static_cast<size_t>(k)];
        if (x != x) {
            const std::uint32_t quieted = BitsOf(x) | 0x00400000u;
            if (nan && quieted != nan_bits) return true;
            nan = true;
            nan_bits = quieted;
        } else if (std::isinf(x)) {
            (x > 0 ? plus_infinity : minus_infinity) = true;
            if (360 * k < static_cast<std::int64_t>(length) + 1) return true;  // a zero weight
        }
    }
    return plus_infinity && minus_infinity;
}

// FirstMismatch of the outputs of `input` smoothed over `length`, with the
// open NaNs compared as "a NaN" under an emulator.
long FirstMismatchOf(const std::vector<float>& input, int length, const std::vector<float>& actual,
                     const std::vector<float>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (Matches(actual[i], expected[i])) continue;
        const bool both_made = actual[i] != actual[i] && expected[i] != expected[i] &&
                               BitsOf(actual[i]) != kUntouchedBits && BitsOf(expected[i]) != kUntouchedBits;
        if (Emulator() && both_made && static_cast<std::int64_t>(i) > length && NanLeftOpen(input, length, i)) continue;
        return static_cast<long>(i);
    }
    return -1;
}

std::string Describe(const std::vector<float>& actual, const std::vector<float>& expected, long i) {
    return "first difference at output[" + std::to_string(i) + "]: got bits " +
           std::to_string(BitsOf(actual[static_cast<size_t>(i)])) + ", expected bits " +
           std::to_string(BitsOf(expected[static_cast<size_t>(i)]));
}

// Runs the library and the reference on the same input, outputs starting untouched.
void ExpectSameAsReference(const std::vector<float>& input, int length, const std::string& label) {
    const int size = static_cast<int>(input.size());
    std::vector<float> actual(input.size(), Untouched());
    std::vector<float> expected(input.size(), Untouched());
    LoadedHann()(input.data(), length, size, actual.data());
    ReferenceHann(input.data(), length, size, expected.data());
    long i = FirstMismatchOf(input, length, actual, expected);
    EXPECT_EQ(i, -1) << label << " length " << length << " size " << size << ": "
                     << Describe(actual, expected, i);
}

// ---------------------------------------------------------------------------
// The edge cases, as a table shared with every build.

class EdgeCaseTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeCaseTest, WritesExactlyTheExpectedOutputs) {
    const EdgeCase& c = GetParam();
    std::vector<float> input = c.input;
    std::vector<float> output(c.input.size(), Untouched());
    LoadedHann()(input.data(), c.length, c.size, output.data());
    long i = FirstMismatch(output, c.expected);
    EXPECT_EQ(i, -1) << Describe(output, c.expected, i);
    for (size_t j = 0; j < input.size(); ++j) {
        EXPECT_EQ(BitsOf(input[j]), BitsOf(c.input[j])) << "input[" << j << "] changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Hann, EdgeCaseTest, ::testing::ValuesIn(EdgeCases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& edge_case) {
                             return std::string(edge_case.param.name);
                         });

TEST(Hann, NullPointersAreFineWhenNothingIsReadOrWritten) {
    std::vector<float> output(6, Untouched());
    LoadedHann()(nullptr, 3, 0, nullptr);
    LoadedHann()(nullptr, 7, 8, nullptr);
    LoadedHann()(nullptr, -2, 6, output.data());  // a length below one reads no input
    EXPECT_EQ(FirstMismatch(output, Filled(6, 0.0f, {})), -1);
}

// An impulse shows the weights themselves, newest sample first, and their
// asymmetry: 1 - cos(51 F) for the newest sample against 1 - cos(308 F) for the oldest.
TEST(Hann, ImpulseResponseIsTheNormalisedWeights) {
    const int length = 6;
    const int degrees[length] = {51, 102, 154, 205, 257, 308};
    double total = 0.0;
    for (int degree : degrees) total += 1.0 - CosineOfDegree(degree);
    const size_t impulse = 9;
    std::vector<float> input = Filled(24, 0.0f, {{impulse, 1.0f}});
    std::vector<float> expected = Filled(24, 0.0f, {});
    for (size_t i = 0; i <= length; ++i) expected[i] = Untouched();
    for (int k = 1; k <= length; ++k) {
        expected[impulse + 1 + k] = static_cast<float>((1.0 - CosineOfDegree(degrees[k - 1])) / total);
    }
    std::vector<float> output(input.size(), Untouched());
    LoadedHann()(input.data(), length, 24, output.data());
    long i = FirstMismatch(output, expected);
    EXPECT_EQ(i, -1) << Describe(output, expected, i);
    EXPECT_NE(output[impulse + 2], output[impulse + 7]);
}

// ---------------------------------------------------------------------------
// Agreement with the reference.

const int kLengths[] = {1,   2,   3,   4,   5,   6,   7,   10,  14,  20,  50,  100, 179,
                        180, 181, 200, 359, 360, 361, 400, 719, 720, 721, 1000};

TEST(Hann, MatchesReferenceOnSyntheticSeries) {
    const SeriesKind kinds[] = {SeriesKind::kRandomWalk, SeriesKind::kWideMagnitude,
                                SeriesKind::kSubnormal, SeriesKind::kSpecial};
    for (SeriesKind kind : kinds) {
        for (int length : kLengths) {
            for (int size : {1, 2, 3, length, length + 1, length + 2, length + 3, length + 37, 2100}) {
                ExpectSameAsReference(MakeSeries(kind, size, static_cast<std::uint64_t>(length) * 7919 + size),
                                      length, NameOf(kind));
            }
        }
    }
}

TEST(Hann, MatchesReferenceOnRealPrices) {
    for (const char* column : {"DAX", "SMI", "CAC", "FTSE"}) {
        std::vector<float> prices = ReadCsvColumn(HANN_TEST_EXAMPLE_CSV, column);
        ASSERT_EQ(prices.size(), 1860u) << HANN_TEST_EXAMPLE_CSV;
        for (int length : {1, 2, 3, 6, 10, 14, 20, 50, 100, 200, 400, 720, 1000, 1857, 1858}) {
            ExpectSameAsReference(prices, length, column);
        }
    }
}

// Past 5,965,232 samples 360 * k no longer fits in a signed 32-bit integer,
// and past 11,930,464 not in an unsigned one either, where the degrees are
// divided in 64 bits.
TEST(Hann, MatchesReferenceForWindowsBeyondThirtyTwoBitDegrees) {
    for (int length : {6000000, 12000000}) {
        ExpectSameAsReference(MakeSeries(SeriesKind::kRandomWalk, length + 4, 1), length, "long window");
    }
}

// ---------------------------------------------------------------------------
// Memory: the last two inputs, the warm-up outputs and everything outside the
// arrays lie on inaccessible pages, so any touch there crashes the test.

TEST(Hann, TouchesOnlyTheInputsItReadsAndTheOutputsItWrites) {
    struct Shape {
        int length, size;
    };
    const Shape shapes[] = {{1, 3},    {1, 10},   {3, 5},   {6, 7},    {6, 100},   {14, 1000},
                            {50, 1026}, {400, 403}, {4, 5},   {9, 3},    {10, 0},    {0, 1},
                            {0, 10},   {-3, 10}};
    for (const Shape& shape : shapes) ExpectTouchesOnlyWhatItUses(shape.length, shape.size, LoadedHann());
}

// ---------------------------------------------------------------------------
// The caller's floating-point mode.

#if defined(HANN_TEST_HAVE_FLOATING_POINT_MODE)
TEST(Hann, SameBitsUnderTheCallersFloatingPointModeAndLeavesItAsItWas) {
    const SeriesKind kinds[] = {SeriesKind::kRandomWalk, SeriesKind::kSubnormal, SeriesKind::kSpecial};
    struct Shape {
        int length, size;
    };
    // The last two shapes are large enough for the short-window and the long-window AVX2 kernels.
    const Shape shapes[] = {{1, 1000}, {6, 1000}, {14, 1000}, {400, 1000}, {14, 20000}, {50, 20000}};
    for (const HostileMode& hostile : HostileModes()) {
        const FloatingPointMode mode = AsKept(hostile.mode);
        for (SeriesKind kind : kinds) {
            for (const Shape& shape : shapes) {
                const int length = shape.length, size = shape.size;
                std::vector<float> input = MakeSeries(kind, size, 11);
                std::vector<float> expected(input.size(), Untouched());
                std::vector<float> actual(input.size(), Untouched());
                ReferenceHann(input.data(), length, size, expected.data());
                EXPECT_EQ(CallUnderMode(mode, LoadedHann(), input.data(), length, size, actual.data()), mode)
                    << hostile.name;
                long i = FirstMismatchOf(input, length, actual, expected);
                EXPECT_EQ(i, -1) << hostile.name << ", " << NameOf(kind) << " length " << length << ": "
                                 << Describe(actual, expected, i);
            }
        }
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
// A NaN that the arithmetic makes, not one of the samples', has the
// processor's own sign, as hann.h says: infinity under the zero weight of
// length 400 (the newest sample), and infinities of both signs in one window.
TEST(Hann, ANaNThatTheArithmeticMakesIsTheProcessorsOwn) {
#if defined(__aarch64__)
    constexpr std::uint32_t kMadeNan = 0x7fc00000u;
#else
    constexpr std::uint32_t kMadeNan = 0xffc00000u;
#endif
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [length, infinities] : {std::pair{400, std::vector<float>{inf}}, {4, {inf, -inf}}}) {
        std::vector<float> input(static_cast<size_t>(length) + 3, 1.0f);
        std::copy(infinities.begin(), infinities.end(), input.begin() + length + 1 - infinities.size());
        std::vector<float> output(input.size(), Untouched());
        LoadedHann()(input.data(), length, static_cast<int>(input.size()), output.data());
        EXPECT_EQ(BitsOf(output.back()), kMadeNan) << "length " << length;
    }
}
#endif

#if defined(HANN_TEST_HAVE_FPCR)
// What the test above can show here: the processor (or emulator) keeps the
// rounding mode, flush-to-zero, default NaN and the flags as written, so
// those modes reach the call; a field it lacks reads as zero.
TEST(Hann, TheProcessorKeepsTheHostileModesThatTheTestsSet) {
    const FloatingPointMode kept = AsKept({kFpcrFz | kFpcrTowardZero | kFpcrDn | kFpcrFz16, kFpsrFlags});
    EXPECT_EQ(kept.fpcr, kFpcrFz | kFpcrTowardZero | kFpcrDn | kFpcrFz16);
    EXPECT_EQ(kept.fpsr, kFpsrFlags);
}
#endif

#if defined(HANN_TEST_CAN_FAULT_CPUID)
// The library learns whether the processor has AVX2 from glibc's record, so
// it runs with cpuid made to fault (arch_prctl ARCH_SET_CPUID, where the
// processor and the kernel offer it): in a child process, at sizes far above
// those that once asked the processor, and at the largest window.
TEST(Hann, NeverAsksTheProcessorWithCpuid) {
    struct Call {
        int length, size;
        std::vector<float> input, expected, actual;
    };
    std::vector<Call> calls;
    for (const auto& [length, size] : {std::pair{4, 300}, {14, 1000}, {14, 100000}, {50, 100000}, {2000, 30000}}) {
        Call call{length, size, MakeSeries(SeriesKind::kRandomWalk, size, 23), std::vector<float>(size, Untouched()),
                  std::vector<float>(size, Untouched())};
        ReferenceHann(call.input.data(), length, size, call.expected.data());
        calls.push_back(std::move(call));
    }
    const HannFunction hann = LoadedHann();
    ASSERT_NE(hann, nullptr);
    constexpr int kNoFaulting = 77, kMismatch = 1;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (syscall(SYS_arch_prctl, ARCH_SET_CPUID, 0) != 0) _exit(kNoFaulting);
        for (Call& call : calls) {
            hann(call.input.data(), call.length, call.size, call.actual.data());
            if (std::memcmp(call.actual.data(), call.expected.data(), call.actual.size() * sizeof(float)) != 0) {
                _exit(kMismatch);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFaulting) {
        GTEST_SKIP() << "this processor or kernel cannot make cpuid fault (arch_prctl ARCH_SET_CPUID)";
    }
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by " << strsignal(WTERMSIG(status)) << ": the library ran cpuid";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "results differ from the reference";
}
#endif

#if defined(HANN_TEST_PE_LOADER)
// The masks that ctest sets (HANN_PE_MASK, HANN_TEST_WIDEST) reach the
// shared user data page that the DLL reads, so that each run takes the
// kernels it is named for.
TEST(Hann, TheDllIsToldOnlyTheFeaturesThatTheMaskLeaves) {
    const char* widest = std::getenv("HANN_TEST_WIDEST");
    if (!widest) GTEST_SKIP() << "run with HANN_TEST_WIDEST and HANN_PE_MASK by ctest";
    ASSERT_NE(LoadedHann(), nullptr);
    const volatile unsigned char* features = reinterpret_cast<const volatile unsigned char*>(0x7FFE0000 + 0x274);
    const bool avx2 = features[40], avx512f = features[41];  // PF_AVX2_, PF_AVX512F_INSTRUCTIONS_AVAILABLE
    EXPECT_FALSE(avx512f) << "HANN_TEST_WIDEST=" << widest;
    if (std::string(widest) == "sse2") {
        EXPECT_FALSE(avx2) << "HANN_TEST_WIDEST=" << widest;
    }
}
#endif

// ---------------------------------------------------------------------------
// In place and in parallel.

TEST(Hann, InPlaceGivesTheSameValuesAsSeparateArrays) {
    for (int length : {1, 2, 3, 6, 14, 50, 400}) {
        for (int size : {length + 2, length + 3, 1000}) {
            std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, size, 5);
            std::vector<float> expected = input;  // unwritten elements keep the input
            ReferenceHann(input.data(), length, size, expected.data());
            std::vector<float> buffer = input;
            LoadedHann()(buffer.data(), length, size, buffer.data());
            long i = FirstMismatchOf(input, length, buffer, expected);
            EXPECT_EQ(i, -1) << "length " << length << " size " << size << ": "
                             << Describe(buffer, expected, i);
        }
    }
}

TEST(Hann, ConcurrentCallsGiveTheSameValues) {
    const int size = 20000;
    const std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, size, 9);
    const int lengths[] = {3, 14, 50, 200};
    std::vector<std::vector<float>> expected;
    for (int length : lengths) {
        expected.emplace_back(size, Untouched());
        ReferenceHann(input.data(), length, size, expected.back().data());
    }
    HannFunction hann = LoadedHann();
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const int which = (t + round) % 4;
                std::vector<float> output(size, Untouched());
                hann(input.data(), lengths[which], size, output.data());
                if (FirstMismatch(output, expected[static_cast<size_t>(which)]) != -1) ++mismatches[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// The 32-bit calling convention of Windows and Linux alike: arguments pushed
// right to left and removed by the caller. A callee that popped them itself (WINAPI) would leave
// the stack pointer 16 bytes off; the call is made with every stack alignment
// a host may have.

#if defined(__i386__)
struct CdeclCall {
    HannFunction function;    // 0
    const float* input;       // 4
    int length;               // 8
    int size;                 // 12
    float* output;            // 16
    int stack_offset;         // 20: bytes below a 16-byte boundary before the pushes
    int stack_pointer_moved;  // 24: result
};

__attribute__((noinline)) void CallAsCdecl(CdeclCall* call) {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 20(%%ebx), %%esp\n\t"
        "pushl 16(%%ebx)\n\t"
        "pushl 12(%%ebx)\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "movl %%esp, %%edi\n\t"
        "call *(%%ebx)\n\t"
        "subl %%esp, %%edi\n\t"
        "movl %%edi, 24(%%ebx)\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "b"(call)
        : "eax", "ecx", "edx", "esi", "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3",
          "xmm4", "xmm5", "xmm6", "xmm7");
}

TEST(Hann, IsCalledWithTheCCallingConvention) {
    // Calls large enough for the AVX2 kernels (short and long windows), whose
    // spills need 32-byte alignment that a host's 4-byte-aligned stack does not give.
    const int large_size = 20000;
    const std::vector<float> large_input = MakeSeries(SeriesKind::kRandomWalk, large_size, 17);
    for (int offset : {0, 4, 8, 12}) {
        std::vector<float> input{1, 2, 4, 1e30f, 1e30f};
        std::vector<float> output(5, Untouched());
        CdeclCall call{LoadedHann(), input.data(), 3, 5, output.data(), offset, -1};
        CallAsCdecl(&call);
        EXPECT_EQ(call.stack_pointer_moved, 0) << "stack offset " << offset;
        EXPECT_EQ(FirstMismatch(output, {Untouched(), Untouched(), Untouched(), Untouched(), 2.25f}), -1);

        for (int large_length : {14, 50}) {
            std::vector<float> large_expected(large_input.size(), Untouched());
            ReferenceHann(large_input.data(), large_length, large_size, large_expected.data());
            std::vector<float> large_output(large_input.size(), Untouched());
            CdeclCall large{LoadedHann(), large_input.data(), large_length, large_size, large_output.data(), offset, -1};
            CallAsCdecl(&large);
            EXPECT_EQ(large.stack_pointer_moved, 0) << "stack offset " << offset << " length " << large_length;
            EXPECT_EQ(FirstMismatch(large_output, large_expected), -1)
                << "stack offset " << offset << " length " << large_length;
        }
    }
}
#endif

}  // namespace
}  // namespace hann_test
