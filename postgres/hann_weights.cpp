// The weights from the library's own degrees and cosine table (src/window.h),
// so that hann_weights() gives the numbers Hann multiplies by.
#include "hann_weights.h"

#include "window.h"

extern "C" void hann_fill_weights(int length, int first, int count, double* weights) {
    hann::WindowDegrees degrees(length, static_cast<std::int64_t>(first) + 1);
    for (int j = 0; j < count; ++j) weights[j] = hann::WeightOfDegree(degrees.Next());
}
