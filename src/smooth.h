// The average itself, over whole blocks of outputs, with a chosen kernel.
#ifndef HANN_SMOOTH_H
#define HANN_SMOOTH_H

#include "kernels.h"

namespace hann {

// Does what Hann does, with `kernel` for the inner loop, for any size > 0 and
// length < size - 1. The caller sets the floating-point mode. Uses a fixed
// working area of 8.5 KB of stack, whatever the length.
void Smooth(Kernel kernel, const float* input, int length, int size, float* output);

// The fastest kernel for a call of this shape on this processor. Small calls
// take the baseline kernel without asking the processor anything, since that
// question costs more than their whole work on a virtual machine.
Kernel KernelFor(int length, int size);

}  // namespace hann

#endif  // HANN_SMOOTH_H
