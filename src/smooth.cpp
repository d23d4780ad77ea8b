#include "smooth.h"

#include "cpu_features.h"
#include "window.h"

#include <cstdint>

namespace hann {
namespace {

// Outputs are worked on in blocks, and each block's taps in runs of at most
// kRunTaps: the samples and weights of a run are widened once into the working
// area and then serve every output of the block. Blocks are whole multiples
// of every kernel's register block, so that only a call's last block has
// outputs left over for the slower remainder paths.
constexpr int kRunTaps = 256;
constexpr int kBlockGranule = 48;  // AVX2 on x86-64; 2 x 24 (SSE2), 2 x 24 and 4 x 12 (32-bit)
constexpr int kAreaDoubles = 800;   // samples, and the running sums when a window needs several runs
constexpr int kManyRunOutputs = 5 * kBlockGranule;
static_assert(kManyRunOutputs + kManyRunOutputs + kRunTaps - 1 <= kAreaDoubles, "sums and samples must fit");
static_assert(kBlockGranule + kRunTaps - 1 <= kAreaDoubles, "a one-run block must fit");

// Below this many multiply-adds, asking the processor whether it has AVX2
// would cost more than it saves: two cpuid leaves take about 2.5 us on a
// virtual machine, while AVX2 saves about 40% of a call's SSE2 time, which is
// some 15 us at this size.
constexpr std::int64_t kWorkWorthAskingTheProcessor = std::int64_t{1} << 16;

double TotalWeight(int length) {
    WindowDegrees degrees(length);
    double total = 0.0;
    for (int k = 0; k < length; ++k) total += WeightOfDegree(degrees.Next());
    return total;
}

// weights[t] = w(first_tap + 1 + t), then kWeightPadding zeros. Two
// interleaved walks, odd and even taps, halve the chain of dependent steps.
void FillWeights(double* weights, int length, std::int64_t first_tap, int taps) {
    WindowDegrees odd(length, first_tap + 1, 2), even(length, first_tap + 2, 2);
    int t = 0;
    for (; t + 1 < taps; t += 2) {
        weights[t] = WeightOfDegree(odd.Next());
        weights[t + 1] = WeightOfDegree(even.Next());
    }
    if (t < taps) weights[t] = WeightOfDegree(odd.Next());
    for (int pad = taps; pad < taps + kWeightPadding; ++pad) weights[pad] = 0.0;
}

}  // namespace

void Smooth(Kernel kernel, const float* input, int length, int size, float* output) {
    if (length <= 0) {
        for (int i = size - 1; i > length && i >= 0; --i) output[i] = 0.0f;
        return;
    }
    double padded_weights[kWeightPadding + kRunTaps + kWeightPadding];
    double area[kAreaDoubles];
    double* const weights = padded_weights + kWeightPadding;
    for (int t = 0; t < kWeightPadding; ++t) padded_weights[t] = 0.0;

    // The same sum for every output, in the same order, so it is formed once.
    const double total_weight = TotalWeight(length);
    // A window that fits one run needs its weights only once, and no running
    // sums, which leaves the whole area to samples.
    const bool one_run = length <= kRunTaps;
    if (one_run) FillWeights(weights, length, 0, length);
    double* const sums = area;
    double* const samples = one_run ? area : area + kManyRunOutputs;
    const std::int64_t block_outputs =
        one_run ? (kAreaDoubles - length + 1) / kBlockGranule * kBlockGranule : kManyRunOutputs;

    // Highest block first: output[i] reads input[i - 2] and below, so an
    // in-place call never reads a value it has already replaced.
    const std::int64_t first_output = static_cast<std::int64_t>(length) + 1;
    for (std::int64_t end = size; end > first_output;) {
        const std::int64_t begin = end - block_outputs > first_output ? end - block_outputs : first_output;
        const int outputs = static_cast<int>(end - begin);
        for (std::int64_t first_tap = 0; first_tap < length; first_tap += kRunTaps) {
            const int taps = static_cast<int>(length - first_tap < kRunTaps ? length - first_tap : kRunTaps);
            if (!one_run) FillWeights(weights, length, first_tap, taps);
            // Tap t of output begin + j is input[begin + j - 2 - first_tap - t].
            const float* oldest = input + (begin - 2 - first_tap - (taps - 1));
            const bool last_run = first_tap + taps == length;
            kernel(TapRun{oldest, samples, weights, taps, outputs, sums, first_tap == 0,
                          last_run ? output + begin : nullptr, total_weight});
        }
        end = begin;
    }
}

Kernel KernelFor(int length, int size) {
#if defined(HANN_HAVE_X86_KERNELS)
    const std::int64_t work = static_cast<std::int64_t>(length) * (static_cast<std::int64_t>(size) - length - 1);
    if (work >= kWorkWorthAskingTheProcessor && ProcessorHasAvx2()) return AccumulateAvx2;
    return AccumulateSse2;  // the baseline of every x86 target
#else
    (void)length;
    (void)size;
    return AccumulateScalar;
#endif
}

}  // namespace hann
