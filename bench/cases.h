// The calls the benchmarks time, and their names, shared by the Google
// Benchmark program, the timing program for Windows and hann_ab, so that all
// of them report the same rows.
#ifndef HANN_BENCH_CASES_H
#define HANN_BENCH_CASES_H

#include <string>

namespace hann_bench {

struct Case {
    int length;
    int size;
};

// The lengths charts use most (9, 14, 21, 50, 200), the last length the
// short-window kernel takes on x86-64 (21) and on 32-bit x86 (32), and long
// windows; the small call that takes the baseline kernel.
constexpr Case kCases[] = {{4, 100000},  {9, 100000},   {14, 1000},    {14, 100000}, {21, 100000}, {32, 100000},
                           {50, 100000}, {100, 100000}, {200, 100000}, {500, 100000}, {2000, 100000}};

// The per-sample-cosine form is timed at this one shape only: it is slow.
constexpr Case kLiteralCase = {50, 100000};

// Multiply-adds in one call: one per window sample per written output.
inline double MultiplyAdds(Case c) {
    return static_cast<double>(c.length) * static_cast<double>(c.size - c.length - 1);
}

// Row names: Hann/LENGTH/SIZE, and Literal/LENGTH/SIZE for the cosine form.
inline std::string NameOf(Case c, const char* form = "Hann") {
    return std::string(form) + "/" + std::to_string(c.length) + "/" + std::to_string(c.size);
}

}  // namespace hann_bench

#endif  // HANN_BENCH_CASES_H
