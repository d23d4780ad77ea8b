// The floating-point mode the average is computed in, whatever the caller's.
#ifndef HANN_DEFAULT_MODE_H
#define HANN_DEFAULT_MODE_H

#include "kernels.h"

namespace hann {

// Smooth(kernel, ...) in round-to-nearest, with every exception masked and no
// flush-to-zero; the caller's floating-point control and status come back
// exactly as they were. This is Hann's guard, with the kernel chosen by the
// caller, so that the tests and the fuzzer can run each kernel through it.
void SmoothInDefaultMode(Kernel kernel, const float* input, int length, int size, float* output);

}  // namespace hann

#endif  // HANN_DEFAULT_MODE_H
