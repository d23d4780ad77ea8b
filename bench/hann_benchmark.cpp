// Google Benchmark for the built library, loaded by name as a host loads it,
// over the cases of cases.h: natively, for what the timing program does not
// give, filters (--benchmark_filter=Hann/14/), repetitions and JSON
// (--benchmark_format=json). Each row reports multiply-adds per second and
// its share of the peak loop measured just before and just after it, as
// measure.h defines them for every benchmark program.
#include "cases.h"
#include "kernels.h"
#include "literal.h"
#include "measure.h"
#include "workload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace hann_bench {
namespace {

Width widest = Width::kXmm;

// Runs the timed loop between two measurements of the peak, and reports the
// rate over the loop with its share of the higher of the two.
template <class Call>
void TimeBesideThePeak(benchmark::State& state, Case c, Call call) {
    Measurement m;
    m.peak = PeakRate(widest);
    const auto start = Clock::now();
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    m.peak = std::max(m.peak, PeakRate(widest));
    state.counters["madds/s"] = benchmark::Counter(m.Rate(c));
    state.counters["peak"] = benchmark::Counter(m.peak);
    state.counters["of_peak"] = benchmark::Counter(m.ShareOfPeak(c));
}

void BM_Hann(benchmark::State& state, HannFunction hann, Case c) {
    const std::vector<float> input = Prices(c.size);
    std::vector<float> output(input.size());
    TimeBesideThePeak(state, c, [&] {
        hann(input.data(), c.length, c.size, output.data());
        benchmark::DoNotOptimize(output.data());
    });
    state.SetLabel(KernelName(hann::KernelFor(c.length, c.size)));
}

void BM_Literal(benchmark::State& state, Case c) {
    const std::vector<float> input = Prices(c.size);
    std::vector<float> output(input.size());
    TimeBesideThePeak(state, c, [&] {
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
    const hann::Processor processor = ProcessorItself();
    widest = WidestOf(processor);
    for (Case c : AllCases()) {
        benchmark::RegisterBenchmark(NameOf(c).c_str(), BM_Hann, library.function(), c)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(NameOf(kLiteralCase, "Literal").c_str(), BM_Literal, kLiteralCase)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
