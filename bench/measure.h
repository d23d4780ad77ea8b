// How every benchmark program times a call and the peak beside it.
//
// A call is timed in batches of repeated calls, each lasting about a
// millisecond, and the best batch counts: on a shared machine a neighbour's
// load only ever slows a batch down. The limit is the multiply-then-add peak
// loop (peak_loop.h) of the widest instruction set the processor has, timed
// the same way just before and just after the call; the higher of the two
// readings counts, so that a call measured in a slow moment is not flattered.
#ifndef HANN_BENCH_MEASURE_H
#define HANN_BENCH_MEASURE_H

#include "cases.h"
#include "kernels.h"
#include "peak_loop.h"

#if defined(HANN_HAVE_X86_KERNELS)
#include "cpu_features.h"
#endif

#include <algorithm>
#include <chrono>

namespace hann_bench {

using Clock = std::chrono::steady_clock;

constexpr double kBatchSeconds = 1e-3;
constexpr int kBatches = 25;

// Seconds per call over one batch of `calls` calls.
template <class Call>
double SecondsPerCallOfBatch(Call& call, long calls) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) call();
    return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(calls);
}

// Calls in one batch of about `batch_seconds`, after a first call that warms
// the caches.
template <class Call>
long CallsPerBatch(Call& call, double batch_seconds = kBatchSeconds) {
    call();
    double once = SecondsPerCallOfBatch(call, 1);
    if (once < batch_seconds / 100) once = SecondsPerCallOfBatch(call, 100);
    return once >= batch_seconds ? 1 : static_cast<long>(batch_seconds / (once > 1e-9 ? once : 1e-9)) + 1;
}

// Seconds per call: the best of `batches` batches.
template <class Call>
double BestSecondsPerCall(Call call, int batches = kBatches) {
    const long calls = CallsPerBatch(call);
    double best = 1e300;
    for (int batch = 0; batch < batches; ++batch) best = std::min(best, SecondsPerCallOfBatch(call, calls));
    return best;
}

// The vector widths of the peak loop.
enum class Width { kXmm, kYmm, kZmm };

inline const char* NameOf(Width width) {
    switch (width) {
        case Width::kXmm: return "xmm (128-bit)";
        case Width::kYmm: return "ymm (256-bit, AVX2)";
        case Width::kZmm: return "zmm (512-bit, AVX-512F)";
    }
    return "";
}

// The processor as it is, and as the system saves its registers, asked with
// cpuid and xgetbv: what the benchmarks force kernels on and take the peak
// of, whatever the system records (Wine records no AVX512F).
inline hann::Processor ProcessorItself() {
#if defined(HANN_HAVE_X86_KERNELS)
    return hann::ProcessorByCpuid();
#else
    return hann::ThisProcessor();
#endif
}

// The widest vectors that the processor runs and the system saves: the
// machine's limit.
inline Width WidestOf(const hann::Processor& processor) {
    return processor.avx512 ? Width::kZmm : processor.avx2 ? Width::kYmm : Width::kXmm;
}

// Multiply-adds per second of the peak loop at `width`.
inline double PeakRate(Width width) {
    constexpr long kRounds = 20000;
    double madds = 0.0;
    const double seconds = BestSecondsPerCall([&] {
        madds = width == Width::kZmm ? PeakLoopAvx512(kRounds)
                : width == Width::kYmm ? PeakLoopAvx2(kRounds)
                                       : PeakLoopSse2(kRounds);
    });
    return madds / seconds;
}

// A call's time and the peak beside it.
struct Measurement {
    double seconds = 0.0;  // per call
    double peak = 0.0;     // multiply-adds per second

    double Rate(Case c) const { return MultiplyAdds(c) / seconds; }
    // 0.5 is half the peak.
    double ShareOfPeak(Case c) const { return Rate(c) / peak; }
};

template <class Call>
Measurement MeasureBesideThePeak(Call call, Width width, int batches = kBatches) {
    Measurement m;
    m.peak = PeakRate(width);
    m.seconds = BestSecondsPerCall(call, batches);
    m.peak = std::max(m.peak, PeakRate(width));
    return m;
}

}  // namespace hann_bench

#endif  // HANN_BENCH_MEASURE_H
