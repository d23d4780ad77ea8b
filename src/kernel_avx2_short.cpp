// AVX2 for short windows: four neighbouring outputs per register, and no
// skew. At tap t, every register of a block multiplies the four samples its
// outputs see at that tap (one unaligned load) by w(t), which is broadcast
// once per tap for the whole block. No lane ever lacks a tap, so there is no
// ramp, no padding weight and no mask, whatever the samples are. It loses to
// the skewed kernel once the unaligned loads, a third of which cross a cache
// line, cost more than the skew's ramp.
#include "finish_avx2.h"
#include "kernels.h"

#include <immintrin.h>

namespace hann {
namespace {

// A register of sums per four outputs, plus the weight and a product:
// sixteen vector registers on x86-64, eight on 32-bit x86.
#if defined(__x86_64__)
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)
constexpr int kRegisters = 12;
#else
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5)
constexpr int kRegisters = 6;
#endif
constexpr int kLanes = 4;
constexpr int kBlockOutputs = kRegisters * kLanes;
static_assert(KernelNamed("avx2_short").function == AccumulateAvx2Short &&
                  KernelNamed("avx2_short").block_outputs == kBlockOutputs,
              "the kernel table must give this kernel's register block");

// Up to this many taps, converting a run's floats inside the loop costs less
// than widening them into the working area first and loading them back.
constexpr int kFloatsConvertedInPlaceUpToTaps = 6;

// Four consecutive samples as doubles, from widened samples or from floats.
inline __m256d FourSamples(const double* samples) { return _mm256_loadu_pd(samples); }
inline __m256d FourSamples(const float* samples) { return _mm256_cvtps_pd(_mm_loadu_ps(samples)); }

inline __m256d StartingSums(const TapRun& run, int j) {
    return run.first_run ? _mm256_setzero_pd() : _mm256_loadu_pd(run.sums + j);
}

// One block of registers through the whole run; the sample of register r at
// tap t is newest[j + 4 r - t], where newest is the run's newest sample of
// output 0, widened or not.
#define HANN_DEFINE_BLOCK(Name, FOR_EACH)                                            \
    template <class Sample>                                                          \
    void Name(const TapRun& run, const Sample* newest, int j) {                      \
        FOR_EACH(HANN_START)                                                         \
        const Sample* samples = newest + j;                                          \
        const double* weights = run.weights;                                         \
        const double* const weights_end = run.weights + run.taps;                    \
        _Pragma("GCC unroll 2")                                                      \
        for (; weights != weights_end; ++weights, --samples) {                       \
            const __m256d weight = _mm256_broadcast_sd(weights);                     \
            FOR_EACH(HANN_ADD_PRODUCT)                                               \
        }                                                                            \
        const Avx2Finish finish(run);                                                \
        FOR_EACH(HANN_FINISH)                                                        \
    }
#define HANN_START(r) __m256d sum##r = StartingSums(run, j + kLanes * r);
#define HANN_ADD_PRODUCT(r) \
    sum##r = _mm256_add_pd(sum##r, _mm256_mul_pd(FourSamples(samples + kLanes * r), weight));
#define HANN_FINISH(r) finish(j + kLanes * r, sum##r);
#define HANN_ONE_REGISTER(X) X(0)

HANN_DEFINE_BLOCK(Block, HANN_FOR_EACH_REGISTER)
HANN_DEFINE_BLOCK(Quad, HANN_ONE_REGISTER)

// to[m] = from[m] for m in [first, end).
void Widen(const float* from, int first, int end, double* to) {
    int m = first;
    for (; m + 8 <= end; m += 8) {
        _mm256_storeu_pd(to + m, _mm256_cvtps_pd(_mm_loadu_ps(from + m)));
        _mm256_storeu_pd(to + m + 4, _mm256_cvtps_pd(_mm_loadu_ps(from + m + 4)));
    }
    for (; m < end; ++m) to[m] = static_cast<double>(from[m]);
}

}  // namespace

void AccumulateAvx2Short(const TapRun& run) {
    const int samples = run.outputs + run.taps - 1;
    const int in_blocks = run.outputs / kBlockOutputs * kBlockOutputs;
    const double* const widened_newest = run.widened + (run.taps - 1);
    if (run.taps <= kFloatsConvertedInPlaceUpToTaps) {
        // Only the outputs after the last whole block use widened samples.
        // They go first, then the blocks from the highest down: in place, an
        // output replaces a sample that only higher outputs read, so every
        // float is read before it is replaced.
        Widen(run.oldest, in_blocks, samples, run.widened);
        int j = in_blocks;
        for (; j + kLanes <= run.outputs; j += kLanes) Quad(run, widened_newest, j);
        AccumulateScalarFrom(run, j);
        const float* const newest = run.oldest + (run.taps - 1);
        for (j = in_blocks - kBlockOutputs; j >= 0; j -= kBlockOutputs) Block(run, newest, j);
        return;
    }
    Widen(run.oldest, 0, samples, run.widened);
    int j = 0;
    for (; j < in_blocks; j += kBlockOutputs) Block(run, widened_newest, j);
    for (; j + kLanes <= run.outputs; j += kLanes) Quad(run, widened_newest, j);
    AccumulateScalarFrom(run, j);
}

}  // namespace hann
