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
#include "isa_avx2.h"
#include "register_shapes.h"
#include "kernel_shape.h"
#include "kernels.h"

#include <immintrin.h>

namespace hann {
namespace avx2 {
namespace {

constexpr int kLanes = Isa::kLanes;
constexpr int kBlockOutputs = Isa::kRegisters * kLanes;
static_assert(KernelNamed("avx2").function == AccumulateAvx2 && KernelNamed("avx2").block_outputs == kBlockOutputs,
              "the kernel table must give this kernel's register block");
static_assert(kWeightPadding >= kLanes - 1, "skewed weights reach kLanes - 1 taps past each end");

#if !HANN_X86_32_SHAPES
// Twelve sums in six pairs, two weight vectors, a sample and a product.
constexpr int kPairs = 6;
constexpr int kPairLead = 4;  // taps the second register of a pair runs ahead
static_assert(kWeightPadding >= kLanes - 1 + kPairLead, "paired weights reach this far past each end");
static_assert(2 * kPairs * kLanes == kBlockOutputs, "paired and unpaired blocks fill the same blocks of outputs");
// Below this many taps the pairs' four extra ramp steps cost more than the
// shared broadcasts save.
constexpr int kPairsFromTaps = 24;
#endif

// All ones in the lanes that have a tap at step s: 0 <= s + lane < taps.
HANN_ALWAYS_INLINE __m256d LanesWithATap(int step, int taps) {
    const __m256d tap = _mm256_add_pd(_mm256_set1_pd(step), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    return _mm256_and_pd(_mm256_cmp_pd(tap, _mm256_setzero_pd(), _CMP_GE_OQ),
                         _mm256_cmp_pd(tap, _mm256_set1_pd(taps - 1), _CMP_LE_OQ));
}

// The run's samples widened, and the zeros after them, as shape::WidenFrom
// does; whether all samples are finite.
bool WidenAndCheck(const TapRun& run) {
    const float* const from = run.oldest;
    double* const to = run.widened;
    const int count = run.outputs + run.taps - 1;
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
    shape::ZerosAfter<Isa>(run, count);
    return finite;
}

// A step of the ramp in or out, where some lanes have no tap: their products
// are masked to +0, so that a padding weight never meets an infinity or NaN.
template <int kRegisters>
HANN_ALWAYS_INLINE void MaskedStep(const TapRun& run, const double* samples, int step, __m256d (&sum)[kRegisters]) {
    const __m256d weights = _mm256_loadu_pd(run.weights + step);
    const __m256d lanes = LanesWithATap(step, run.taps);
#pragma GCC unroll 16
    for (int r = 0; r < kRegisters; ++r) {
        const __m256d product = _mm256_mul_pd(_mm256_broadcast_sd(samples + kLanes * r - step), weights);
        sum[r] = _mm256_add_pd(sum[r], _mm256_and_pd(product, lanes));
    }
}

// One block of registers through the whole run. The sample of register r at
// step s is samples[4 r - s], relative to the block's first output. Unless the
// samples are all finite, the ramp-in and ramp-out steps are masked.
template <int kRegisters>
HANN_ALWAYS_INLINE void SkewedBlock(const TapRun& run, int j, bool finite, int last_count = kLanes) {
    const double* samples = run.widened + (run.taps - 1) + j;
    __m256d sum[kRegisters];
#pragma GCC unroll 16
    for (int r = 0; r < kRegisters; ++r) sum[r] = shape::StartingSums<Isa>(run, j + kLanes * r);
    const int last_full = finite ? run.taps - 1 : run.taps - kLanes;
    int step = 1 - kLanes;
    for (; step < 0 && !finite; ++step) MaskedStep(run, samples, step, sum);
    if (step <= last_full) {
        // The steps where every lane has a tap: one pointer per stream, two steps a turn.
        const double* weights_at = run.weights + step;
        const double* samples_at = samples - step;
        const double* const weights_end = run.weights + last_full + 1;
#pragma GCC unroll 2
        for (; weights_at != weights_end; ++weights_at, --samples_at) {
            const __m256d weights = _mm256_loadu_pd(weights_at);
#pragma GCC unroll 16
            for (int r = 0; r < kRegisters; ++r) {
                sum[r] = _mm256_add_pd(sum[r], _mm256_mul_pd(_mm256_broadcast_sd(samples_at + kLanes * r), weights));
            }
        }
        step = last_full + 1;
    }
    for (; step < run.taps; ++step) MaskedStep(run, samples, step, sum);
    const shape::Finish<Isa> finish(run);
#pragma GCC unroll 16
    for (int r = 0; r < kRegisters - 1; ++r) finish(j + kLanes * r, sum[r]);
    finish(j + kLanes * (kRegisters - 1), sum[kRegisters - 1], last_count);
}

struct Skewed {
    const TapRun& run;
    bool finite;
    template <int kRegisters>
    HANN_ALWAYS_INLINE void Run(int j, int last_count = kLanes) const {
        SkewedBlock<kRegisters>(run, j, finite, last_count);
    }
};

#if !HANN_X86_32_SHAPES
// One block of register pairs through a whole run of finite samples. Lane l of
// register 2q + p works at step s on tap s + l + 4p; its sample is
// samples[8q - s], relative to the block's first output, for both registers.
void PairedBlock(const TapRun& run, int j) {
    __m256d sum[2 * kPairs];
#pragma GCC unroll 16
    for (int r = 0; r < 2 * kPairs; ++r) sum[r] = shape::StartingSums<Isa>(run, j + kLanes * r);
    const int first_step = 1 - kLanes - kPairLead;
    const double* weights_at = run.weights + first_step;
    const double* samples_at = run.widened + (run.taps - 1) + j - first_step;
#pragma GCC unroll 2
    for (int steps = run.taps - first_step; steps > 0; --steps, ++weights_at, --samples_at) {
        const __m256d weights = _mm256_loadu_pd(weights_at);
        const __m256d lead_weights = _mm256_loadu_pd(weights_at + kPairLead);
#pragma GCC unroll 16
        for (int q = 0; q < kPairs; ++q) {
            const __m256d sample = _mm256_broadcast_sd(samples_at + 2 * kLanes * q);
            sum[2 * q] = _mm256_add_pd(sum[2 * q], _mm256_mul_pd(sample, weights));
            sum[2 * q + 1] = _mm256_add_pd(sum[2 * q + 1], _mm256_mul_pd(sample, lead_weights));
        }
    }
    const shape::Finish<Isa> finish(run);
#pragma GCC unroll 16
    for (int r = 0; r < 2 * kPairs; ++r) finish(j + kLanes * r, sum[r]);
}
#endif

}  // namespace
}  // namespace avx2

void AccumulateAvx2(const TapRun& run) {
    using namespace avx2;
    const bool finite = WidenAndCheck(run);
    int j = 0;
#if !HANN_X86_32_SHAPES
    if (finite && run.taps >= kPairsFromTaps) {
        for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) PairedBlock(run, j);
    }
#endif
    const Skewed blocks{run, finite};
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) blocks.Run<Isa::kRegisters>(j);
    if (j < run.outputs) shape::PartialBlock<Isa>(run, j, blocks);
}

}  // namespace hann
