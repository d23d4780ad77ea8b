// AVX2: four neighbouring outputs per register, with the taps skewed across
// the lanes. At step s, lane l of a register works on tap s + l, so all four
// lanes multiply the same sample (one broadcast) by four consecutive weights
// (one load). Each output still sees its taps in increasing order.
//
// On x86-64 the registers also go in pairs whose second register runs four
// taps ahead of the first: then both multiply the same sample, and one
// broadcast serves eight outputs. That is two and a half instructions per
// register and step instead of three, which leaves the loop bound by the
// multipliers and adders rather than by instruction issue.
//
// Lanes that have no tap at a step (at the start and end of a run) multiply a
// padding weight of zero. With finite samples that adds an exact zero, which
// changes no sum (a sum is never -0). Runs with an infinity or NaN take the
// unpaired blocks, which mask those products to +0 instead, since infinity
// times zero would be NaN; so do short runs, where the pairs' longer ramp
// costs more than it saves.
//
// Only AVX2-era instructions, never FMA: a fused multiply-add would change the
// last bit.
#include "finish_avx2.h"
#include "kernels.h"

#include <immintrin.h>

namespace hann {
namespace {

// A register of sums per four outputs, plus the weights and one product:
// sixteen vector registers on x86-64, eight on 32-bit x86.
#if defined(__x86_64__)
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)
constexpr int kRegisters = 12;  // as many as the paired blocks, so that both fill the same blocks
#else
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5)
constexpr int kRegisters = 6;
#endif
constexpr int kLanes = 4;
constexpr int kBlockOutputs = kRegisters * kLanes;
static_assert(KernelNamed("avx2").function == AccumulateAvx2 && KernelNamed("avx2").block_outputs == kBlockOutputs,
              "the kernel table must give this kernel's register block");
static_assert(kWeightPadding >= kLanes - 1, "skewed weights reach kLanes - 1 taps past each end");

#if defined(__x86_64__)
// Twelve sums in six pairs, two weight vectors, a sample and a product.
#define HANN_FOR_EACH_PAIR(X) X(0, 1, 0) X(2, 3, 1) X(4, 5, 2) X(6, 7, 3) X(8, 9, 4) X(10, 11, 5)
constexpr int kPairedRegisters = 12;
constexpr int kPairedBlockOutputs = kPairedRegisters * kLanes;
constexpr int kPairLead = 4;  // taps the second register of a pair runs ahead
static_assert(kWeightPadding >= kLanes - 1 + kPairLead, "paired weights reach this far past each end");
static_assert(kPairedBlockOutputs == kBlockOutputs, "paired and unpaired blocks fill the same blocks of outputs");
// Below this many taps the pairs' four extra ramp steps cost more than the
// shared broadcasts save.
constexpr int kPairsFromTaps = 24;
#endif

inline __m256d StartingSums(const TapRun& run, int j) {
    return run.first_run ? _mm256_setzero_pd() : _mm256_loadu_pd(run.sums + j);
}

// All ones in the lanes that have a tap at step s: 0 <= s + lane < taps.
inline __m256d LanesWithATap(int step, int taps) {
    const __m256d tap = _mm256_add_pd(_mm256_set1_pd(step), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    return _mm256_and_pd(_mm256_cmp_pd(tap, _mm256_setzero_pd(), _CMP_GE_OQ),
                         _mm256_cmp_pd(tap, _mm256_set1_pd(taps - 1), _CMP_LE_OQ));
}

// to[m] = from[m] for m in [0, count); whether all of them are finite.
bool Widen(const float* from, int count, double* to) {
    const __m256i exponent = _mm256_set1_epi32(0x7F800000);
    __m256i nonfinite = _mm256_setzero_si256();
    int m = 0;
    for (; m + 8 <= count; m += 8) {
        const __m256 x = _mm256_loadu_ps(from + m);
        const __m256i bits = _mm256_and_si256(_mm256_castps_si256(x), exponent);
        nonfinite = _mm256_or_si256(nonfinite, _mm256_cmpeq_epi32(bits, exponent));
        _mm256_storeu_pd(to + m, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
        _mm256_storeu_pd(to + m + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
    }
    bool finite = _mm256_testz_si256(nonfinite, nonfinite);
    for (; m < count; ++m) {
        to[m] = static_cast<double>(from[m]);
        finite = finite && to[m] - to[m] == 0.0;
    }
    return finite;
}

// One block of registers through the whole run. The sample of register r at
// step s is samples[4 r - s], relative to the block's first output. Unless the
// samples are all finite, the ramp-in and ramp-out steps are masked.
#define HANN_DEFINE_BLOCK(Name, FOR_EACH)                                                      \
    void Name(const TapRun& run, int j, bool finite) {                                         \
        const double* samples = run.widened + (run.taps - 1) + j;                              \
        FOR_EACH(HANN_START)                                                                   \
        const int last_full = finite ? run.taps - 1 : run.taps - kLanes;                       \
        int step = 1 - kLanes;                                                                 \
        for (; step < 0 && !finite; ++step) {                                                  \
            const __m256d weights = _mm256_loadu_pd(run.weights + step);                       \
            const __m256d lanes = LanesWithATap(step, run.taps);                               \
            FOR_EACH(HANN_ADD_MASKED_PRODUCT)                                                  \
        }                                                                                      \
        if (step <= last_full) {                                                               \
            /* The steps where every lane has a tap: one pointer per stream, two steps a turn. */ \
            const double* weights_at = run.weights + step;                                     \
            const double* samples_at = samples - step;                                         \
            const double* const weights_end = run.weights + last_full + 1;                     \
            _Pragma("GCC unroll 2")                                                            \
            for (; weights_at != weights_end; ++weights_at, --samples_at) {                    \
                const __m256d weights = _mm256_loadu_pd(weights_at);                           \
                FOR_EACH(HANN_ADD_PRODUCT)                                                     \
            }                                                                                  \
            step = last_full + 1;                                                              \
        }                                                                                      \
        for (; step < run.taps; ++step) {                                                      \
            const __m256d weights = _mm256_loadu_pd(run.weights + step);                       \
            const __m256d lanes = LanesWithATap(step, run.taps);                               \
            FOR_EACH(HANN_ADD_MASKED_PRODUCT)                                                  \
        }                                                                                      \
        const Avx2Finish finish(run);                                                          \
        FOR_EACH(HANN_FINISH)                                                                  \
    }
#define HANN_START(r) __m256d sum##r = StartingSums(run, j + kLanes * r);
#define HANN_PRODUCT(r) _mm256_mul_pd(_mm256_broadcast_sd(samples + kLanes * r - step), weights)
#define HANN_ADD_PRODUCT(r) \
    sum##r = _mm256_add_pd(sum##r, _mm256_mul_pd(_mm256_broadcast_sd(samples_at + kLanes * r), weights));
#define HANN_ADD_MASKED_PRODUCT(r) sum##r = _mm256_add_pd(sum##r, _mm256_and_pd(HANN_PRODUCT(r), lanes));
#define HANN_FINISH(r) finish(j + kLanes * r, sum##r);
#define HANN_ONE_REGISTER(X) X(0)

HANN_DEFINE_BLOCK(Block, HANN_FOR_EACH_REGISTER)
HANN_DEFINE_BLOCK(Quad, HANN_ONE_REGISTER)

#if defined(__x86_64__)
// One block of register pairs through a whole run of finite samples. Lane l of
// register 2q + p works at step s on tap s + l + 4p; its sample is
// samples[8q - s], relative to the block's first output, for both registers.
void PairedBlock(const TapRun& run, int j) {
#define HANN_START_PAIR(a, b, q) \
    __m256d sum##a = StartingSums(run, j + kLanes * a), sum##b = StartingSums(run, j + kLanes * b);
#define HANN_ADD_PAIR(a, b, q)                                                            \
    {                                                                                     \
        const __m256d sample = _mm256_broadcast_sd(samples_at + 2 * kLanes * q);          \
        sum##a = _mm256_add_pd(sum##a, _mm256_mul_pd(sample, weights));                   \
        sum##b = _mm256_add_pd(sum##b, _mm256_mul_pd(sample, lead_weights));              \
    }
#define HANN_FINISH_PAIR(a, b, q) finish(j + kLanes * a, sum##a); finish(j + kLanes * b, sum##b);
    HANN_FOR_EACH_PAIR(HANN_START_PAIR)
    const int first_step = 1 - kLanes - kPairLead;
    const double* weights_at = run.weights + first_step;
    const double* samples_at = run.widened + (run.taps - 1) + j - first_step;
#pragma GCC unroll 2
    for (int steps = run.taps - first_step; steps > 0; --steps, ++weights_at, --samples_at) {
        const __m256d weights = _mm256_loadu_pd(weights_at);
        const __m256d lead_weights = _mm256_loadu_pd(weights_at + kPairLead);
        HANN_FOR_EACH_PAIR(HANN_ADD_PAIR)
    }
    const Avx2Finish finish(run);
    HANN_FOR_EACH_PAIR(HANN_FINISH_PAIR)
#undef HANN_START_PAIR
#undef HANN_ADD_PAIR
#undef HANN_FINISH_PAIR
}
#endif

}  // namespace

void AccumulateAvx2(const TapRun& run) {
    const bool finite = Widen(run.oldest, run.outputs + run.taps - 1, run.widened);
    int j = 0;
#if defined(__x86_64__)
    if (finite && run.taps >= kPairsFromTaps) {
        for (; j + kPairedBlockOutputs <= run.outputs; j += kPairedBlockOutputs) PairedBlock(run, j);
    }
#endif
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) Block(run, j, finite);
    for (; j + kLanes <= run.outputs; j += kLanes) Quad(run, j, finite);
    AccumulateScalarFrom(run, j);
}

}  // namespace hann
