// AVX-512F: eight neighbouring outputs per register, with the taps skewed
// across the lanes, as the AVX2 kernel does with four. At step s, lane l of
// a register works on tap s + l, so all eight lanes multiply the same sample
// (a broadcast, which the multiply takes from memory) by eight consecutive
// weights (one load for the whole block). Each output still sees its taps in
// increasing order.
//
// The seven steps at each end of a run, where some lanes have no tap, add
// their products under a mask (k1-k7), so a lane without a tap keeps its sum
// exactly, whatever the samples are: no padding weight ever meets an
// infinity or NaN, and no check of the samples is needed.
#include "isa_avx512.h"
#include "register_shapes.h"
#include "kernel_shape.h"
#include "kernels.h"

#include <immintrin.h>

namespace hann {
namespace avx512 {
namespace {

constexpr int kLanes = Isa::kLanes;
// The table's blocks of 48 outputs (six registers); on x86-64 four of them go
// at once, in twenty-four of the thirty-two registers, where the outputs
// allow, so that the skew's ramp of 7 steps and the weights' loads serve
// 192 outputs.
constexpr int kTableBlock = 48;
#if !HANN_X86_32_SHAPES
constexpr int kRegisters = 24;
#else
constexpr int kRegisters = Isa::kRegisters;
#endif
static_assert(KernelNamed("avx512").function == AccumulateAvx512 && KernelNamed("avx512").block_outputs == kTableBlock,
              "the kernel table must give this kernel's register block");
static_assert((kRegisters * kLanes) % kTableBlock == 0, "the largest block is whole table blocks");
static_assert(kWeightPadding >= kLanes - 1, "skewed weights reach kLanes - 1 taps past each end");

// The lanes that have a tap at step s: 0 <= s + lane < taps.
HANN_ALWAYS_INLINE __mmask8 LanesWithATap(int step, int taps) {
    const unsigned from = step < 0 ? static_cast<unsigned>(-step) : 0u;          // lanes below have none yet
    const int left = taps - step;                                                 // lanes below have one still
    const unsigned below = left >= kLanes ? 0xFFu : (1u << (left > 0 ? left : 0)) - 1u;
    return static_cast<__mmask8>((0xFFu << from) & below);
}

// One step with some lanes masked off.
template <int kRegisters>
HANN_ALWAYS_INLINE void MaskedStep(const TapRun& run, const double* samples, int step, __m512d (&sum)[kRegisters]) {
    const __m512d weights = _mm512_loadu_pd(run.weights + step);
    const __mmask8 lanes = LanesWithATap(step, run.taps);
#pragma GCC unroll 24
    for (int r = 0; r < kRegisters; ++r) {
        const __m512d product = _mm512_maskz_mul_pd(lanes, _mm512_set1_pd(samples[kLanes * r - step]), weights);
        sum[r] = _mm512_mask_add_pd(sum[r], lanes, sum[r], product);
    }
}

// One block of registers through the whole run. The sample of register r at
// step s is samples[8 r - s], relative to the block's first output.
template <int kRegisters>
HANN_ALWAYS_INLINE void SkewedBlock(const TapRun& run, int j, int last_count = kLanes) {
    const double* samples = run.widened + (run.taps - 1) + j;
    __m512d sum[kRegisters];
#pragma GCC unroll 24
    for (int r = 0; r < kRegisters; ++r) sum[r] = shape::StartingSums<Isa>(run, j + kLanes * r);
    // Ramp in: steps 1 - kLanes ... -1, fewer where the run is shorter.
    int step = 1 - kLanes;
    const int last_full = run.taps - kLanes;  // the last step at which every lane has a tap
    for (; step < 0 && step <= run.taps - 1; ++step) MaskedStep(run, samples, step, sum);
    if (step <= last_full) {
        const double* weights_at = run.weights + step;
        const double* samples_at = samples - step;
        const double* const weights_end = run.weights + last_full + 1;
#pragma GCC unroll 2
        for (; weights_at != weights_end; ++weights_at, --samples_at) {
            const __m512d weights = _mm512_loadu_pd(weights_at);
#pragma GCC unroll 24
            for (int r = 0; r < kRegisters; ++r) {
                sum[r] = _mm512_add_pd(sum[r], _mm512_mul_pd(_mm512_set1_pd(samples_at[kLanes * r]), weights));
            }
        }
        step = last_full + 1;
    }
    for (; step < run.taps; ++step) MaskedStep(run, samples, step, sum);
    const shape::Finish<Isa> finish(run);
#pragma GCC unroll 24
    for (int r = 0; r < kRegisters - 1; ++r) finish(j + kLanes * r, sum[r]);
    finish(j + kLanes * (kRegisters - 1), sum[kRegisters - 1], last_count);
}

struct Skewed {
    const TapRun& run;
    template <int kRegisters>
    HANN_ALWAYS_INLINE void Run(int j, int last_count = kLanes) const {
        SkewedBlock<kRegisters>(run, j, last_count);
    }
};

}  // namespace
}  // namespace avx512

void AccumulateAvx512(const TapRun& run) {
    using namespace avx512;
    shape::WidenFrom<Isa>(run, 0);
    constexpr int kBlockOutputs = kRegisters * kLanes;
    const Skewed blocks{run};
    int j = 0;
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) blocks.Run<kRegisters>(j);
    if (j < run.outputs) shape::PartialBlock<Isa, kRegisters>(run, j, blocks);
}

}  // namespace hann
