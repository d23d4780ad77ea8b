// Hann-weighted moving average: the exported entry point.
#include "hann.h"

#include "default_mode.h"
#include "smooth.h"
#include "writes_anything.h"

#if defined(__i386__)
// 32-bit hosts may call with a stack aligned to 4 bytes only.
#define HANN_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define HANN_REALIGN_STACK
#endif

extern "C" HANN_REALIGN_STACK void HANN_CALL Hann(const float* input, int length, int size,
                                                  float* output) {
    if (!hann::WritesAnything(length, size)) return;
    hann::SmoothInDefaultMode(hann::KernelFor(length, size), input, length, size, output);
}
