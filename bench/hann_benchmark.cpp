// Google Benchmark for the built library, loaded by name as a host loads it.
// Reports multiply-adds per second and the ratio to the peak loops, which
// are measured again beside every case: on a shared machine the rates drift
// from second to second, and a peak taken once would flatter or wrong every
// row that follows.
#include "cases.h"
#include "cpu_features.h"
#include "literal.h"
#include "peak_loop.h"
#include "workload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace hann_bench {
namespace {

bool have_avx2 = false;

// Best of a few short runs of a peak loop, in multiply-adds per second.
double MeasurePeak(double (*loop)(long)) {
    double best = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        const double madds = loop(1000000L);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        best = std::max(best, madds / seconds.count());
    }
    return best;
}

struct Peaks {
    double sse2 = 0.0, avx2 = 0.0;
    void Measure() {
        sse2 = std::max(sse2, MeasurePeak(PeakLoopSse2));
        if (have_avx2) avx2 = std::max(avx2, MeasurePeak(PeakLoopAvx2));
    }
};

// Runs the timed loop between two measurements of the peaks, and reports
// the rate over the timed loop with its ratios (0.5 is half the peak) to the
// higher of the two measurements.
template <class Call>
void TimeBesideThePeaks(benchmark::State& state, double madds_per_call, Call call) {
    Peaks peaks;
    peaks.Measure();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peaks.Measure();
    const double rate = madds_per_call * static_cast<double>(state.iterations()) / seconds;
    state.counters["madds/s"] = benchmark::Counter(rate);
    state.counters["of_sse2_peak"] = benchmark::Counter(rate / peaks.sse2);
    if (have_avx2) {
        state.counters["avx2_peak"] = benchmark::Counter(peaks.avx2);
        state.counters["of_avx2_peak"] = benchmark::Counter(rate / peaks.avx2);
    }
}

void BM_Hann(benchmark::State& state, HannFunction hann, Case c) {
    const std::vector<float> input = Prices(c.size);
    std::vector<float> output(input.size());
    TimeBesideThePeaks(state, MultiplyAdds(c), [&] {
        hann(input.data(), c.length, c.size, output.data());
        benchmark::DoNotOptimize(output.data());
    });
    state.SetLabel(KernelName(hann::KernelFor(c.length, c.size)));
}

void BM_Literal(benchmark::State& state, Case c) {
    const std::vector<float> input = Prices(c.size);
    std::vector<float> output(input.size());
    TimeBesideThePeaks(state, MultiplyAdds(c), [&] {
        LiteralHann(input.data(), c.length, c.size, output.data());
        benchmark::DoNotOptimize(output.data());
    });
    state.SetLabel("cos");
}

}  // namespace
}  // namespace hann_bench

int main(int argc, char** argv) {
    using namespace hann_bench;
    static HannLibrary library(HannLibraryBesideExecutable());
    if (!library.function()) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    have_avx2 = hann::ProcessorHasAvx2();
    for (Case c : kCases) {
        benchmark::RegisterBenchmark(NameOf(c).c_str(), BM_Hann, library.function(), c)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(NameOf(kLiteralCase, "Literal").c_str(), BM_Literal, kLiteralCase)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
