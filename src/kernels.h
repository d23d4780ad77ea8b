// The inner loop of the average, in one variant per instruction set. Every
// variant gives exactly the bits of AccumulateScalar: each lane of a vector
// holds one output's sum, each product is rounded before it is added, and the
// products are added in increasing tap order. Only the order in which
// different outputs are worked on changes, never the order within one.
#ifndef HANN_KERNELS_H
#define HANN_KERNELS_H

namespace hann {

// Space kept readable, and zero, on each side of TapRun::weights, so that a
// vector of consecutive weights may start up to this many taps early or end
// this many taps late.
constexpr int kWeightPadding = 7;

// One run of consecutive taps over a block of consecutive outputs.
struct TapRun {
    // The run's samples, oldest first: tap t of output j is oldest[taps - 1 + j - t],
    // for j in [0, outputs) and t in [0, taps).
    const float* oldest;
    // Room for the outputs + taps - 1 samples widened to double. Every kernel
    // widens them all before it writes an output, which keeps in-place calls
    // correct.
    double* widened;
    // weights[t] for t in [0, taps), with kWeightPadding zeros on both sides.
    const double* weights;
    int taps;
    int outputs;
    // The running sums, one per output. Read first unless `first_run`;
    // written unless `output` is set.
    double* sums;
    bool first_run;
    // Set on the last run of taps: output[j] = (float)(sum_j / total_weight).
    float* output;
    double total_weight;
};

using Kernel = void (*)(const TapRun&);

void AccumulateScalar(const TapRun& run);
// The scalar loop for outputs [first_output, run.outputs) only, on samples
// already widened: the vector kernels finish the outputs left over after
// their last full vector with it.
void AccumulateScalarFrom(const TapRun& run, int first_output);
#if defined(HANN_HAVE_X86_KERNELS)  // set by the build, which alone decides whether they exist
void AccumulateSse2(const TapRun& run);
void AccumulateAvx2(const TapRun& run);
#endif

}  // namespace hann

#endif  // HANN_KERNELS_H
