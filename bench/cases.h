// The calls the benchmarks time, their names and the share of the peak each
// should reach: one list for the Google Benchmark program, the timing
// program and hann_ab, so that all of them report the same rows.
#ifndef HANN_BENCH_CASES_H
#define HANN_BENCH_CASES_H

#include <string>
#include <vector>

namespace hann_bench {

struct Case {
    int length;
    int size;
};

// The calls a chart makes: the windows its users pick most, over the bars a
// chart holds. Printed as a grid, lengths down and bars across.
constexpr int kGridLengths[] = {9, 14, 20, 50, 200};
constexpr int kGridBars[] = {300, 1000, 2500, 5000, 20000};

// Long calls: the lengths of the targets, the last lengths of the short-window
// kernel on 32-bit x86 (20) and on x86-64 (60), and long windows.
constexpr int kLongSize = 100000;
constexpr int kLongLengths[] = {4, 9, 14, 20, 50, 60, 100, 200, 500, 2000};

// Long windows over kLongSize bars: the long-window path against the direct
// kernel beside it, on prices and on their returns (mixed signs around
// zero), with the speed-up each should reach, natively and in the 32-bit
// build; on returns at least kMixedSignSpeedUp at every length.
struct LongWindowCase {
    int length;
    double native_speed_up, thirty_two_bit_speed_up;
};
constexpr LongWindowCase kLongWindowCases[] = {{1000, 1.5, 1.5}, {2000, 2.5, 2.5}, {5000, 6, 5}, {20000, 20, 15}};
constexpr double kMixedSignSpeedUp = 0.95;

// The per-sample-cosine form is timed at this one shape only: it is slow.
constexpr Case kLiteralCase = {50, kLongSize};

// The grid row by row, then the long calls.
inline std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int length : kGridLengths) {
        for (int bars : kGridBars) cases.push_back({length, bars});
    }
    for (int length : kLongLengths) cases.push_back({length, kLongSize});
    return cases;
}

// Multiply-adds in one call: one per window sample per written output.
inline double MultiplyAdds(Case c) {
    return static_cast<double>(c.length) * static_cast<double>(c.size - c.length - 1);
}

// Row names: Hann/LENGTH/SIZE, and Literal/LENGTH/SIZE for the cosine form.
inline std::string NameOf(Case c, const char* form = "Hann") {
    return std::string(form) + "/" + std::to_string(c.length) + "/" + std::to_string(c.size);
}

// The share of the peak beside it that a call should reach, natively (against
// the AVX2 peak loop) or in the 32-bit build (against its own AVX2 peak loop);
// 0 where no target is set.
inline double TargetShare(Case c, bool thirty_two_bit) {
    if (c.size == kLongSize) {
        if (c.length >= 50) return thirty_two_bit ? 0.65 : 0.75;
        if (c.length == 14) return thirty_two_bit ? 0.45 : 0.55;
        if (c.length == 4 && !thirty_two_bit) return 0.35;
        return 0.0;
    }
    if (c.size >= 1000) return thirty_two_bit ? 0.51 : 0.60;
    return thirty_two_bit ? 0.34 : 0.40;
}

// The 32-bit build's share of its peak, in every cell of the grid, is at least
// this fraction of the native build's share of its own.
constexpr double kThirtyTwoBitOfNative = 0.85;

}  // namespace hann_bench

#endif  // HANN_BENCH_CASES_H
