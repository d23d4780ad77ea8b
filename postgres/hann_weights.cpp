// The weights from the library's own degrees and cosine table (src/window.h),
// so that hann_weights() gives the numbers Hann multiplies by.
#include "hann_weights.h"

#include "window.h"

extern "C" void hann_fill_weights(int length, double* weights) {
    hann::WindowDegrees degrees(length);
    for (int k = 0; k < length; ++k) weights[k] = hann::WeightOfDegree(degrees.Next());
}
