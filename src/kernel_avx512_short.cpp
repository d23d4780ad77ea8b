// AVX-512F for short windows: no skew, one weight broadcast per tap for a
// whole block of registers of eight neighbouring outputs each, the unskewed
// shape of kernel_shape.h. Up to five taps the floats are converted in the
// loop instead of widened into the working area first, as AVX2 does up to two.
#include "isa_avx512.h"
#include "kernel_shape.h"
#include "kernels.h"

namespace hann {
namespace avx512 {
namespace {

constexpr int kTableBlock = 48;
static_assert(KernelNamed("avx512_short").function == AccumulateAvx512Short &&
                  KernelNamed("avx512_short").block_outputs == kTableBlock,
              "the kernel table must give this kernel's register block");
static_assert((Isa::kRegisters * Isa::kLanes) % kTableBlock == 0, "the largest block is whole table blocks");

// Up to this many taps, converting a run's floats inside the loop costs less
// than widening them into the working area first and loading them back: a
// 32-byte float load crosses a cache line half as often as the 64-byte
// double one. hann_ab B/A against 2 taps (AVX2's bound): (3, 100k) 0.825,
// (4, 100k) 0.871, (5, 100k) 0.904, (4, 20,000) 0.957, (5, 5,000) 1.001,
// (4, 1,000) 1.022; from 6 taps it loses at 20,000 bars (1.032), from 7 at
// 100k (1.034).
constexpr int kFloatsConvertedInPlaceUpToTaps = 5;

}  // namespace
}  // namespace avx512

void AccumulateAvx512Short(const TapRun& run) {
    using avx512::Isa;
    shape::AccumulateUnskewedShort<Isa>(run, avx512::kFloatsConvertedInPlaceUpToTaps);
}

}  // namespace hann
