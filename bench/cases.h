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

// Long windows over kLongSize bars: the widest long-window path against the
// AVX2 direct kernel (where the processor runs it; else the direct kernel
// beside it), on prices and on their returns (mixed signs around zero),
// with the speed-up each should reach, natively and in the 32-bit build; on
// returns at least kMixedSignSpeedUp (kMixedSignSpeedUpThirtyTwoBit) at every
// length.
struct LongWindowCase {
    int length;
    double native_speed_up, thirty_two_bit_speed_up;
};
constexpr LongWindowCase kLongWindowCases[] = {{1000, 2.5, 1.8}, {2000, 4.5, 3.5}, {5000, 10, 8}, {20000, 25, 14}};
constexpr double kMixedSignSpeedUp = 2.0, kMixedSignSpeedUpThirtyTwoBit = 1.3;

// Long series with a NaN every kNanEvery values, against the same call on
// the finite series: the outputs whose windows hold a NaN must cost no more
// than the others, within kNanSeriesSlowdown.
constexpr int kNanSeriesSize = 2000000;
constexpr int kNanEvery = 300000;
constexpr int kNanSeriesLengths[] = {100000, 1000000};
constexpr double kNanSeriesSlowdown = 1.5;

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

// The share of the peak beside it that a call should reach, natively or in
// the 32-bit build, each against the peak loop at the widest vectors that
// the processor and the system run (zmm on a processor with AVX-512F, in
// 32-bit builds too); 0 where no target is set. (14, 1,000), which once had
// a target of its own, is a cell of the grid and held to the grid's.
inline double TargetShare(Case c, bool thirty_two_bit) {
    if (c.size == kLongSize) {
        if (c.length >= 50) return thirty_two_bit ? 0.60 : 0.75;
        if (c.length == 14) return thirty_two_bit ? 0.38 : 0.45;
        if (c.length == 4) return thirty_two_bit ? 0.25 : 0.30;
        return 0.0;
    }
    if (c.size >= 1000) return thirty_two_bit ? 0.30 : 0.40;
    return thirty_two_bit ? 0.25 : 0.30;
}

// The 32-bit build's share of its peak, in every cell of the grid, is at least
// this fraction of the native build's share of its own: the targets' ratio.
constexpr double kThirtyTwoBitOfNative = 0.75;

}  // namespace hann_bench

#endif  // HANN_BENCH_CASES_H
