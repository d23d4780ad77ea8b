// The weights from the library's own degrees and cosine table (src/window.h
// of the library's sources), so that hann_weights() gives the numbers that
// Hann multiplies by.
#include "weights.h"

#include "window.h"

extern "C" void hann_r_fill_weights(int length, double* weights) {
    hann::WindowDegrees degrees(length);
    for (int k = 0; k < length; ++k) weights[k] = hann::WeightOfDegree(degrees.Next());
}
