// The calls the benchmarks time, shared by the Google Benchmark program and
// the timing program for Windows, so that both report the same rows.
#ifndef HANN_BENCH_CASES_H
#define HANN_BENCH_CASES_H

#include <cstdint>

namespace hann_bench {

struct Case {
    int length;
    int size;
};

constexpr Case kCases[] = {{4, 100000},  {14, 1000},   {14, 100000},  {50, 100000},
                           {200, 100000}, {500, 100000}, {2000, 50000}};

// The per-sample-cosine form is timed at this one shape only: it is slow.
constexpr Case kLiteralCase = {50, 100000};

// Multiply-adds in one call: one per window sample per written output.
inline double MultiplyAdds(Case c) {
    return static_cast<double>(c.length) * static_cast<double>(c.size - c.length - 1);
}

}  // namespace hann_bench

#endif  // HANN_BENCH_CASES_H
