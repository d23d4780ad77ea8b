// Google Benchmark for the built library, loaded by name as a host loads it.
// Reports multiply-adds per second and the ratio to the peak loops measured
// at start-up in the same run.
#include "cases.h"
#include "cpu_features.h"
#include "literal.h"
#include "peak_loop.h"
#include "workload.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace hann_bench {
namespace {

double peak_sse2 = 0.0;  // multiply-adds per second
double peak_avx2 = 0.0;

template <class Loop>
double MeasurePeak(Loop loop) {
    double best = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        const double madds = loop(50000000L);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        if (madds / seconds.count() > best) best = madds / seconds.count();
    }
    return best;
}

// Rates over the timed loop; the ratios are plain numbers (0.5 is half the peak).
void ReportRates(benchmark::State& state, double madds_per_iteration, double seconds) {
    const double rate = madds_per_iteration * static_cast<double>(state.iterations()) / seconds;
    state.counters["madds/s"] = benchmark::Counter(rate);
    state.counters["of_sse2_peak"] = benchmark::Counter(rate / peak_sse2);
    if (peak_avx2 > 0.0) state.counters["of_avx2_peak"] = benchmark::Counter(rate / peak_avx2);
}

template <class Call>
double TimedLoop(benchmark::State& state, Call call) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Hann(benchmark::State& state, HannFunction hann, Case c) {
    const std::vector<float> input = Prices(c.size);
    std::vector<float> output(input.size());
    const double seconds = TimedLoop(state, [&] {
        hann(input.data(), c.length, c.size, output.data());
        benchmark::DoNotOptimize(output.data());
    });
    state.SetLabel(KernelName(hann::KernelFor(c.length, c.size)));
    ReportRates(state, MultiplyAdds(c), seconds);
}

void BM_Literal(benchmark::State& state, Case c) {
    const std::vector<float> input = Prices(c.size);
    std::vector<float> output(input.size());
    const double seconds = TimedLoop(state, [&] {
        LiteralHann(input.data(), c.length, c.size, output.data());
        benchmark::DoNotOptimize(output.data());
    });
    ReportRates(state, MultiplyAdds(c), seconds);
}

template <class Loop>
void BM_PeakLoop(benchmark::State& state, Loop loop) {
    double madds = 0.0;
    for (auto _ : state) madds += loop(1000000L);
    state.counters["madds/s"] = benchmark::Counter(madds, benchmark::Counter::kIsRate);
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
    peak_sse2 = MeasurePeak(PeakLoopSse2);
    benchmark::RegisterBenchmark("PeakLoop/sse2", BM_PeakLoop<double (*)(long)>, PeakLoopSse2);
    if (hann::ProcessorHasAvx2()) {
        peak_avx2 = MeasurePeak(PeakLoopAvx2);
        benchmark::RegisterBenchmark("PeakLoop/avx2", BM_PeakLoop<double (*)(long)>, PeakLoopAvx2);
    }
    for (Case c : kCases) {
        const std::string name = "Hann/" + std::to_string(c.length) + "/" + std::to_string(c.size);
        benchmark::RegisterBenchmark(name.c_str(), BM_Hann, library.function(), c)->Unit(benchmark::kMicrosecond);
    }
    const std::string literal = "Literal/" + std::to_string(kLiteralCase.length) + "/" + std::to_string(kLiteralCase.size);
    benchmark::RegisterBenchmark(literal.c_str(), BM_Literal, kLiteralCase)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
