// AVX2 for short windows: four neighbouring outputs per register, in the
// unskewed shape of kernel_shape.h. It loses to the skewed kernel once the
// unaligned loads, a third of which cross a cache line, cost more than the
// skew's ramp.
#include "isa_avx2.h"
#include "kernel_shape.h"
#include "kernels.h"

namespace hann {
namespace avx2 {
namespace {

static_assert(KernelNamed("avx2_short").function == AccumulateAvx2Short &&
                  KernelNamed("avx2_short").block_outputs == Isa::kRegisters * Isa::kLanes,
              "the kernel table must give this kernel's register block");

// Up to this many taps, converting a run's floats inside the loop costs less
// than widening them into the working area first and loading them back.
constexpr int kFloatsConvertedInPlaceUpToTaps = 2;

}  // namespace
}  // namespace avx2

void AccumulateAvx2Short(const TapRun& run) {
    using avx2::Isa;
    if (run.taps > avx2::kFloatsConvertedInPlaceUpToTaps) return shape::AccumulateUnskewed<Isa>(run);
    // Only the outputs after the last whole block use widened samples. They
    // go first, then the blocks from the highest down: in place, an output
    // replaces a sample that only higher outputs read, so every float is read
    // before it is replaced.
    constexpr int kBlockOutputs = Isa::kRegisters * Isa::kLanes;
    const int in_blocks = run.outputs / kBlockOutputs * kBlockOutputs;
    if (in_blocks < run.outputs) {
        shape::WidenFrom<Isa>(run, in_blocks);
        shape::PartialBlock<Isa>(run, in_blocks, shape::Unskewed<Isa, double>{run, run.widened + (run.taps - 1)});
    }
    const shape::Unskewed<Isa, float> on_floats{run, run.oldest + (run.taps - 1)};
    for (int j = in_blocks - kBlockOutputs; j >= 0; j -= kBlockOutputs) on_floats.Run<Isa::kRegisters>(j);
}

}  // namespace hann
