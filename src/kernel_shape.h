// The shape that the vector kernels share, written once: a block of registers
// of sums, each holding kLanes neighbouring outputs, the sums it starts from,
// the division-free finish, the widening of the samples, and the block of
// fewer registers that ends a run. Every template here takes the instruction
// set's traits type `V` (kernel_sse2.cpp, isa_avx2.h), defined in that
// instruction set's own namespace and used only in files compiled for it, so
// that every instantiation is that instruction set's own: an SSE2 caller can
// never link to a copy compiled for AVX2.
//
// V provides: Vector (kLanes doubles), Floats (kLanes floats), kLanes,
// kRegisters, Zero, Load, Broadcast, Add, Mul, Store, ToFloats, Same (whether
// two Floats are equal in every lane), Divide (by a broadcast double),
// StoreFloats (all lanes, or the first `count`), and Widen(from, first, end,
// to): to[m] = from[m] for m in [first, end).
#ifndef HANN_KERNEL_SHAPE_H
#define HANN_KERNEL_SHAPE_H

#include "kernels.h"

#define HANN_ALWAYS_INLINE inline __attribute__((always_inline))

namespace hann {
namespace shape {

template <class V>
HANN_ALWAYS_INLINE typename V::Vector StartingSums(const TapRun& run, int j) {
    return run.first_run ? V::Zero() : V::Load(run.sums + j);
}

// The end of a run: kLanes sums at a time become outputs, or are kept for
// the next run. Built once per block, so that its constants stay in
// registers: the stores through run.output may alias anything as far as the
// compiler knows.
template <class V>
class Finish {
public:
    HANN_ALWAYS_INLINE explicit Finish(const TapRun& run)
        : output_(run.output),
          sums_(run.sums),
          total_(&run.divisor.total),
          up_(V::Broadcast(&run.divisor.reciprocal_up)),
          down_(V::Broadcast(&run.divisor.reciprocal_down)) {}

    // Outputs [j, j + count) from their sums, or the sums of all kLanes kept
    // (the sums have room for whole registers).
    HANN_ALWAYS_INLINE void operator()(int j, typename V::Vector sums, int count = V::kLanes) const {
        if (!output_) {
            V::Store(sums_ + j, sums);
        } else if (count == V::kLanes) {
            V::StoreFloats(output_ + j, Quotients(sums));
        } else {
            V::StoreFloats(output_ + j, Quotients(sums), count);
        }
    }

    // (float)(sum / W) for each lane: by the two multiplications of Divisor
    // where they agree, which is the correctly rounded quotient as proved
    // there, else by division for all lanes. For kernels that store the
    // floats their own way, too.
    HANN_ALWAYS_INLINE typename V::Floats Quotients(typename V::Vector sums) const {
        const typename V::Floats up = V::ToFloats(V::Mul(sums, up_));
        const typename V::Floats down = V::ToFloats(V::Mul(sums, down_));
        if (V::Same(up, down)) return up;
        return V::ToFloats(V::Divide(sums, total_));
    }

private:
    float* output_;
    double* sums_;
    const double* total_;
    typename V::Vector up_, down_;
};

// Samples up to the last whole register: a run's samples, then zeros for the
// lanes of the last register that have no output. The blocking leaves room.
template <class V>
HANN_ALWAYS_INLINE int SamplesOfWholeRegisters(const TapRun& run) {
    return (run.outputs + V::kLanes - 1) / V::kLanes * V::kLanes + run.taps - 1;
}

// Zeros from run.widened[samples] to the last whole register; a loop of
// fixed length, which the compiler does not make a call of memset (the DLL
// imports nothing).
template <class V>
HANN_ALWAYS_INLINE void ZerosAfter(const TapRun& run, int samples) {
    const int zeros = SamplesOfWholeRegisters<V>(run) - samples;
#pragma GCC unroll 4
    for (int m = 0; m < V::kLanes - 1; ++m) {
        if (m < zeros) run.widened[samples + m] = 0.0;
    }
}

// The run's samples from `first` on widened into run.widened, and the zeros.
template <class V>
HANN_ALWAYS_INLINE void WidenFrom(const TapRun& run, int first) {
    const int samples = run.outputs + run.taps - 1;
    V::Widen(run.oldest, first, samples, run.widened);
    ZerosAfter<V>(run, samples);
}

// The unskewed block: at tap t, register r multiplies the kLanes samples its
// outputs see (one load, newest[j + kLanes r - t]) by w(t), which is
// broadcast once per tap for the whole block. No lane ever lacks a tap, so
// there is no ramp, no padding weight and no mask, whatever the samples are.
// `newest` is the run's newest sample of output 0, widened or not (V::Load
// converts floats). The last register has `last_count` outputs.
template <class V, int kRegisters, class Sample>
HANN_ALWAYS_INLINE void UnskewedBlock(const TapRun& run, const Sample* newest, int j,
                                      int last_count = V::kLanes) {
    typename V::Vector sum[kRegisters];
#pragma GCC unroll 16
    for (int r = 0; r < kRegisters; ++r) sum[r] = StartingSums<V>(run, j + V::kLanes * r);
    const Sample* samples = newest + j;
    const double* weights = run.weights;
    const double* const weights_end = run.weights + run.taps;
#pragma GCC unroll 2
    for (; weights != weights_end; ++weights, --samples) {
        const typename V::Vector weight = V::Broadcast(weights);
#pragma GCC unroll 16
        for (int r = 0; r < kRegisters; ++r) {
            sum[r] = V::Add(sum[r], V::Mul(V::Load(samples + V::kLanes * r), weight));
        }
    }
    const Finish<V> finish(run);
#pragma GCC unroll 16
    for (int r = 0; r < kRegisters - 1; ++r) finish(j + V::kLanes * r, sum[r]);
    finish(j + V::kLanes * (kRegisters - 1), sum[kRegisters - 1], last_count);
}

// Outputs [j, run.outputs), fewer than a whole block, as one block of just
// enough registers: block.Run<kRegisters>(j, last_count) for kRegisters = 1,
// 2, ..., V::kRegisters, the last register with 1 to kLanes outputs. In a block of few registers each chain of sums
// waits on its own adds, so a block of them all costs about what one
// register alone does, where register after register would cost each.
template <class V, int kRegisters = V::kRegisters, class Block>
HANN_ALWAYS_INLINE void PartialBlock(const TapRun& run, int j, const Block& block) {
    static_assert(kRegisters >= 1, "a partial block has at least one register");
    const int outputs = run.outputs - j;
    if constexpr (kRegisters > 1) {
        if (outputs <= V::kLanes * (kRegisters - 1)) return PartialBlock<V, kRegisters - 1>(run, j, block);
    }
    block.template Run<kRegisters>(j, outputs - V::kLanes * (kRegisters - 1));
}

template <class V, class Sample>
struct Unskewed {
    const TapRun& run;
    const Sample* newest;
    template <int kRegisters>
    HANN_ALWAYS_INLINE void Run(int j, int last_count = V::kLanes) const {
        UnskewedBlock<V, kRegisters>(run, newest, j, last_count);
    }
};

// The unskewed kernel on samples widened first: whole blocks, then a partial
// block for the outputs left.
template <class V>
HANN_ALWAYS_INLINE void AccumulateUnskewed(const TapRun& run) {
    constexpr int kBlockOutputs = V::kRegisters * V::kLanes;
    WidenFrom<V>(run, 0);
    const Unskewed<V, double> blocks{run, run.widened + (run.taps - 1)};
    int j = 0;
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) blocks.template Run<V::kRegisters>(j);
    if (j < run.outputs) PartialBlock<V>(run, j, blocks);
}

// The unskewed kernel for the shortest windows, up to `floats_in_place_up_to`
// taps on the floats themselves, converted in the loop rather than widened
// first. Only the outputs after the last whole block use widened samples.
// They go first, then the blocks from the highest down: in place, an output
// replaces a sample that only higher outputs read, so every float is read
// before it is replaced.
template <class V>
HANN_ALWAYS_INLINE void AccumulateUnskewedShort(const TapRun& run, int floats_in_place_up_to) {
    if (run.taps > floats_in_place_up_to) return AccumulateUnskewed<V>(run);
    constexpr int kBlockOutputs = V::kRegisters * V::kLanes;
    const int in_blocks = run.outputs / kBlockOutputs * kBlockOutputs;
    if (in_blocks < run.outputs) {
        WidenFrom<V>(run, in_blocks);
        PartialBlock<V>(run, in_blocks, Unskewed<V, double>{run, run.widened + (run.taps - 1)});
    }
    const Unskewed<V, float> on_floats{run, run.oldest + (run.taps - 1)};
    for (int j = in_blocks - kBlockOutputs; j >= 0; j -= kBlockOutputs) on_floats.template Run<V::kRegisters>(j);
}

}  // namespace shape
}  // namespace hann

#endif  // HANN_KERNEL_SHAPE_H
