// The native side of bench/wasm_benchmark.mjs: times the built library,
// loaded by name as a host loads it, on a price-like series for each
// LENGTH:SIZE given, and prints "LENGTH SIZE SECONDS_PER_CALL KERNEL" a line.
//
//   hann_wasm_native_timing 14:1000 50:100000 ...
#include "measure.h"
#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Seconds per call: measure.h's batches, but the best of five of at least
// 50 ms each, as bench/wasm_benchmark.mjs times the modules, so that the two
// sides compare.
constexpr double kBatchSeconds = 0.05;
constexpr int kBatches = 5;

template <class Call>
double SecondsPerCall(Call call) {
    const long calls = hann_bench::CallsPerBatch(call, kBatchSeconds);
    double best = 1e300;
    for (int batch = 0; batch < kBatches; ++batch) best = std::min(best, hann_bench::SecondsPerCallOfBatch(call, calls));
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    HannLibrary library(HannLibraryBesideExecutable());
    if (!library.function()) {
        std::fprintf(stderr, "hann_wasm_native_timing: %s\n", library.error().c_str());
        return 1;
    }
    const HannFunction hann = library.function();
    for (int i = 1; i < argc; ++i) {
        int length = 0, size = 0;
        if (std::sscanf(argv[i], "%d:%d", &length, &size) != 2 || length < 1 || size <= length + 1) {
            std::fprintf(stderr, "usage: hann_wasm_native_timing LENGTH:SIZE...\n");
            return 2;
        }
        const std::vector<float> input = hann_bench::Prices(size);
        std::vector<float> output(input.size());
        const double seconds = SecondsPerCall([&] { hann(input.data(), length, size, output.data()); });
        std::printf("%d %d %.9g %s\n", length, size, seconds, hann_bench::KernelName(hann::KernelFor(length, size)));
    }
    return 0;
}
