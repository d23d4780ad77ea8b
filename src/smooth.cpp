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
// So the lowest block, rounded up to whole registers of 8 outputs (TapRun),
// is no larger than a whole block.
static_assert(kBlockGranule % 8 == 0 && kManyRunOutputs % 8 == 0, "blocks of outputs must be whole registers of 8");
static_assert(kManyRunOutputs % kBlockGranule == 0, "blocks of a many-run window are whole granules");
static_assert(kManyRunOutputs + kManyRunOutputs + kRunTaps - 1 <= kAreaDoubles, "sums and samples must fit");
static_assert(BlockOutputs(kRunTaps) >= kBlockGranule, "a one-run block must hold a granule");
constexpr const KernelInfo& kLastKernel = kKernels[sizeof kKernels / sizeof kKernels[0] - 1];
static_assert(kLastKernel.needs == InstructionSet::kAny && kLastKernel.chosen_up_to_length == kAnyLength &&
                  kLastKernel.chosen_from_length <= 1,
              "the last kernel must run anywhere, for any length, so that KernelFor always finds one");

// weights[t] = w(first_tap + 1 + t), then kWeightPadding zeros; and those
// weights added to *total in increasing tap order, which makes the divisor's
// sum when the runs are filled in order. (A double comes back through memory:
// 32-bit x86 would return it on the x87 stack.) Two interleaved walks, odd
// and even taps, halve the chain of dependent steps.
void FillWeights(double* weights, int length, std::int64_t first_tap, int taps, double* total) {
    WindowDegrees odd(length, first_tap + 1, 2), even(length, first_tap + 2, 2);
    double sum = *total;
    int t = 0;
    for (; t + 1 < taps; t += 2) {
        weights[t] = WeightOfDegree(odd.Next());
        weights[t + 1] = WeightOfDegree(even.Next());
        sum += weights[t];
        sum += weights[t + 1];
    }
    if (t < taps) {
        weights[t] = WeightOfDegree(odd.Next());
        sum += weights[t];
    }
    for (int pad = taps; pad < taps + kWeightPadding; ++pad) weights[pad] = 0.0;
    *total = sum;
}

}  // namespace

// Out of line, so that its area is on the stack only when it runs, not while
// the long-window path has its own.
__attribute__((noinline)) void SmoothDirect(Kernel kernel, const float* input, int length, int size,
                                            float* output) {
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
    const std::int64_t block_outputs = BlockOutputs(length);

    TapRun run;
    run.weights = weights;
    run.sums = area;
    run.widened = one_run ? area : area + kManyRunOutputs;
    run.widened_room = one_run ? kAreaDoubles : kAreaDoubles - kManyRunOutputs;
    // The divisor is the same sum for every output, in the same order, so it
    // is formed once, from the weights as they are first filled.
    bool have_divisor = one_run;
    double total = 0.0;
    if (one_run) {
        FillWeights(weights, length, 0, length, &total);
        run.divisor = DivisorOf(total);
    }

    // Highest block first: output[i] reads input[i - 2] and below, so an
    // in-place call never reads a value it has already replaced.
    const std::int64_t first_output = static_cast<std::int64_t>(length) + 1;
    for (std::int64_t end = size; end > first_output;) {
        const std::int64_t begin = end - block_outputs > first_output ? end - block_outputs : first_output;
        run.outputs = static_cast<int>(end - begin);
        for (std::int64_t first_tap = 0; first_tap < length; first_tap += kRunTaps) {
            run.taps = static_cast<int>(length - first_tap < kRunTaps ? length - first_tap : kRunTaps);
            if (!one_run) {
                double with_these = total;
                FillWeights(weights, length, first_tap, run.taps, &with_these);
                if (!have_divisor) total = with_these;
            }
            // Tap t of output begin + j is input[begin + j - 2 - first_tap - t].
            run.oldest = input + (begin - 2 - first_tap - (run.taps - 1));
            run.first_run = first_tap == 0;
            run.output = first_tap + run.taps == length ? output + begin : nullptr;
            if (run.output && !have_divisor) {
                run.divisor = DivisorOf(total);
                have_divisor = true;
            }
            kernel(run);
        }
        end = begin;
    }
}

namespace {

// Out of line, so that the direct kernels' calls pass through Smooth with no
// more than two comparisons.
__attribute__((noinline)) void SmoothLong(Kernel kernel, const float* input, int length, int size, float* output) {
#if defined(HANN_HAVE_X86_KERNELS)
    if (kernel == AccumulateAvx512LongWindow) {
        return SmoothAvx512LongWindow(DirectKernelFor(length, size), input, length, size, output);
    }
    if (kernel == AccumulateAvx2LongWindow) {
        return SmoothAvx2LongWindow(DirectKernelFor(length, size), input, length, size, output);
    }
#else
    (void)kernel;  // there is one long-window path
#endif
    SmoothLongWindow(DirectKernelFor(length, size), input, length, size, output);
}

}  // namespace

void Smooth(Kernel kernel, const float* input, int length, int size, float* output) {
    if (IsLongWindow(kernel) && length > 0) return SmoothLong(kernel, input, length, size, output);
    SmoothDirect(kernel, input, length, size, output);
}

Processor ProcessorForCall(std::int64_t work) {
#if defined(HANN_HAVE_X86_KERNELS)
    return FeaturesForCall(work);
#else
    (void)work;
    return Processor{};
#endif
}

Processor ThisProcessor() { return ProcessorForCall(INT64_MAX); }

Kernel KernelOn(const Processor& processor, int length, bool direct_only) {
    for (const KernelInfo& kernel : kKernels) {
        if (direct_only && IsLongWindow(kernel.function)) continue;
        if (length >= kernel.chosen_from_length && length <= kernel.chosen_up_to_length &&
            Runs(processor, kernel.needs)) {
            return kernel.function;
        }
    }
    return kLastKernel.function;
}

namespace {

Kernel ChosenKernel(int length, int size, bool direct_only) {
    const Processor processor =
        ProcessorForCall(static_cast<std::int64_t>(length) * (static_cast<std::int64_t>(size) - length - 1));
    return KernelOn(processor, length, direct_only);
}

}  // namespace

Kernel KernelFor(int length, int size) { return ChosenKernel(length, size, false); }

Kernel DirectKernelFor(int length, int size) { return ChosenKernel(length, size, true); }

}  // namespace hann
