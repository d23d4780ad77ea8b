// The literal reference, compiled with exact floating-point options whatever
// the parent's flags are. A program linked with -ffast-math starts with
// flush-to-zero set (GCC's crtfastmath: FTZ and DAZ in MXCSR on x86, FZ in
// FPCR on AArch64), so the reference runs in the default mode, as the
// library's entry point does.
#include "support/cosine_of_degree.h"
#include "support/floating_point_mode.h"

void ExactReferenceHann(const float* input, int length, int size, float* output) {
    void (*reference)(const float*, int, int, float*) = hann_test::ReferenceHann;
    hann_test::CallUnderMode(hann_test::kDefaultMode, reference, input, length, size, output);
}
