// The literal reference, compiled with exact floating-point options whatever
// the parent's flags are. A program linked with -ffast-math starts with
// flush-to-zero and denormals-are-zero set (GCC's crtfastmath), so the
// reference runs in the default mode, as the library's entry point does.
#include "support/cosine_of_degree.h"

#include <xmmintrin.h>

void ExactReferenceHann(const float* input, int length, int size, float* output) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    hann_test::ReferenceHann(input, length, size, output);
    _mm_setcsr(saved);
}
