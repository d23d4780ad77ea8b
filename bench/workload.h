// Shared set-up of the benchmark programs: a price-like input, the library
// loaded as a host loads it, and which kernel the library picks for a call.
#ifndef HANN_BENCH_WORKLOAD_H
#define HANN_BENCH_WORKLOAD_H

#include "hann_loader.h"
#include "smooth.h"

#include <cstdint>
#include <vector>

namespace hann_bench {

// A random walk around 100, like a price series.
inline std::vector<float> Prices(int size) {
    std::vector<float> prices(static_cast<size_t>(size));
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    double price = 100.0;
    for (float& p : prices) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        price += (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.5;
        p = static_cast<float>(price);
    }
    return prices;
}

// The kernel's name in the library's table.
inline const char* KernelName(hann::Kernel kernel) {
    for (const hann::KernelInfo& info : hann::kKernels) {
        if (info.function == kernel) return info.name;
    }
    return "?";
}

}  // namespace hann_bench

#endif  // HANN_BENCH_WORKLOAD_H
