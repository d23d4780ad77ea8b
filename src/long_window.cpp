// Long windows without summing every tap, with the same bits as the literal
// sums.
//
// Degrees are whole numbers, so the taps of a window come in at most 360 runs
// of equal weight, and sum_k w(k) x(k) = sum_d w_d R_d, where R_d is the sum
// of the samples under run d. For a block of outputs the run sums come from
// prefix sums of the samples, and by parts each run edge costs an output one
// multiply-add: about 360 instead of `length`. That estimate is not the
// literal sum, whose roundings differ; but the output is a float, and an
// interval that surely holds the literal sum almost always maps to a single
// float, which is then the output. The rest take the literal sum. The proof
// is at Decide.
//
// Prefix sums over a window of 100,000 samples would not fit the call's stack,
// so the taps are taken in chunks of at most kChunkTaps: each chunk has its
// own prefix sums, from zero, over just the samples its taps reach for the
// block's outputs; where a run crosses a chunk's edge it is split in two
// terms of the same weight. The prefix sums are recomputed for every chunk of
// every block, so they never drift further than one chunk's samples; they
// are exact where the samples' grid and size allow, and elsewhere their
// rounding errors are found exactly (TwoSum) and enter the bound.
//
// The same source is compiled three times: plainly, for every target, and on
// x86 with AVX2 as long_window_avx2.cpp, which defines HANN_LONG_WINDOW_AVX2,
// and with AVX-512F as long_window_avx512.cpp (HANN_LONG_WINDOW_AVX512).
// Each copy keeps its functions in its own namespace and calls no inline
// function of another file, so that no wider code can be linked into a
// narrower copy.
#include "smooth.h"
#include "register_shapes.h"
#include "window.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(HANN_LONG_WINDOW_AVX512)
#define HANN_LONG_WINDOW_NAMESPACE long_window_avx512
#define HANN_LONG_WINDOW_KERNEL AccumulateAvx512LongWindow
#define HANN_LONG_WINDOW_SMOOTH SmoothAvx512LongWindow
#define HANN_LONG_WINDOW_FROM kAvx512LongWindowFrom
#elif defined(HANN_LONG_WINDOW_AVX2)
#define HANN_LONG_WINDOW_NAMESPACE long_window_avx2
#define HANN_LONG_WINDOW_KERNEL AccumulateAvx2LongWindow
#define HANN_LONG_WINDOW_SMOOTH SmoothAvx2LongWindow
#define HANN_LONG_WINDOW_FROM kAvx2LongWindowFrom
#else
#define HANN_LONG_WINDOW_NAMESPACE long_window
#define HANN_LONG_WINDOW_KERNEL AccumulateLongWindow
#define HANN_LONG_WINDOW_SMOOTH SmoothLongWindow
#define HANN_LONG_WINDOW_FROM kLongWindowFrom
#endif

namespace hann {
namespace HANN_LONG_WINDOW_NAMESPACE {
namespace {

// Outputs per block, the prefix sums' room, and so the taps of a chunk: its
// prefix sums have outputs + taps entries. Every block forms the prefix sums
// of its chunks again, about length (1/outputs + 1/taps) samples an output,
// so the two are as large as the stack allows: with the block's sums, the
// chunk's terms and the counted outputs, Decide's frame is 13.4 KB, about as
// much as the direct sums' (smooth.h), and never held at the same time as
// theirs. (192 outputs and 512 taps cost 1.15x to 1.45x as much from 2,000
// taps on: hann_ab, AVX-512, docs/speed.md.)
constexpr int kBlockOutputs = kLongWindowBlockOutputs;
constexpr int kChunkTaps = kLongWindowChunkTaps;
constexpr int kPrefixRoom = kBlockOutputs + kChunkTaps;
// Outputs whose sums stay in registers while the terms are added: four
// registers of them in each of two sets (eight with AVX-512's thirty-two
// registers; two on 32-bit x86, which has eight).
#if defined(__AVX512F__)
constexpr int kLanes = 8;
#elif defined(__AVX2__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
#if HANN_X86_32_SHAPES
constexpr int kGroup = 2 * kLanes;
#elif defined(__AVX512F__)
constexpr int kGroup = 8 * kLanes;
#else
constexpr int kGroup = 4 * kLanes;
#endif
static_assert(kBlockOutputs % kGroup == 0, "blocks are whole groups");
// kLanes doubles, loaded and stored at any double's address (GCC's and
// Clang's vector extension: element by element, each operation rounded as
// the scalar one is).
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double)), may_alias));
// A chunk has at most a term per degree and one more where a run is split.
constexpr int kMostTerms = 361;
// What a literal sum costs, in outputs of the direct sums: about one cycle a
// tap (four chains of scalar multiply-adds), where the AVX2 kernel does about
// seven taps a cycle, and the AVX-512 one about twice that.
#if defined(__AVX512F__)
constexpr int kLiteralCost = 14;
#else
constexpr int kLiteralCost = 7;
#endif
// The most blocks left to the direct sums before the interval is tried again.
constexpr std::int64_t kMostDirectBlocks = 63;

// The runs of equal degree, one after another: run d holds the taps k with
// floor(360 k / (length + 1)) = d, which are [ceil(d n / 360), ceil((d + 1) n / 360))
// for n = length + 1 (taps start at 1). The ceilings come from a quotient and
// remainder of (d + 1) n by 360 stepped without a division; all of it fits 32
// bits, since n <= 2^31 and the quotient stays at most n.
// WeightOfDegree, here, so that this copy calls no inline function of another file.
inline __attribute__((always_inline)) double Weight(int degree) { return 1.0 - kCosineOfDegree[degree]; }

class DegreeRuns {
public:
    explicit DegreeRuns(int length)
        : step_quotient_(static_cast<std::uint32_t>(static_cast<std::int64_t>(length) + 1) / 360),
          step_remainder_(static_cast<std::uint32_t>(static_cast<std::int64_t>(length) + 1) % 360),
          quotient_(step_quotient_),
          remainder_(step_remainder_) {
        end_ = quotient_ + (remainder_ != 0);
    }

    int degree() const { return degree_; }
    std::uint32_t start() const { return start_; }  // first tap
    std::uint32_t end() const { return end_; }      // one past the last tap
    bool last() const { return degree_ == 359; }

    void Next() {
        ++degree_;
        start_ = end_;
        quotient_ += step_quotient_;
        remainder_ += step_remainder_;
        if (remainder_ >= 360) {
            remainder_ -= 360;
            ++quotient_;
        }
        end_ = quotient_ + (remainder_ != 0);
    }

private:
    std::uint32_t step_quotient_, step_remainder_, quotient_, remainder_;
    int degree_ = 0;
    std::uint32_t start_ = 1, end_ = 1;
};

struct LongCall {
    const float* input;
    int length;
    double total;  // W, summed in tap order as the direct sums sum it
    // A block whose literal sums this many outputs need is left to the
    // direct sums instead.
    int most_literal;
};

// Whether any of these samples is infinite or NaN. Integer work, which the
// compiler vectorises, in pieces so that a NaN early ends it early.
bool AnyNonFinite(const float* samples, std::int64_t count) {
    for (std::int64_t from = 0; from < count; from += 4096) {
        const std::int64_t end = count - from < 4096 ? count : from + 4096;
        std::uint32_t any = 0;
        for (std::int64_t m = from; m < end; ++m) {
            std::uint32_t bits;
            std::memcpy(&bits, samples + m, sizeof bits);
            any |= (bits & 0x7F800000u) == 0x7F800000u;
        }
        if (any) return true;
    }
    return false;
}

// Where a series holds infinities or NaNs: which outputs' windows hold one,
// and what each such output is, from counts of those samples by kind, slid
// from the highest output down, so that each output costs the same few steps
// whatever the length. Tap k of output i is input[i - 1 - k]; the taps
// 1 ... zero_taps (degree 0) weigh exactly zero, every other tap more.
//
// The literal sum of such a window is NaN or an infinity, whatever its finite
// samples (no finite sum reaches the range of double's infinities):
// - with no NaN sample, and no infinity under a zero weight nor infinities of
//   both signs under nonzero ones: the infinity, and the output that
//   infinity, since W is finite and positive;
// - with no NaN sample but an infinity under a zero weight (infinity times
//   zero) or infinities of both signs (their sum): the NaN the processor
//   makes, which is then the only NaN the sum meets; made here by the same
//   arithmetic;
// - with NaN samples that are all the same NaN once quieted, and neither of
//   the makings above: that NaN, quieted, which is then the only NaN the sum
//   meets; formed by a product and the quotient, as the sum forms it;
// - else the sum meets two different NaNs and may return either (include/hann.h
//   leaves which to the processor).
// So the oldest NaN sample of a window, quieted, is the output wherever the
// window holds a NaN: the one where its NaNs are all the same, and one that
// the sum meets where they differ or it makes another.
class NonFiniteWindows {
public:
    NonFiniteWindows(const float* input, int length, double total, std::int64_t top_output)
        : input_(input),
          length_(length),
          zero_taps_(static_cast<std::int64_t>(DegreeRuns(length).end()) - 1),
          total_(total),
          output_(top_output) {
        // The processor's own NaN, from infinity times a zero weight; through a
        // volatile, so that no compiler forms it at compile time.
        volatile double zero_weight = Weight(0);
        made_nan_ = static_cast<float>((kInfinity * zero_weight) / total_);
        for (std::int64_t at = top_output - 2; at >= top_output - 1 - length; --at) {
            AddOldest(at, at >= top_output - 1 - zero_taps_);
        }
    }

    // Moves to output i, at or below the last one asked for: false where its
    // window is finite, else true with the output in *value.
    bool At(std::int64_t i, float* value) {
        while (output_ > i) Step();
        if (nans_ + zero_weight_infinities_ + positive_infinities_ + negative_infinities_ == 0) return false;
        const bool makes_nan = zero_weight_infinities_ > 0 || (positive_infinities_ > 0 && negative_infinities_ > 0);
        if (nans_ > 0) {
            *value = static_cast<float>((static_cast<double>(oldest_nan_) * Weight(180)) / total_);
        } else if (makes_nan) {
            *value = made_nan_;
        } else {
            *value = positive_infinities_ > 0 ? kInfinityFloat : -kInfinityFloat;
        }
        return true;
    }

private:
    static constexpr double kInfinity = __builtin_inf();
    static constexpr float kInfinityFloat = __builtin_inff();

    std::uint32_t BitsAt(std::int64_t at) const {
        std::uint32_t bits;
        std::memcpy(&bits, input_ + at, sizeof bits);
        return bits;
    }
    static bool IsNonFinite(std::uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u; }
    static bool IsNan(std::uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

    void AddOldest(std::int64_t at, bool under_zero_weight) {
        const std::uint32_t bits = BitsAt(at);
        if (!IsNonFinite(bits)) return;
        if (IsNan(bits)) {
            ++nans_;
            // Samples enter oldest last, so while any NaN is in the window
            // the last one entered is the window's oldest.
            std::memcpy(&oldest_nan_, &bits, sizeof bits);
        } else if (under_zero_weight) {
            ++zero_weight_infinities_;
        } else {
            ++(bits >> 31 ? negative_infinities_ : positive_infinities_);
        }
    }

    void Remove(std::int64_t at, bool under_zero_weight) {
        const std::uint32_t bits = BitsAt(at);
        if (!IsNonFinite(bits)) return;
        if (IsNan(bits)) {
            --nans_;
        } else if (under_zero_weight) {
            --zero_weight_infinities_;
        } else {
            --(bits >> 31 ? negative_infinities_ : positive_infinities_);
        }
    }

    // From output i to i - 1: input[i - 2] leaves (its newest tap), tap
    // zero_taps + 1's sample comes under a zero weight, and input[i - 2 - length] enters.
    void Step() {
        const std::int64_t i = output_;
        Remove(i - 2, zero_taps_ > 0);
        if (zero_taps_ > 0) {
            const std::uint32_t bits = BitsAt(i - 2 - zero_taps_);
            if (IsNonFinite(bits) && !IsNan(bits)) {
                --(bits >> 31 ? negative_infinities_ : positive_infinities_);
                ++zero_weight_infinities_;
            }
        }
        AddOldest(i - 2 - length_, false);
        output_ = i - 1;
    }

    const float* input_;
    std::int64_t length_, zero_taps_;
    double total_;
    std::int64_t output_;
    float made_nan_ = 0.0f;
    // The window's samples by kind: NaNs, infinities under a zero weight, and
    // under nonzero weights, by sign.
    int nans_ = 0, zero_weight_infinities_ = 0, positive_infinities_ = 0, negative_infinities_ = 0;
    float oldest_nan_ = 0.0f;  // the NaN sample entered last
};

// The literal sums of outputs i = begin + j for the `count` offsets j in
// `which`, four at a time so that four chains of dependent adds overlap:
// each sum adds its rounded products in increasing tap order from 0, exactly
// as the direct kernels do, and is divided by the same W.
__attribute__((noinline)) void LiteralOutputs(const LongCall& call, std::int64_t begin, const int* which, int count, float* results) {
    for (int at = 0; at < count; at += 4) {
        const int lanes = count - at < 4 ? count - at : 4;
        const float* newest[4];
        for (int lane = 0; lane < 4; ++lane) {
            // Tap k of output i is input[i - 1 - k]; unused lanes repeat the first.
            newest[lane] = call.input + (begin + which[at + (lane < lanes ? lane : 0)] - 1);
        }
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        for (DegreeRuns runs(call.length);; runs.Next()) {
            const double weight = Weight(runs.degree());
            for (std::uint32_t k = runs.start(); k < runs.end(); ++k) {
                for (int lane = 0; lane < 4; ++lane) {
                    sums[lane] += static_cast<double>(newest[lane][-static_cast<std::int64_t>(k)]) * weight;
                }
            }
            if (runs.last()) break;
        }
        for (int lane = 0; lane < lanes; ++lane) results[at + lane] = static_cast<float>(sums[lane] / call.total);
    }
}

// The bits of a float, so that -0 and +0 differ and a NaN equals nothing.
std::uint32_t BitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A sample as the long-window sums take it: as it is, or, kMasked, with an
// infinity or NaN taken as 0 (a chunk that holds one; see NonFiniteWindows).
template <bool kMasked>
inline __attribute__((always_inline)) std::int32_t MagnitudeBits(const float* at) {
    std::int32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    const std::int32_t magnitude = bits & 0x7FFFFFFF;
    return kMasked && magnitude >= 0x7F800000 ? 0 : magnitude;
}
template <bool kMasked>
inline __attribute__((always_inline)) double Sample(const float* at) {
    return kMasked && MagnitudeBits<false>(at) >= 0x7F800000 ? 0.0 : static_cast<double>(*at);
}

// Whether every sum of consecutive ones of these samples is exact in double,
// in any order: each is a multiple of the finest grid 2^g of the nonzero
// samples (a float of biased exponent E is a multiple of 2^(max(E, 1) - 150))
// and at most `count` times the largest magnitude, so it is exact when that
// is at most 2^(53 + g). Never for an infinite or NaN sample. Integer work,
// which the compiler vectorises.
// `most` is set to count times the largest magnitude (infinite or NaN where
// a sample is), a bound on every such sum.
template <bool kMasked>
bool SumsAreExact(const float* samples, int count, double* most) {
    std::int32_t largest = 0, finest = 255;
    for (int m = 0; m < count; ++m) {
        const std::int32_t magnitude = MagnitudeBits<kMasked>(samples + m);
        largest = magnitude > largest ? magnitude : largest;
        // max(E, 1), or 255 for a zero, which lies on every grid (selects, not
        // a multiplication, which costs more in vectors)
        const std::int32_t grid = magnitude == 0 ? 255 : magnitude < 0x00800000 ? 1 : magnitude >> 23;
        finest = grid < finest ? grid : finest;
    }
    float top;
    std::memcpy(&top, &largest, sizeof top);
    *most = static_cast<double>(count) * static_cast<double>(top);  // exact
    if (largest >= 0x7F800000) return false;
    // 2^(53 + finest - 150), from its bits: a biased exponent of 927 to 1181.
    const std::uint64_t limit_bits = static_cast<std::uint64_t>(finest + 926) << 52;
    double limit;
    std::memcpy(&limit, &limit_bits, sizeof limit);
    return *most <= limit;
}

// kLanes floats, loaded at any float's address.
typedef float FloatLanes __attribute__((vector_size(kLanes * sizeof(float)), aligned(sizeof(float)), may_alias));
// The bits of Lanes, and those that |x| keeps.
typedef std::uint64_t BitLanes __attribute__((vector_size(kLanes * sizeof(double)), may_alias));
constexpr BitLanes kMagnitudeBits = BitLanes{} + 0x7FFFFFFFFFFFFFFFull;

// Lane l of the result is v[0] + ... + v[l]: each lane adds the lanes 1, 2,
// 4 ... below it, in log2(kLanes) steps.
inline __attribute__((always_inline)) Lanes SumsUpTheLanes(Lanes v) {
    const Lanes zero = Lanes{};
#if defined(__AVX512F__)
    v += __builtin_shufflevector(zero, v, 0, 8, 9, 10, 11, 12, 13, 14);
    v += __builtin_shufflevector(zero, v, 0, 1, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(zero, v, 0, 1, 2, 3, 8, 9, 10, 11);
#elif defined(__AVX2__)
    v += __builtin_shufflevector(zero, v, 0, 4, 5, 6);
    v += __builtin_shufflevector(zero, v, 0, 1, 4, 5);
#else
    v += __builtin_shufflevector(zero, v, 0, 2);
#endif
    return v;
}

// Every lane of the result is v's last.
inline __attribute__((always_inline)) Lanes LastLane(Lanes v) {
#if defined(__AVX512F__)
    return __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
#elif defined(__AVX2__)
    return __builtin_shufflevector(v, v, 3, 3, 3, 3);
#else
    return __builtin_shufflevector(v, v, 1, 1);
#endif
}

// prefix[m] = samples[0] + ... + samples[m - 1] where SumsAreExact, so in any
// order: four chains over four parts, each a vector of kLanes samples at a
// time, summed up its lanes and offset by the last lane before it; then each
// part offset by the sum of those before it.
template <bool kMasked>
void ExactPrefixSums(const float* samples, int count, double* prefix) {
    if (!kMasked) {
        static_assert(kLanes == 8 || kLanes == 4 || kLanes == 2, "lanes of 2, 4 or 8");
        constexpr int kParts = 4;
        const int part = count / (kParts * kLanes) * kLanes;
        Lanes carry[kParts] = {};
        prefix[0] = 0.0;
        for (int t = 0; t < part; t += kLanes) {
            for (int p = 0; p < kParts; ++p) {
                const int m = p * part + t;
                const Lanes sums =
                    SumsUpTheLanes(__builtin_convertvector(*reinterpret_cast<const FloatLanes*>(samples + m), Lanes)) +
                    carry[p];
                *reinterpret_cast<Lanes*>(prefix + m + 1) = sums;
                carry[p] = LastLane(sums);
            }
        }
        // The rest, after the last part.
        double running = carry[kParts - 1][0];
        for (int m = kParts * part; m < count; ++m) {
            running += static_cast<double>(samples[m]);
            prefix[m + 1] = running;
        }
        for (int p = 1; p < kParts; ++p) {
            const double before = prefix[p * part];
            const int end = p == kParts - 1 ? count : (p + 1) * part;
            for (int m = p * part + 1; m <= end; ++m) prefix[m] += before;
        }
        return;
    }
    // Four chains over four quarters, each then offset by the sum before it.
    const int quarter = count / 4;
    double run[4] = {0.0, 0.0, 0.0, 0.0};
    prefix[0] = 0.0;
    for (int t = 0; t < quarter; ++t) {
        for (int part = 0; part < 4; ++part) {
            run[part] += Sample<kMasked>(samples + part * quarter + t);
            prefix[part * quarter + t + 1] = run[part];
        }
    }
    for (int m = 4 * quarter; m < count; ++m) {
        run[3] += Sample<kMasked>(samples + m);
        prefix[m + 1] = run[3];
    }
    for (int part = 1; part < 4; ++part) {
        const double before = prefix[part * quarter];
        const int end = part == 3 ? count : (part + 1) * quarter;
        for (int m = part * quarter + 1; m <= end; ++m) prefix[m] += before;
    }
}

// The prefix sums in order, each rounded, and the sum of the magnitudes of
// their rounding errors, each found exactly by TwoSum (Knuth; exact in
// rounding to nearest without overflow). Inlined, as are the other
// functions here that return a double, which 32-bit x86 would return on the
// x87 stack.
template <bool kMasked>
inline __attribute__((always_inline)) double PrefixSumsWithErrors(const float* samples, int count, double* prefix) {
    double running = 0.0, errors = 0.0;
    prefix[0] = 0.0;
    for (int m = 0; m < count; ++m) {
        const double sample = Sample<kMasked>(samples + m);
        const double sum = running + sample;
        const double sample_part = sum - running;
        errors += __builtin_fabs((running - (sum - sample_part)) + (sample - sample_part));
        running = sum;
        prefix[m + 1] = sum;
    }
    return errors;
}

// The sum of |samples|, in eight chains (kMasked), or in two vectors of
// kLanes chains.
template <bool kMasked>
inline __attribute__((always_inline)) double MagnitudeSum(const float* samples, int count) {
    if (!kMasked) {
        Lanes sums[2] = {};
        int m = 0;
        for (; m + 2 * kLanes <= count; m += 2 * kLanes) {
            for (int v = 0; v < 2; ++v) {
                const Lanes x = __builtin_convertvector(*reinterpret_cast<const FloatLanes*>(samples + m + v * kLanes), Lanes);
                sums[v] += (Lanes)((BitLanes)x & kMagnitudeBits);  // |x|
            }
        }
        double sum = 0.0;
        for (; m < count; ++m) sum += __builtin_fabs(static_cast<double>(samples[m]));
        const Lanes both = sums[0] + sums[1];
        for (int lane = 0; lane < kLanes; ++lane) sum += both[lane];
        return sum;
    }
    double lanes[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int m = 0;
    for (; m + 8 <= count; m += 8) {
        for (int lane = 0; lane < 8; ++lane) lanes[lane] += __builtin_fabs(Sample<kMasked>(samples + m + lane));
    }
    for (; m < count; ++m) lanes[0] += __builtin_fabs(Sample<kMasked>(samples + m));
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// A chunk's prefix sums into prefix[], T_c into *chunk_magnitudes, its part
// of A (the samples from counted_from on) added to *magnitudes, and e raised
// to its errors where they are larger; with its infinities and NaNs taken as
// zeros where `mask` (which costs more, so only a chunk that holds one).
template <bool kMasked>
inline __attribute__((always_inline)) void ChunkSumsOf(const float* oldest, int samples, int counted_from,
                                                       double* prefix, bool exact, double* magnitudes,
                                                       double* prefix_error) {
    if (exact) {
        ExactPrefixSums<kMasked>(oldest, samples, prefix);
    } else {
        const double errors = PrefixSumsWithErrors<kMasked>(oldest, samples, prefix);
        if (!(errors <= *prefix_error)) *prefix_error = errors;  // NaN stays
    }
    *magnitudes += MagnitudeSum<kMasked>(oldest + counted_from, samples - counted_from);
}
inline __attribute__((always_inline)) void ChunkSums(const float* oldest, int samples, int counted_from, bool mask,
                                                     double* prefix, double* chunk_magnitudes, double* magnitudes,
                                                     double* prefix_error) {
    const bool exact = SumsAreExact<false>(oldest, samples, chunk_magnitudes);
    if (mask && !(*chunk_magnitudes <= DBL_MAX)) {
        ChunkSumsOf<true>(oldest, samples, counted_from, prefix, SumsAreExact<true>(oldest, samples, chunk_magnitudes),
                          magnitudes, prefix_error);
    } else {
        ChunkSumsOf<false>(oldest, samples, counted_from, prefix, exact, magnitudes, prefix_error);
    }
}

// The terms of a chunk by parts: sum_t w_t (P[j + edge[t]] - P[j + edge[t + 1]])
// = sum over the edges t = 0 ... terms of c_t P[j + edge[t]], with
// c_t = w_t - w_(t-1) (w_(-1) = w_terms = 0), rounded: one multiply-add per
// edge instead of a subtraction too. Added to sums[j], from 0 unless
// `started`, for j up to `outputs` rounded up to kGroup, each group's sums
// in registers over all the edges, in two sets (even and odd edges) so that
// the adds need not wait on each other. Returns sum_t |c_t|, as rounded.
double AddTerms(const double* prefix, const std::uint16_t* edge, const std::uint16_t* degree_of_term, int terms,
                int outputs, bool started, double* sums) {
    constexpr int kRegisters = kGroup / kLanes;
    for (int group = 0; group < outputs; group += kGroup) {
        Lanes even[kRegisters], odd[kRegisters];
        const double* const at = prefix + group;
        for (int r = 0; r < kRegisters; ++r) {
            even[r] = started ? *reinterpret_cast<const Lanes*>(sums + group + kLanes * r) : Lanes{};
            odd[r] = Lanes{};
        }
        double previous = 0.0;
        auto add = [&](Lanes* sum, int t) {
            const double weight = t < terms ? Weight(degree_of_term[t]) : 0.0;
            const double coefficient = weight - previous;
            previous = weight;
            const double* const newer = at + edge[t];
            for (int r = 0; r < kRegisters; ++r) {
                sum[r] += coefficient * *reinterpret_cast<const Lanes*>(newer + kLanes * r);
            }
        };
        int t = 0;
        for (; t + 1 <= terms; t += 2) {
            add(even, t);
            add(odd, t + 1);
        }
        if (t == terms) add(even, t);
        for (int r = 0; r < kRegisters; ++r) *reinterpret_cast<Lanes*>(sums + group + kLanes * r) = even[r] + odd[r];
    }
    // The same coefficients' magnitudes, once.
    double magnitudes = 0.0, previous = 0.0;
    for (int t = 0; t <= terms; ++t) {
        const double weight = t < terms ? Weight(degree_of_term[t]) : 0.0;
        magnitudes += __builtin_fabs(weight - previous);
        previous = weight;
    }
    return magnitudes;
}

// Outputs [begin, begin + outputs) into output[begin...], or false, with
// nothing written, when more than call.most_literal of them would need the
// literal sum. Reads every sample the block needs before writing any output,
// so an in-place call is safe. Out of line, so that its area is not on the
// stack while the direct sums have theirs.
//
// The proof. Let u = 2^-53, gamma_n = n u / (1 - n u), and fl() a rounding to
// nearest; nothing here leaves the normal range of double for finite samples
// (see Divisor in kernels.h: nonzero products and sums are at least 2^-215 in
// magnitude, and every sum stays below 2^31 * 2 * 2^128), so each operation
// is exact to a factor (1 + delta), |delta| <= u. The weights are in [0, 2].
// Every window has a tap of nonzero weight (d(L) >= 180), so every block has
// a term.
//
// 1. The literal sum. S_lit adds the L rounded products fl(w(k) x(k)) in tap
//    order, so (Higham, Accuracy and Stability of Numerical Algorithms, 2nd
//    ed., (3.4) and Lemma 3.1) |S_lit - S| <= gamma_L sum_k |w(k) x(k)|, where
//    S = sum_k w(k) x(k) exactly. With A the sum of |x| over every sample that
//    the block's windows reach, sum_k |w(k) x(k)| <= 2 A.
//
// 2. The estimate. A chunk's prefix sums P^_m are either exact (SumsAreExact)
//    or each rounding's error is found exactly by TwoSum, so that the true
//    prefix P_m = P^_m + the sum of the errors so far; either way
//    |P^_m - P_m| <= e, with e the largest sum of |error| over the block's
//    chunks (0 for exact ones), and |P_m| <= T_c, the number of the chunk's
//    samples times their largest magnitude. The chunk's terms, the taps of one degree each, of
//    weights w_t and edges p_0, ..., p_n in its prefix sums, sum to
//    sum_t w_t (P_(p_t) - P_(p_(t+1))) = sum_t c_t P_(p_t), c_t = w_t - w_(t-1),
//    w_(-1) = w_n = 0 (by parts). The computed c^_t = fl(c_t) has |c^_t - c_t|
//    <= u |c_t| <= u |c^_t| / (1 - u). With N the edges of all the block's
//    chunks, K = sum |c^_t| and C = sum |c^_t| T_c(t):
//        |sum c^ P^ - sum c P| <= sum |c^ - c| |P| + sum |c^| |P^ - P|
//                              <= C u / (1 - u) + eK;
//    each product fl(c^ P^) is within u |c^| (T_c + e) of c^ P^; and the N
//    rounded products, added in any order (two sets of edges, then chunk
//    after chunk), are within gamma_(N-1) (1 + u) (C + eK) of their sum. With
//    gamma_(N-1) (1 + u) + u + u / (1 - u) <= gamma_(N+2) (Higham, Lemma 3.3):
//        |S^ - S| <= gamma_(N+2) (C + eK) + eK.
//
// 3. The interval. So |S_lit - S^| <= 2A gamma_L + gamma_(N+2) (C + eK) + eK
//    <= (L 2^-52 A + (N + 2) 2^-53 C + 2eK)(1 + 2^-20), since every n here is
//    below 2^32, where gamma_n <= n u (1 + 2^-20). The computed A, T_c, e, K,
//    C and that bound are sums and products of nonnegative numbers, each
//    chain shorter than 2^32 operations, so each is at least (1 - 2^-21)
//    times its true value (an addition whose result is subnormal is exact;
//    every product here is 0 or far above the subnormals); and
//    lo = fl(S^ - E), hi = fl(S^ + E) are within u (|S^| + E) of S^ -+ E.
//    The E below, the computed bound plus 2^-52 |S^|, times (1 + 2^-18),
//    covers all of that with room: E (1 - u) >= the true bound + u |S^|, so
//    lo <= S_lit <= hi.
//
// 4. The decision. For W > 0, S -> (float)fl(S / W) is monotone: both
//    roundings are, and it sends negative S to floats at or below -0, and 0
//    (the literal sum is never -0: it starts at +0, and no sum of nonzero
//    terms rounds to -0) to +0. So when lo and hi give the same float, bit for
//    bit, S_lit gives it too, and that float is the output, with W the
//    literal one. Otherwise, and wherever E is not finite, the literal sum
//    decides.
//
// 5. Infinities and NaNs. Where the series holds one, steps 1 to 4 run on
//    the series x' with every infinite or NaN sample taken as 0 (Sample<true>),
//    and decide only the outputs whose windows hold none: their literal sums
//    over x' and over x are the same sum, term for term, so the interval
//    holds it. The other outputs come from NonFiniteWindows, whose comment
//    says why each is the literal sum's result.
__attribute__((noinline)) bool Decide(const LongCall& call, std::int64_t begin, int outputs, float* output,
                                      NonFiniteWindows* windows) {
    // Where the series holds infinities or NaNs, the outputs whose windows hold
    // one, decided from the counts before any output is written.
    // Each such output is an infinity or NaN; the others are marked 0.
    float counted[kBlockOutputs];
    int counted_outputs = 0;
    auto is_counted = [&](int j) { return counted_outputs > 0 && (BitsOf(counted[j]) & 0x7F800000u) == 0x7F800000u; };
    if (windows != nullptr) {
        for (int j = outputs - 1; j >= 0; --j) {
            if (windows->At(begin + j, &counted[j])) {
                ++counted_outputs;
            } else {
                counted[j] = 0.0f;
            }
        }
    }
    if (counted_outputs == outputs) {
        // Plus zero, which leaves an infinity or a quiet NaN as it is, so that
        // the loop is not a plain copy, which the compiler could make a call
        // of memmove.
        for (int j = outputs - 1; j >= 0; --j) output[begin + j] = counted[j] + 0.0f;
        return true;
    }
    double sums[kBlockOutputs];
    // prefix[1] on a boundary of 64 bytes, where ExactPrefixSums stores its
    // vectors: a store that spans two cache lines costs twice.
    alignas(64) double prefix_room[kPrefixRoom + 7];
    double* const prefix = prefix_room + 7;
    std::uint16_t edge[kMostTerms + 1], degree_of_term[kMostTerms];
    bool started = false;  // whether sums[] holds anything yet: no zeroing loop, which would be a call of memset
    // The last group's lanes past the outputs read prefix sums up to here.
    const int groups_end = (outputs + kGroup - 1) / kGroup * kGroup;

    const std::uint32_t length = static_cast<std::uint32_t>(call.length);
    double magnitudes = 0.0;    // A: every sample the windows reach, once
    double prefix_error = 0.0;  // e: the largest chunk's sum of |error|
    // N, the edges: a chunk's terms plus one. The terms are at most 359 (one
    // per nonzero degree) plus one per chunk edge that splits a run, and a
    // length below 2^31 has fewer than 2^22 chunks of kChunkTaps = 640, so N
    // is below 359 + 2 * 2^22, far inside an int (not 362 per chunk times
    // the chunks, which would not be).
    int terms = 0;
    double coefficient_sum = 0.0;      // K: sum_j |c_j|
    double weighted_magnitudes = 0.0;  // C: sum_j |c_j| T_c(j)
    DegreeRuns runs(call.length);
    for (std::uint32_t first_tap = 1; first_tap <= length;) {
        const std::uint32_t end_tap = length + 1 - first_tap > kChunkTaps ? first_tap + kChunkTaps : length + 1;
        // The samples that taps [first_tap, end_tap) reach for outputs
        // begin ... begin + outputs - 1, oldest first: prefix[m] sums the
        // first m of them, so the taps [a, b) of output begin + j sum to
        // prefix[j + end_tap - a] - prefix[j + end_tap - b].
        const float* oldest = call.input + (begin - end_tap);
        const int samples = outputs - 1 + static_cast<int>(end_tap - first_tap);
        // The next chunk reaches the oldest outputs - 1 of these again: A
        // counts them there, unless this is the last chunk.
        const int counted_from = end_tap > length ? 0 : outputs - 1;
        double chunk_magnitudes;  // T_c
        // In a series with infinities or NaNs, a chunk that holds one is summed
        // with them taken as zeros (the series x' of the proof, step 5).
        ChunkSums(oldest, samples, counted_from, windows != nullptr, prefix, &chunk_magnitudes, &magnitudes,
                  &prefix_error);
        // Zeros for the last group's lanes past the outputs: a loop of fixed
        // length, which the compiler does not make a call of memset (the DLL
        // imports nothing).
        const int pads = groups_end - outputs;
#pragma GCC unroll 16
        for (int pad = 0; pad < kGroup - 1; ++pad) {
            if (pad < pads) prefix[samples + 1 + pad] = 0.0;
        }

        // The terms: each run's taps within the chunk (degree 0, which weighs
        // 0, is the newest taps' run, so the rest are adjacent), as the
        // prefix offsets of their edges, newest first, and their degrees.
        int edges = 0;
        for (;;) {
            const std::uint32_t a = runs.start() > first_tap ? runs.start() : first_tap;
            const std::uint32_t b = runs.end() < end_tap ? runs.end() : end_tap;
            if (a < b && runs.degree() > 0) {
                edge[edges] = static_cast<std::uint16_t>(end_tap - a);
                degree_of_term[edges] = static_cast<std::uint16_t>(runs.degree());
                edge[edges + 1] = static_cast<std::uint16_t>(end_tap - b);
                ++edges;
            }
            if (runs.end() > end_tap || runs.last()) break;
            runs.Next();
        }
        if (edges > 0) {
            const double coefficients = AddTerms(prefix, edge, degree_of_term, edges, outputs, started, sums);
            started = true;
            terms += edges + 1;
            coefficient_sum += coefficients;
            weighted_magnitudes += coefficients * chunk_magnitudes;
        }
        first_tap = end_tap;
    }

    // The block's part of E (step 3); exact constants: integers below 2^53
    // times powers of two.
    // (Doubles from 32-bit integers: 32-bit x86 converts 64-bit ones on the x87 stack.)
    const double block_bound = static_cast<double>(call.length) * 0x1p-52 * magnitudes +
                               (static_cast<double>(terms) + 2.0) * 0x1p-53 * weighted_magnitudes +
                               2.0 * prefix_error * coefficient_sum;
    // The interval's two floats for output j (steps 3 and 4).
    auto ends = [&](int j, float* low, float* high) {
        const double estimate = sums[j];
        const double bound = (block_bound + 0x1p-52 * __builtin_fabs(estimate)) * (1.0 + 0x1p-18);
        *low = static_cast<float>((estimate - bound) / call.total);
        *high = static_cast<float>((estimate + bound) / call.total);
        return bound <= DBL_MAX;  // false for NaN too
    };
    // The offsets of the outputs that the interval leaves to the literal sum,
    // and those sums' floats, in the prefix sums' room.
    int* const literal = reinterpret_cast<int*>(prefix);
    float* const results = reinterpret_cast<float*>(prefix + kBlockOutputs);
    static_assert(sizeof(int) * kBlockOutputs <= sizeof(double) * kBlockOutputs &&
                      sizeof(float) * kBlockOutputs <= sizeof(double) * (kPrefixRoom - kBlockOutputs),
                  "the decisions fit the prefix sums' room");
    int literals = 0;
    for (int j = 0; j < outputs; ++j) {
        float low, high;
        if (is_counted(j)) continue;
        if (!ends(j, &low, &high) || BitsOf(low) != BitsOf(high)) {
            if (literals == call.most_literal) return false;
            literal[literals++] = j;
        }
    }
    if (literals > 0) LiteralOutputs(call, begin, literal, literals, results);
    // Highest first (in place, output j replaces a sample that only higher
    // outputs read), each from its interval or its literal sum; formed here
    // rather than copied, so that no loop is a plain copy, which the compiler
    // could make a call of memcpy.
    for (int j = outputs - 1, next = literals - 1; j >= 0; --j) {
        float low, high;
        ends(j, &low, &high);
        const bool is_literal = next >= 0 && literal[next] == j;
        output[begin + j] = is_literal ? results[next] : is_counted(j) ? counted[j] : low;
        next -= is_literal;
    }
    return true;
}

}  // namespace
}  // namespace HANN_LONG_WINDOW_NAMESPACE

void HANN_LONG_WINDOW_KERNEL(const TapRun& run) { AccumulateScalar(run); }

void HANN_LONG_WINDOW_SMOOTH(Kernel direct, const float* input, int length, int size, float* output) {
    using namespace HANN_LONG_WINDOW_NAMESPACE;
    LongCall call;
    call.input = input;
    call.length = length;
    // W, in tap order, as FillWeights sums it.
    double total = 0.0;
    for (DegreeRuns runs(length);; runs.Next()) {
        const double weight = Weight(runs.degree());
        for (std::uint32_t k = runs.start(); k < runs.end(); ++k) total += weight;
        if (runs.last()) break;
    }
    call.total = total;
    // A literal sum costs about as much as kLiteralCost outputs of the direct
    // sums, and the interval saves about 1 - kLongWindowFrom / length of a
    // block's direct cost: past that many literal sums the direct sums are
    // the cheaper.
    const double saved = 1.0 - static_cast<double>(HANN_LONG_WINDOW_FROM) / length;
    call.most_literal = saved > 0 ? static_cast<int>(kBlockOutputs * saved / kLiteralCost) : 0;

    // Where a sample that some output reads is infinite or NaN, the outputs
    // whose windows hold one come from counts (NonFiniteWindows), and the
    // rest from the sums with those samples taken as zeros; a finite series
    // takes neither step.
    NonFiniteWindows* windows = nullptr;
    alignas(NonFiniteWindows) unsigned char windows_room[sizeof(NonFiniteWindows)];
    if (AnyNonFinite(input, size - 2)) windows = new (windows_room) NonFiniteWindows(input, length, total, size - 1);

    // Highest block first, as Smooth does. After a block left to the direct
    // sums, the next 1, 3, 7, ... up to kMostDirectBlocks blocks go to them
    // too before the interval is tried again, so that a series on which it
    // rarely decides costs little more than the direct sums.
    const std::int64_t first_output = static_cast<std::int64_t>(length) + 1;
    std::int64_t direct_blocks = 0;
    for (std::int64_t end = size; end > first_output;) {
        std::int64_t begin = end - kBlockOutputs > first_output ? end - kBlockOutputs : first_output;
        if (!Decide(call, begin, static_cast<int>(end - begin), output, windows)) {
            direct_blocks = direct_blocks * 2 + 1 < kMostDirectBlocks ? direct_blocks * 2 + 1 : kMostDirectBlocks;
            const std::int64_t skipped = end - first_output;
            begin = skipped > (direct_blocks + 1) * kBlockOutputs ? end - (direct_blocks + 1) * kBlockOutputs
                                                                  : first_output;
            // The counts slide past these outputs before the direct sums
            // write them, which in place replaces samples the counts read.
            float unused;
            if (windows != nullptr) windows->At(begin, &unused);
            // The direct sums of outputs [begin, end): on the arrays shifted so
            // that output `begin` is the first written.
            const std::int64_t shift = begin - first_output;
            SmoothDirect(direct, input + shift, length, static_cast<int>(end - shift), output + shift);
        } else {
            direct_blocks = 0;
        }
        end = begin;
    }
}

}  // namespace hann
