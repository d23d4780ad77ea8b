// Every kernel of the library's table, forced, against the plain scalar loop
// and the literal reference: at the lengths and output counts where the
// blocking or a kernel's layout changes, for all data kinds, through the
// division-free finish and its fallback, in place, under a hostile
// floating-point mode and on a small stack.
#include "default_mode.h"
#include "smooth.h"
#include "support/cosine_of_degree.h"
#include "support/edge_cases.h"
#include "support/floating_point_mode.h"
#include "support/guarded_floats.h"
#include "support/series.h"
#include "window.h"

#if defined(HANN_HAVE_X86_KERNELS)
#include "cpu_features.h"

#include <cpuid.h>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace hann {
// For test names and reports: the kernel by its name in the table.
inline void PrintTo(const KernelInfo& kernel, std::ostream* out) { *out << kernel.name; }
}  // namespace hann

namespace hann_test {
namespace {

#if defined(HANN_HAVE_X86_KERNELS)
// The processor's own answer, asked here with cpuid and xgetbv as Intel's and
// AMD's manuals describe it, whatever the library does: AVX2, and AVX512F
// with the opmask and both upper zmm state components saved.
hann::Processor CpuidSays() {
    hann::Processor processor;
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & (3u << 27)) != (3u << 27)) return processor;  // OSXSAVE and AVX
    unsigned xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return processor;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    processor.avx2 = (ebx & (1u << 5)) != 0;
    processor.avx512 = processor.avx2 && (ebx & (1u << 16)) != 0 && (xcr0_low & 0xE6u) == 0xE6u;
    return processor;
}
#endif

// What the forced kernels may run on. On Windows the processor's own answer:
// Wine does not record AVX512F, so the export never takes those kernels
// there, but the processor and the system's saved state run them.
hann::Processor ProcessorForTheTests() {
#if defined(_WIN32) && defined(HANN_HAVE_X86_KERNELS)
    return CpuidSays();
#else
    return hann::ThisProcessor();
#endif
}

bool ProcessorRuns(hann::InstructionSet needs) { return hann::Runs(ProcessorForTheTests(), needs); }

// Hann's own argument check, then the chosen kernel.
void SmoothWith(hann::Kernel kernel, const float* input, int length, int size, float* output) {
    if (!hann::WritesAnything(length, size)) return;
    hann::Smooth(kernel, input, length, size, output);
}

std::vector<float> Scalar(const std::vector<float>& input, int length) {
    std::vector<float> output(input.size(), Untouched());
    SmoothWith(hann::AccumulateScalar, input.data(), length, static_cast<int>(input.size()), output.data());
    return output;
}

std::vector<float> Reference(const std::vector<float>& input, int length) {
    std::vector<float> output(input.size(), Untouched());
    ReferenceHann(input.data(), length, static_cast<int>(input.size()), output.data());
    return output;
}

class KernelTest : public ::testing::TestWithParam<hann::KernelInfo> {
protected:
    void SetUp() override {
        if (!ProcessorRuns(GetParam().needs)) GTEST_SKIP() << "this processor cannot run " << GetParam().name;
    }
    void Smooth(const float* input, int length, int size, float* output) {
        SmoothWith(GetParam().function, input, length, size, output);
    }
    std::vector<float> Smoothed(const std::vector<float>& input, int length) {
        std::vector<float> output(input.size(), Untouched());
        Smooth(input.data(), length, static_cast<int>(input.size()), output.data());
        return output;
    }
};

// Every length up to well past the short windows, where each kernel's layout
// changes, and the lengths on both sides of every run of taps and of every
// length up to which the table chooses a kernel.
std::vector<int> LengthsAroundEveryBoundary() {
    std::set<int> lengths;
    for (int length = 1; length <= 40; ++length) lengths.insert(length);
    auto around = [&lengths](int edge) {
        for (int length = edge - 1; length <= edge + 1; ++length) lengths.insert(length);
    };
    for (int runs = 1; runs <= 3; ++runs) around(runs * hann::kRunTaps);
    for (const hann::KernelInfo& kernel : hann::kKernels) {
        if (kernel.chosen_up_to_length != hann::kAnyLength) around(kernel.chosen_up_to_length);
        if (kernel.chosen_from_length > 1) around(kernel.chosen_from_length);
    }
    return {lengths.begin(), lengths.end()};
}

// 0, 1 and B - 1 outputs past the edges of the first two register blocks of B
// outputs and of the first two blocks of the blocking; the call's lowest block
// holds what is past an edge.
std::vector<int> OutputCountsAroundEveryBlock(int length, int register_block) {
    const int block = hann::BlockOutputs(length);
    std::set<int> counts;
    for (int edge : {0, register_block, 2 * register_block, block, 2 * block}) {
        for (int past : {0, 1, register_block - 1}) {
            if (edge + past > 0) counts.insert(edge + past);
        }
    }
    return {counts.begin(), counts.end()};
}

TEST_P(KernelTest, MatchesTheScalarLoopAndTheReferenceAtEveryBlockEdge) {
    const SeriesKind kinds[] = {SeriesKind::kRandomWalk, SeriesKind::kWideMagnitude, SeriesKind::kSubnormal,
                                SeriesKind::kSpecial};
    for (int length : LengthsAroundEveryBoundary()) {
        for (int outputs : OutputCountsAroundEveryBlock(length, GetParam().block_outputs)) {
            const int size = length + 1 + outputs;
            const SeriesKind kind = kinds[static_cast<size_t>(length + outputs) % 4];
            const std::vector<float> input = MakeSeries(kind, size, static_cast<std::uint64_t>(length) * 31 + outputs);
            const std::vector<float> actual = Smoothed(input, length);
            ASSERT_EQ(FirstMismatch(actual, Scalar(input, length)), -1)
                << NameOf(kind) << " length " << length << " size " << size;
            ASSERT_EQ(FirstMismatch(actual, Reference(input, length)), -1)
                << NameOf(kind) << " length " << length << " size " << size;
        }
    }
}

// Series that alternate between two neighbouring floats. At these lengths the
// weights of the odd and the even taps have equal sums, so every quotient
// lies within a few units of the last place of double from the midpoint
// between the two floats: there the division-free finish must fall back to
// dividing, and a wrong bracket shows at once.
TEST_P(KernelTest, QuotientsNextToAFloatMidpointAreRoundedCorrectly) {
    const float bases[] = {1.0f, 3.1f, -7.5f, 100.37f, 12345.678f, 1e-30f, 1.17549435e-38f, 3e38f};
    for (int length : {2, 4, 8, 14, 44}) {
        const int block = hann::BlockOutputs(length);
        const int size = length + 1 + 2 * block + GetParam().block_outputs + 1;
        long fallbacks = 0;
        for (float base : bases) {
            const float neighbour = std::nextafter(base, 2 * base);
            std::vector<float> input(static_cast<size_t>(size));
            for (size_t i = 0; i < input.size(); ++i) input[i] = i % 2 ? neighbour : base;
            const std::vector<float> actual = Smoothed(input, length);
            ASSERT_EQ(FirstMismatch(actual, Scalar(input, length)), -1) << "length " << length << " base " << base;
            ASSERT_EQ(FirstMismatch(actual, Reference(input, length)), -1) << "length " << length << " base " << base;

            // The two alternating sums, as the scalar loop forms them.
            hann::WindowDegrees degrees(length);
            double total = 0.0, sums[2] = {0.0, 0.0};
            for (int k = 1; k <= length; ++k) {
                const double weight = hann::WeightOfDegree(degrees.Next());
                total += weight;
                for (int phase = 0; phase < 2; ++phase) {
                    sums[phase] += static_cast<double>((phase + k) % 2 ? neighbour : base) * weight;
                }
            }
            const hann::Divisor divisor = hann::DivisorOf(total);
            for (double sum : sums) {
                fallbacks += static_cast<float>(sum * divisor.reciprocal_up) !=
                             static_cast<float>(sum * divisor.reciprocal_down);
            }
        }
        EXPECT_GT(fallbacks, 0) << "length " << length << " never reaches the division";
    }
}

TEST_P(KernelTest, EdgeCases) {
    for (const EdgeCase& c : EdgeCases()) {
        std::vector<float> output(c.input.size(), Untouched());
        Smooth(c.input.data(), c.length, c.size, output.data());
        EXPECT_EQ(FirstMismatch(output, c.expected), -1) << c.name;
    }
}

// The last two inputs, the warm-up outputs and everything outside the arrays
// are on inaccessible pages.
TEST_P(KernelTest, TouchesOnlyTheInputsItReadsAndTheOutputsItWrites) {
    struct Shape {
        int length, size;
    };
    const Shape shapes[] = {{1, 3},     {3, 9},      {5, 600},   {6, 1000},  {14, 1000}, {24, 1100}, {50, 1026},
                            {128, 131}, {129, 900},  {400, 403}, {700, 2000}};
    for (const Shape& shape : shapes) {
        ExpectTouchesOnlyWhatItUses(shape.length, shape.size, [this](const float* in, int length, int size, float* out) {
            Smooth(in, length, size, out);
        });
    }
}

TEST_P(KernelTest, InPlaceGivesTheSameValuesAsSeparateArrays) {
    for (int length : {1, 4, 6, 7, 14, 24, 50, 129, 400}) {
        for (int size : {length + 2, length + 3, 1000, 2000}) {
            const std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, size, 5);
            std::vector<float> expected = input;
            ReferenceHann(input.data(), length, size, expected.data());
            std::vector<float> buffer = input;
            Smooth(buffer.data(), length, size, buffer.data());
            EXPECT_EQ(FirstMismatch(buffer, expected), -1) << "length " << length << " size " << size;
        }
    }
}

#if defined(HANN_TEST_HAVE_FLOATING_POINT_MODE)
// Through Hann's own guard, so the kernel runs in the mode that the guard
// sets, and the caller gets its mode back.
TEST_P(KernelTest, SameBitsUnderAHostileFloatingPointModeThroughTheGuard) {
    for (const HostileMode& hostile : HostileModes()) {
        const FloatingPointMode mode = AsKept(hostile.mode);
        for (SeriesKind kind : {SeriesKind::kRandomWalk, SeriesKind::kSubnormal, SeriesKind::kSpecial}) {
            for (int length : {4, 14, 50, 300}) {
                const std::vector<float> input = MakeSeries(kind, 3000, 11);
                std::vector<float> actual(input.size(), Untouched());
                EXPECT_EQ(CallUnderMode(mode, hann::SmoothInDefaultMode, GetParam().function, input.data(), length,
                                        static_cast<int>(input.size()), actual.data()),
                          mode)
                    << hostile.name;
                EXPECT_EQ(FirstMismatch(actual, Reference(input, length)), -1)
                    << hostile.name << ", " << NameOf(kind) << " length " << length;
            }
        }
    }
}
#endif

// Hosts run indicators on threads with small stacks: the working area is
// fixed, whatever the length.
#if defined(_WIN32)
template <class Body>
void RunOnSmallStack(Body body) {
    struct Call {
        static DWORD WINAPI Run(void* argument) {
            (*static_cast<Body*>(argument))();
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 64 * 1024, Call::Run, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
template <class Body>
void RunOnSmallStack(Body body) {
    struct Call {
        static void* Run(void* argument) {
            (*static_cast<Body*>(argument))();
            return nullptr;
        }
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);  // room for a sanitizer's red zones too
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, Call::Run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}
#endif

TEST_P(KernelTest, RunsOnASmallStackWhateverTheLength) {
    for (int length : {4, 14, 100000}) {
        const std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, length + 2000, 13);
        std::vector<float> actual(input.size(), Untouched());
        RunOnSmallStack([&] { Smooth(input.data(), length, static_cast<int>(input.size()), actual.data()); });
        EXPECT_EQ(FirstMismatch(actual, Scalar(input, length)), -1) << "length " << length;
    }
}


#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The bytes of stack that `body` uses on a thread of its own, from a painted
// stack's high-water mark, less what a thread that does nothing uses.
template <class Body>
size_t StackBytesUsed(Body body) {
    constexpr size_t kSize = 256 * 1024;
    auto used = [](auto run) {
        void* stack = std::aligned_alloc(4096, kSize);
        std::memset(stack, 0xA5, kSize);
        struct Call {
            static void* Run(void* argument) {
                (*static_cast<decltype(run)*>(argument))();
                return nullptr;
            }
        };
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stack, kSize);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, Call::Run, &run) == 0) pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        const unsigned char* bytes = static_cast<const unsigned char*>(stack);
        size_t untouched = 0;
        while (untouched < kSize && bytes[untouched] == 0xA5) ++untouched;
        std::free(stack);
        return kSize - untouched;
    };
    const size_t nothing = used([] {});
    const size_t with_body = used(body);
    return with_body > nothing ? with_body - nothing : 0;
}

// What the header promises a host: at most 16 KB of its stack, whatever the
// length, the long-window path and the direct sums it leaves blocks to
// included (a series on which the interval rarely decides).
TEST_P(KernelTest, UsesAtMostSixteenKilobytesOfStack) {
    for (int length : {14, 300, 1500, 5000, 300000}) {
        for (SeriesKind kind : {SeriesKind::kRandomWalk, SeriesKind::kWideMagnitude}) {
            const std::vector<float> input = MakeSeries(kind, length + 2000, 17);
            std::vector<float> output(input.size());
            const size_t bytes = StackBytesUsed([&] {
                hann::SmoothInDefaultMode(GetParam().function, input.data(), length, static_cast<int>(input.size()),
                                          output.data());
            });
            EXPECT_LE(bytes, 16u * 1024) << NameOf(kind) << " length " << length;
        }
    }
}
#endif

// Series for long windows, each hard for the interval in its own way.
enum class LongSeries {
    kPrices, kReturns, kWideRange, kSubnormal, kFewSpecials, kConstant, kImpulses, kAlternating,
};
constexpr LongSeries kLongSeries[] = {LongSeries::kPrices,      LongSeries::kReturns,  LongSeries::kWideRange,
                                      LongSeries::kSubnormal,   LongSeries::kFewSpecials, LongSeries::kConstant,
                                      LongSeries::kImpulses,    LongSeries::kAlternating};

std::vector<float> MakeLongSeries(LongSeries kind, int size, std::uint64_t seed) {
    std::vector<float> series = MakeSeries(SeriesKind::kRandomWalk, size, seed);
    Random random(seed + 1);
    switch (kind) {
        case LongSeries::kPrices: break;
        case LongSeries::kReturns:  // differences of prices: mixed signs around zero, many exact zeros
            for (size_t i = series.size(); i-- > 1;) series[i] -= series[i - 1];
            if (!series.empty()) series[0] = 0.0f;
            break;
        case LongSeries::kWideRange:  // 1e-30 ... 1e30, both signs, in every window
            for (float& value : series) {
                const double exponent = static_cast<double>(random.Below(61)) - 30.0;
                value = static_cast<float>((random.Below(2) ? -1.0 : 1.0) * std::pow(10.0, exponent) *
                                           (1.0 + random.Below(1000) / 1000.0));
            }
            break;
        case LongSeries::kSubnormal: series = MakeSeries(SeriesKind::kSubnormal, size, seed); break;
        case LongSeries::kFewSpecials:  // NaN and infinities in a few windows only
            if (size > 10) {
                series[static_cast<size_t>(size) / 3] = std::numeric_limits<float>::quiet_NaN();
                series[static_cast<size_t>(size) / 2] = std::numeric_limits<float>::infinity();
                series[static_cast<size_t>(size) * 5 / 6] = -std::numeric_limits<float>::infinity();
            }
            break;
        case LongSeries::kConstant:
            for (float& value : series) value = 100.37f;
            break;
        case LongSeries::kImpulses:  // zeros, and a spike now and then
            for (float& value : series) value = random.Below(500) == 0 ? 1e6f : 0.0f;
            break;
        case LongSeries::kAlternating:  // two neighbouring floats
            for (size_t i = 0; i < series.size(); ++i) series[i] = i % 2 ? std::nextafter(100.37f, 200.0f) : 100.37f;
            break;
    }
    return series;
}

// Around the lengths where whole degrees start to repeat (360 taps) and to
// come in pairs (720), where the table starts to choose the long-window
// path, and long windows, over 1, 2 and several of its blocks of outputs.
TEST_P(KernelTest, LongWindowsMatchTheScalarLoopOnHardSeries) {
    std::set<int> lengths = {359, 360, 361, 719, 720, 721, 1500, 2000, 5000};
    for (const hann::KernelInfo& kernel : hann::kKernels) {
        if (kernel.chosen_from_length > 1) {
            lengths.insert({kernel.chosen_from_length - 1, kernel.chosen_from_length, kernel.chosen_from_length + 1});
        }
    }
    int round = 0;
    for (int length : lengths) {
        const int block = hann::kLongWindowBlockOutputs;
        for (int outputs : {1, 2, 191, 192, 193, 385, 1500, block - 1, block, block + 1, 2 * block + 1}) {
            const LongSeries kind = kLongSeries[static_cast<size_t>(round++) % (sizeof kLongSeries / sizeof kLongSeries[0])];
            const int size = length + 1 + outputs;
            const std::vector<float> input = MakeLongSeries(kind, size, static_cast<std::uint64_t>(length) * 7 + outputs);
            ASSERT_EQ(FirstMismatch(Smoothed(input, length), Scalar(input, length)), -1)
                << "series " << static_cast<int>(kind) << " length " << length << " size " << size;
        }
    }
    // Every series at a long window over many blocks.
    for (LongSeries kind : kLongSeries) {
        const std::vector<float> input = MakeLongSeries(kind, 12000, 3);
        ASSERT_EQ(FirstMismatch(Smoothed(input, 3000), Scalar(input, 3000)), -1) << "series " << static_cast<int>(kind);
    }
}

// One output (L = size - 2), and windows of hundreds of thousands of taps.
TEST_P(KernelTest, VeryLongWindowsMatchTheScalarLoop) {
    struct Shape {
        int length, size;
    };
    for (const Shape shape : {Shape{3000, 3002}, Shape{250000, 250000 + 2}, Shape{300000, 300000 + 400}}) {
        for (LongSeries kind : {LongSeries::kPrices, LongSeries::kReturns}) {
            const std::vector<float> input = MakeLongSeries(kind, shape.size, 5);
            ASSERT_EQ(FirstMismatch(Smoothed(input, shape.length), Scalar(input, shape.length)), -1)
                << "series " << static_cast<int>(kind) << " length " << shape.length;
        }
    }
}

// Non-finite samples of several kinds: NaNs of other payloads and signs, a
// signalling NaN, infinities of both signs.
float NonFinite(int kind, int at) {
    const float inf = std::numeric_limits<float>::infinity();
    switch (kind % 6) {
        case 0: return FloatFromBits(0x7FC01234u);                      // one NaN
        case 1: return FloatFromBits(at % 2 ? 0xFFC00077u : 0x7FC00abcu);  // two NaNs, of both signs
        case 2: return inf;
        case 3: return -inf;
        case 4: return at % 2 ? inf : -inf;
        default: return FloatFromBits(0x7F800321u);                     // signalling, quieted by the sums
    }
}

// The kernel against the plain loop on `input`, in place or not, with a NaN's
// bits wherever the header defines them.
testing::AssertionResult SameAsTheScalarLoop(hann::Kernel kernel, const std::vector<float>& input, int length,
                                             bool in_place) {
    std::vector<float> actual = in_place ? input : std::vector<float>(input.size(), Untouched());
    const std::vector<float> expected = [&] {
        std::vector<float> scalar = in_place ? input : std::vector<float>(input.size(), Untouched());
        SmoothWith(hann::AccumulateScalar, input.data(), length, static_cast<int>(input.size()), scalar.data());
        return scalar;
    }();
    SmoothWith(kernel, in_place ? actual.data() : input.data(), length, static_cast<int>(input.size()), actual.data());
    const long i = FirstMismatchOfDefinedBits(input, length, actual, expected);
    if (i < 0) return testing::AssertionSuccess();
    char bits[64];
    std::snprintf(bits, sizeof bits, "%08x, not %08x", static_cast<unsigned>(BitsOf(actual[static_cast<size_t>(i)])),
                  static_cast<unsigned>(BitsOf(expected[static_cast<size_t>(i)])));
    return testing::AssertionFailure() << "output[" << i << "] is " << bits;
}

// Runs of non-finite samples that start and end at each place around the
// long-window path's edges: the first two blocks of its outputs (from the
// highest down) and its chunks of taps (from taps 1, 1 + C and 1 + 2C). Its
// outputs whose windows hold one come from counts, the rest from sums with
// those samples taken out; both must be the plain loop's, in place too.
TEST_P(KernelTest, RunsOfInfinitiesAndNansAroundBlockAndChunkEdgesMatchTheScalarLoop) {
    const int block = hann::kLongWindowBlockOutputs, chunk = hann::kLongWindowChunkTaps;
    const int length = 2 * chunk + 120;  // 3 taps of zero weight, 3 chunks of taps
    const int size = length + 1 + 2 * block + 60;
    std::set<int> places;
    for (int block_end : {size, size - block}) {
        for (int tap : {1, 1 + chunk, 1 + 2 * chunk}) {
            for (int past : {-1, 0, 1}) {
                const int at = block_end - 1 - tap + past;
                if (at >= 0 && at <= size - 3) places.insert(at);
            }
        }
    }
    const std::vector<float> prices = MakeSeries(SeriesKind::kRandomWalk, size, 41);
    int round = 0;
    for (int first : places) {
        for (int last : places) {
            if (last < first) continue;
            std::vector<float> input = prices;
            for (int at = first; at <= last; ++at) input[static_cast<size_t>(at)] = NonFinite(round, at);
            ASSERT_TRUE(SameAsTheScalarLoop(GetParam().function, input, length, round % 2 == 1))
                << "kind " << round % 6 << ", samples " << first << " to " << last;
            ++round;
        }
    }
}

// Where the interval rarely decides (returns, mixed signs) the path leaves
// blocks to the direct sums, which in place replace samples that the counts
// would read; and series that are mostly or wholly non-finite, whose blocks
// the counts decide alone. Infinities under the zero weights at 2000 taps
// (5 of them) too.
TEST_P(KernelTest, NonFiniteSamplesWhereTheIntervalFallsBackOrNothingIsFinite) {
    const int length = 2000;
    const int size = 12000;
    for (int kind = 0; kind < 6; ++kind) {
        std::vector<float> returns = MakeLongSeries(LongSeries::kReturns, size, static_cast<std::uint64_t>(kind));
        for (int at = 700 * kind + 50; at < size; at += 2300) returns[static_cast<size_t>(at)] = NonFinite(kind, at);
        for (bool in_place : {false, true}) {
            ASSERT_TRUE(SameAsTheScalarLoop(GetParam().function, returns, length, in_place)) << "returns, kind " << kind;
        }
        std::vector<float> mostly(static_cast<size_t>(size / 4), 1.5f);
        for (size_t at = 0; at < mostly.size(); ++at) {
            if (at % 7 != 3) mostly[at] = NonFinite(kind, static_cast<int>(at));
        }
        ASSERT_TRUE(SameAsTheScalarLoop(GetParam().function, mostly, length, kind % 2 == 0)) << "mostly non-finite, kind " << kind;
    }
}

// The products w * x exactly (Dekker's split; no fused multiply-add in this
// build) and their sum to twice the working precision (Ogita, Rump and
// Oishi's Dot2): far closer to the real sum than any gap tested here.
struct DoubleDouble {
    double high, low;
};
DoubleDouble TwoSum(double a, double b) {
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
DoubleDouble TwoProduct(double a, double b) {
    auto split = [](double v) {
        const double c = 134217729.0 * v;  // 2^27 + 1
        const double high = c - (c - v);
        return DoubleDouble{high, v - high};
    };
    const double p = a * b;
    const DoubleDouble x = split(a), y = split(b);
    return {p, x.low * y.low - (((p - x.high * y.high) - x.low * y.high) - x.high * y.low)};
}

// Output i's sums as the literal loop forms it and as the real sum, compared
// with W * midpoint: -1, 0 or 1 for the real sum below, at or above it.
struct Window {
    const std::vector<float>& input;
    int length, i;
    double Literal() const {
        hann::WindowDegrees degrees(length);
        double sum = 0.0;
        for (int k = 1; k <= length; ++k) sum += static_cast<double>(input[static_cast<size_t>(i - 1 - k)]) * hann::WeightOfDegree(degrees.Next());
        return sum;
    }
    int RealAgainst(double midpoint, double total) const {
        hann::WindowDegrees degrees(length);
        DoubleDouble sum{0.0, 0.0};
        const DoubleDouble target = TwoProduct(midpoint, total);
        auto add = [&sum](DoubleDouble term) {
            const DoubleDouble s = TwoSum(sum.high, term.high);
            sum = {s.high, s.low + sum.low + term.low};
        };
        for (int k = 1; k <= length; ++k) {
            add(TwoProduct(static_cast<double>(input[static_cast<size_t>(i - 1 - k)]), hann::WeightOfDegree(degrees.Next())));
        }
        add({-target.high, -target.low});
        const double difference = sum.high + sum.low;
        return difference > 0 ? 1 : difference < 0 ? -1 : 0;
    }
};

// Windows whose literal quotient sits within a few units of the last place
// of double from a float midpoint, on the other side of it from the real
// quotient: built by setting one sample of the heaviest weight so that the
// quotient nears a midpoint, then stepping a small sample of a light weight
// float by float. Every kernel must give the literal sum's float, never the
// real sum's.
TEST_P(KernelTest, LiteralAndRealSumsOnEitherSideOfAFloatMidpoint) {
    for (int length : {1000, 2000, 5000}) {
        const int outputs = 700;
        const int size = length + 1 + outputs;
        double total = 0.0;
        hann::WindowDegrees degrees(length);
        for (int k = 1; k <= length; ++k) total += hann::WeightOfDegree(degrees.Next());
        const int heavy_tap = (180 * (length + 1) + 359) / 360;  // the first tap of 180 degrees: weight 2
        const int light_tap = (10 * (length + 1) + 359) / 360;   // of 10 degrees
        for (int from_end : {50, 250, 450, 650}) {  // in different blocks of outputs, of 192 and of 320
            std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, size, static_cast<std::uint64_t>(length + from_end));
            const int i = size - 1 - from_end;
            const Window window{input, length, i};
            float& heavy = input[static_cast<size_t>(i - 1 - heavy_tap)];
            float& light = input[static_cast<size_t>(i - 1 - light_tap)];
            light = 0.0f;
            const float lower = static_cast<float>(window.Literal() / total);
            const double midpoint = (static_cast<double>(lower) + std::nextafter(lower, 1e30f)) / 2;
            heavy = static_cast<float>(heavy + (midpoint * total - window.Literal()) / 2.0);
            const float base = static_cast<float>((midpoint * total - window.Literal()) / hann::WeightOfDegree(10));
            bool found = false;
            for (int step = 0; step < 2000 && !found && base != 0.0f; ++step) {
                const int offset = (step + 1) / 2 * (step % 2 ? 1 : -1);
                light = FloatFromBits(static_cast<std::uint32_t>(static_cast<std::int64_t>(BitsOf(base)) + offset));
                const double literal = window.Literal() / total;
                const int side = window.RealAgainst(midpoint, total);
                const float real_float = side > 0 ? std::nextafter(lower, 1e30f) : lower;
                const double gap = std::fabs(literal - midpoint) / (std::nextafter(midpoint, 1e300) - midpoint);
                found = side != 0 && static_cast<float>(literal) != real_float && gap <= 8;
            }
            ASSERT_TRUE(found) << "no such window built at length " << length << ", output " << i;
            ASSERT_EQ(FirstMismatch(Smoothed(input, length), Scalar(input, length)), -1)
                << "length " << length << ", output " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forced, KernelTest, ::testing::ValuesIn(hann::kKernels),
                         [](const ::testing::TestParamInfo<hann::KernelInfo>& kernel) {
                             return std::string(kernel.param.name);
                         });

// KernelFor takes the table's first kernel that the processor runs, as a call
// of that size sees it (ProcessorForCall), and that is chosen for the length.
TEST(KernelChoice, FollowsTheTable) {
    for (int length : {1, 4, 14, 24, 25, 50, 60, 61, 300, hann::kLongWindowFrom - 1, hann::kLongWindowFrom,
                       hann::kAvx2LongWindowFrom - 1, hann::kAvx2LongWindowFrom, hann::kAvx512LongWindowFrom - 1,
                       hann::kAvx512LongWindowFrom, 5000}) {
        for (int size : {length + 2, 1000, 100000}) {
            const hann::Processor processor =
                hann::ProcessorForCall(static_cast<std::int64_t>(length) * (size - length - 1));
            const hann::Kernel expected = hann::KernelOn(processor, length);
            EXPECT_EQ(hann::KernelFor(length, size), expected) << "length " << length << " size " << size;
        }
    }
#if defined(HANN_HAVE_X86_KERNELS)
    // And what that gives on this processor, as the system records it.
    const hann::Processor processor = hann::ThisProcessor();
    if (processor.avx512) {
        EXPECT_EQ(hann::KernelFor(9, 100000), hann::AccumulateAvx512Short);
        EXPECT_EQ(hann::KernelFor(200, 100000), hann::AccumulateAvx512);
        EXPECT_EQ(hann::KernelFor(5000, 100000), hann::AccumulateAvx512LongWindow);
    } else if (processor.avx2) {
        EXPECT_EQ(hann::KernelFor(14, 100000), hann::AccumulateAvx2Short);
        EXPECT_EQ(hann::KernelFor(64, 100000), hann::AccumulateAvx2);
    } else {
        EXPECT_EQ(hann::KernelFor(14, 1000), hann::AccumulateSse2);
    }
#endif
}

#if defined(HANN_HAVE_X86_KERNELS)
// Where the system records a feature as absent, the choice takes the
// narrower kernels: ctest runs this under GLIBC_TUNABLES=glibc.cpu.hwcaps=
// -AVX512F, and -AVX512F,-AVX2, with HANN_TEST_WIDEST naming what is left
// (tests/library/CMakeLists.txt; the host tests beside it check the bits).
TEST(KernelChoice, TakesTheNarrowerKernelsWhereTheSystemMasksFeatures) {
    const char* widest = std::getenv("HANN_TEST_WIDEST");
    if (!widest) GTEST_SKIP() << "run with HANN_TEST_WIDEST and GLIBC_TUNABLES by ctest";
    const hann::Processor processor = hann::ThisProcessor();
    EXPECT_FALSE(processor.avx512);
    if (std::string(widest) == "avx2") {
        ASSERT_TRUE(processor.avx2);
        EXPECT_EQ(hann::KernelFor(4, 100000), hann::AccumulateAvx2Short);
        EXPECT_EQ(hann::KernelFor(200, 100000), hann::AccumulateAvx2);
        EXPECT_EQ(hann::KernelFor(5000, 100000), hann::AccumulateAvx2LongWindow);
    } else {
        EXPECT_FALSE(processor.avx2);
        EXPECT_EQ(hann::KernelFor(4, 100000), hann::AccumulateSse2);
        EXPECT_EQ(hann::KernelFor(200, 100000), hann::AccumulateSse2);
        EXPECT_EQ(hann::KernelFor(5000, 100000), hann::AccumulateLongWindow);
    }
}
#endif

#if defined(HANN_HAVE_X86_KERNELS)
// The system's record (glibc's on Linux, the shared user data page on
// Windows and under Wine) says what the processor says; on this build's
// systems there is one. Wine records AVX2 but not AVX512F, so on Windows a
// recorded AVX512F need only be the processor's.
TEST(KernelChoice, TheSystemsRecordIsTheProcessorsAnswer) {
    const hann::SystemRecord record = hann::RecordedFeatures();
#if defined(_WIN32) || defined(__GLIBC__)
    ASSERT_TRUE(record.recorded);
#endif
#if !defined(_WIN32)
    // Unless GLIBC_TUNABLES masked a feature (glibc.cpu.hwcaps=-AVX512F,...),
    // which the library's own tests do to take the narrower kernels.
    if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "GLIBC_TUNABLES may mask features";
#endif
    const hann::Processor cpuid = CpuidSays();
    if (record.recorded) {
        EXPECT_EQ(record.processor.avx2, cpuid.avx2);
#if defined(_WIN32)
        EXPECT_TRUE(!record.processor.avx512 || cpuid.avx512);
#else
        EXPECT_EQ(record.processor.avx512, cpuid.avx512);
#endif
    }
    EXPECT_EQ(hann::ThisProcessor().avx2, record.recorded ? record.processor.avx2 : cpuid.avx2);
}
#endif

#if defined(HANN_SHAPES_OF_X86_32)
// This program is the x86-64 build of 32-bit x86's shapes: its table and
// blocks must be those of the 32-bit DLL, or it tests nothing new.
TEST(RegisterShapes, AreThoseOf32BitX86) {
    using hann::KernelNamed;
    EXPECT_EQ(KernelNamed("sse2").block_outputs, 12);
    EXPECT_EQ(KernelNamed("avx2").block_outputs, 24);
    EXPECT_EQ(KernelNamed("avx2_short").chosen_up_to_length, 20);
    EXPECT_EQ(KernelNamed("avx512_short").chosen_up_to_length, 20);
}
#endif

}  // namespace
}  // namespace hann_test
