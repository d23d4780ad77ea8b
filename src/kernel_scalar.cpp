// The plain loop: the definition that every vector kernel must match bit for bit.
#include "kernels.h"

namespace hann {

void AccumulateScalar(const TapRun& run) { AccumulateScalarFrom(run, 0); }

void AccumulateScalarFrom(const TapRun& run, int first_output) {
    for (int j = first_output; j < run.outputs; ++j) {
        double sum = run.first_run ? 0.0 : run.sums[j];
        for (int t = 0; t < run.taps; ++t) sum += run.samples[j - t] * run.weights[t];
        if (run.output) {
            run.output[j] = static_cast<float>(sum / run.total_weight);
        } else {
            run.sums[j] = sum;
        }
    }
}

}  // namespace hann
