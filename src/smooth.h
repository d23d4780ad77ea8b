// The average itself, over whole blocks of outputs, with a chosen kernel.
#ifndef HANN_SMOOTH_H
#define HANN_SMOOTH_H

#include "kernels.h"
#include "writes_anything.h"

#include <cstdint>

namespace hann {

// Outputs are worked on in blocks, and each block's taps in runs of at most
// kRunTaps: the samples and weights of a run are widened once into the
// working area and then serve every output of the block.
constexpr int kRunTaps = 256;
// Blocks are whole multiples of this many outputs (see kBlockGranuleFits).
constexpr int kBlockGranule = 48;
// The working area: samples, and the running sums when a window needs several
// runs. Twice the outputs per block of 800 doubles halve how often a window of
// several runs refills its weights: hann_ab, AVX-512, (300, 100k) 0.88,
// (500, 100k) 0.87 (docs/speed.md).
constexpr int kAreaDoubles = 1500;
// Outputs per block of a window that needs several runs.
constexpr int kManyRunOutputs = 10 * kBlockGranule;

// Outputs per block for a window of this length: as many as the working area
// holds with one run, a fixed number with several. The call's last block
// (its lowest outputs) has what is left.
constexpr int BlockOutputs(int length) {
    return length <= kRunTaps ? (kAreaDoubles - length + 1) / kBlockGranule * kBlockGranule : kManyRunOutputs;
}

// Does what Hann does, with `kernel` for the inner loop, for any call that
// WritesAnything. The caller sets the floating-point mode. Uses a fixed
// working area of 14 KB of stack (the samples and the sums, and the
// weights), whatever the length.
void Smooth(Kernel kernel, const float* input, int length, int size, float* output);

// Smooth with a kernel that sums every tap, which the long-window path's
// blocks left to the direct sums call straight.
void SmoothDirect(Kernel kernel, const float* input, int length, int size, float* output);

// The fastest kernel for a call of this shape on this processor, from
// kKernels: the first chosen for the length that ProcessorForCall runs.
Kernel KernelFor(int length, int size);
// The same, of the kernels that sum every tap: all but the long-window path's.
Kernel DirectKernelFor(int length, int size);
// The rule itself: the first kernel of kKernels chosen for the length that
// `processor` runs (of those that sum every tap, if `direct_only`).
Kernel KernelOn(const Processor& processor, int length, bool direct_only = false);

// The long-window path's blocks of outputs and chunks of taps
// (long_window.cpp), here so that the tests find their edges.
constexpr int kLongWindowBlockOutputs = 320;
constexpr int kLongWindowChunkTaps = 640;

// What Smooth does given AccumulateLongWindow, AccumulateAvx2LongWindow or
// AccumulateAvx512LongWindow (long_window.cpp), with `direct` for the blocks of outputs it leaves to the
// direct sums. The same stack bound: its own area is never held while
// `direct` has Smooth's.
void SmoothLongWindow(Kernel direct, const float* input, int length, int size, float* output);
#if defined(HANN_HAVE_X86_KERNELS)
void SmoothAvx2LongWindow(Kernel direct, const float* input, int length, int size, float* output);
void SmoothAvx512LongWindow(Kernel direct, const float* input, int length, int size, float* output);
#endif

}  // namespace hann

#endif  // HANN_SMOOTH_H
