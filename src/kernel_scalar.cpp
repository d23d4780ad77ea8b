// The plain loop: the definition that every vector kernel must match bit for bit.
#include "kernels.h"

namespace hann {

void AccumulateScalar(const TapRun& run) {
    const int samples = run.outputs + run.taps - 1;
    for (int m = 0; m < samples; ++m) run.widened[m] = static_cast<double>(run.oldest[m]);
    AccumulateScalarFrom(run, 0);
}

void AccumulateScalarFrom(const TapRun& run, int first_output) {
    const double* newest = run.widened + (run.taps - 1);
    for (int j = first_output; j < run.outputs; ++j) {
        double sum = run.first_run ? 0.0 : run.sums[j];
        for (int t = 0; t < run.taps; ++t) sum += newest[j - t] * run.weights[t];
        if (run.output) {
            run.output[j] = static_cast<float>(sum / run.divisor.total);
        } else {
            run.sums[j] = sum;
        }
    }
}

}  // namespace hann
