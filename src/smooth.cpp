#include "smooth.h"

#include "window.h"

#if defined(HANN_HAVE_X86_KERNELS)
#include "cpu_features.h"
#endif

namespace hann {
namespace {

// The couplings between the blocking and the kernel table.
constexpr bool kBlockGranuleFits = [] {
    for (const KernelInfo& kernel : kKernels) {
        if (kernel.block_outputs <= 0 || kBlockGranule % kernel.block_outputs != 0) return false;
    }
    return true;
}();
static_assert(kBlockGranuleFits, "every block of outputs must be whole register blocks of every kernel");
static_assert(kManyRunOutputs % kBlockGranule == 0, "blocks of a many-run window are whole granules");
static_assert(kManyRunOutputs + kManyRunOutputs + kRunTaps - 1 <= kAreaDoubles, "sums and samples must fit");
static_assert(BlockOutputs(kRunTaps) >= kBlockGranule, "a one-run block must hold a granule");
constexpr const KernelInfo& kLastKernel = kKernels[sizeof kKernels / sizeof kKernels[0] - 1];
static_assert(kLastKernel.needs == InstructionSet::kAny && kLastKernel.chosen_up_to_length == kAnyLength,
              "the last kernel must run anywhere, for any length, so that KernelFor always finds one");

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

    // A window that fits one run needs its weights only once, and no running
    // sums, which leaves the whole area to samples.
    const bool one_run = length <= kRunTaps;
    if (one_run) FillWeights(weights, length, 0, length);
    const std::int64_t block_outputs = BlockOutputs(length);

    TapRun run;
    run.weights = weights;
    run.sums = area;
    run.widened = one_run ? area : area + kManyRunOutputs;
    // The same sum for every output, in the same order, so it is formed once.
    run.divisor = DivisorOf(TotalWeight(length));

    // Highest block first: output[i] reads input[i - 2] and below, so an
    // in-place call never reads a value it has already replaced.
    const std::int64_t first_output = static_cast<std::int64_t>(length) + 1;
    for (std::int64_t end = size; end > first_output;) {
        const std::int64_t begin = end - block_outputs > first_output ? end - block_outputs : first_output;
        run.outputs = static_cast<int>(end - begin);
        for (std::int64_t first_tap = 0; first_tap < length; first_tap += kRunTaps) {
            run.taps = static_cast<int>(length - first_tap < kRunTaps ? length - first_tap : kRunTaps);
            if (!one_run) FillWeights(weights, length, first_tap, run.taps);
            // Tap t of output begin + j is input[begin + j - 2 - first_tap - t].
            run.oldest = input + (begin - 2 - first_tap - (run.taps - 1));
            run.first_run = first_tap == 0;
            run.output = first_tap + run.taps == length ? output + begin : nullptr;
            kernel(run);
        }
        end = begin;
    }
}

Kernel KernelFor(int length, int size) {
#if defined(HANN_HAVE_X86_KERNELS)
    const bool avx2 = Avx2ForCall(static_cast<std::int64_t>(length) * (static_cast<std::int64_t>(size) - length - 1));
#else
    (void)size;
    const bool avx2 = false;
#endif
    for (const KernelInfo& kernel : kKernels) {
        if (length > kernel.chosen_up_to_length) continue;
        if (kernel.needs == InstructionSet::kAvx2 && !avx2) continue;
        return kernel.function;
    }
    return kLastKernel.function;
}

}  // namespace hann
