// Times the built library, loaded by name as a host loads it, over the cases
// of cases.h, and prints the tables of docs/speed.md: the grid of the calls a
// chart makes and the long calls, each as microseconds per call and its
// share of the peak measured beside it (measure.h). It exists beside the
// Google Benchmark program for what that cannot do: it runs under Wine, where
// Google Benchmark is not packaged, prints the grid, compares a build with
// another's figures, and forces every kernel.
//
//   hann_timing [--kernels] [--save FILE] [--compare FILE] [--batches N]
//
// --kernels also times every kernel of the table, forced through Hann's own
// guard, beside the export and the kernel KernelFor names for the call.
// --save writes the figures to FILE; --compare reads such a file (another
// build's, typically the native one) and prints this build's share of the
// peak as a fraction of that build's, cell by cell.
#include "cases.h"
#include "default_mode.h"
#include "kernels.h"
#include "literal.h"
#include "measure.h"
#include "smooth.h"
#include "workload.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace hann_bench {
namespace {

// 20000 as 20,000.
std::string WithCommas(long value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// Three significant digits, no exponent.
std::string Microseconds(double seconds) {
    const double us = seconds * 1e6;
    char text[32];
    if (us >= 1000) return WithCommas(static_cast<long>(us + 0.5));
    std::snprintf(text, sizeof text, us < 1 ? "%.3f" : us < 10 ? "%.2f" : us < 100 ? "%.1f" : "%.0f", us);
    return text;
}

int WholePercent(double share) { return static_cast<int>(share * 100 + 0.5); }
std::string Percent(double share) { return std::to_string(WholePercent(share)) + "%"; }

// The share, and a mark where it falls short of the target, as printed.
std::string ShareAgainstTarget(double share, double target) {
    return Percent(share) + (target > 0 && WholePercent(share) < WholePercent(target) ? " ✗" : "");
}

using Figures = std::map<std::pair<int, int>, Measurement>;

class Timing {
public:
    Timing(HannFunction hann, Width width, int batches) : hann_(hann), width_(width), batches_(batches) {}

    Measurement Export(Case c) {
        const std::vector<float> input = Prices(c.size);
        std::vector<float> output(input.size());
        const HannFunction hann = hann_;
        return MeasureBesideThePeak([&] { hann(input.data(), c.length, c.size, output.data()); }, width_, batches_);
    }

    double Forced(hann::Kernel kernel, Case c) {
        const std::vector<float> input = Prices(c.size);
        std::vector<float> output(input.size());
        return BestSecondsPerCall(
            [&] { hann::SmoothInDefaultMode(kernel, input.data(), c.length, c.size, output.data()); }, batches_);
    }

    // A kernel forced on `input`, against the peak beside it.
    Measurement ForcedBesideThePeak(hann::Kernel kernel, Case c, const std::vector<float>& input) {
        std::vector<float> output(input.size());
        return MeasureBesideThePeak(
            [&] { hann::SmoothInDefaultMode(kernel, input.data(), c.length, c.size, output.data()); }, width_,
            batches_);
    }

    Measurement Literal(Case c) {
        const std::vector<float> input = Prices(c.size);
        std::vector<float> output(input.size());
        return MeasureBesideThePeak([&] { LiteralHann(input.data(), c.length, c.size, output.data()); }, width_, 3);
    }

private:
    HannFunction hann_;
    Width width_;
    int batches_;
};

const char* KernelNameFor(Case c) { return KernelName(hann::KernelFor(c.length, c.size)); }

// The grid's header: the bars across.
void PrintGridHeader() {
    std::printf("| length \\ bars |");
    for (int bars : kGridBars) std::printf(" %s |", WithCommas(bars).c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < sizeof kGridBars / sizeof kGridBars[0]; ++i) std::printf("---|");
    std::printf("\n");
}

void PrintGrid(const Figures& figures, bool thirty_two_bit) {
    PrintGridHeader();
    for (int length : kGridLengths) {
        std::printf("| %d |", length);
        for (int bars : kGridBars) {
            const Case c{length, bars};
            const Measurement& m = figures.at({length, bars});
            std::printf(" %s µs, %s |", Microseconds(m.seconds).c_str(),
                        ShareAgainstTarget(m.ShareOfPeak(c), TargetShare(c, thirty_two_bit)).c_str());
        }
        std::printf("\n");
    }
}

// The long calls, each with the kernel `kernel_of` names for it.
template <class KernelOf>
void PrintLongCalls(const Figures& figures, bool thirty_two_bit, KernelOf kernel_of) {
    std::printf("| call | kernel | µs | share of the peak | target |\n|---|---|---|---|---|\n");
    for (int length : kLongLengths) {
        const Case c{length, kLongSize};
        const Measurement& m = figures.at({length, kLongSize});
        const double target = TargetShare(c, thirty_two_bit);
        std::printf("| (%d, %s) | %s | %s | %s | %s |\n", length, WithCommas(kLongSize).c_str(), kernel_of(c),
                    Microseconds(m.seconds).c_str(), ShareAgainstTarget(m.ShareOfPeak(c), target).c_str(),
                    target > 0 ? Percent(target).c_str() : "");
    }
}

// This build's share of its peak as a fraction of the other build's share of
// its own, cell by cell.
void PrintComparison(const Figures& figures, const Figures& other) {
    PrintGridHeader();
    for (int length : kGridLengths) {
        std::printf("| %d |", length);
        for (int bars : kGridBars) {
            const Case c{length, bars};
            const auto found = other.find({length, bars});
            if (found == other.end()) {
                std::printf(" - |");
                continue;
            }
            const double fraction = figures.at({length, bars}).ShareOfPeak(c) / found->second.ShareOfPeak(c);
            std::printf(" %s |", ShareAgainstTarget(fraction, kThirtyTwoBitOfNative).c_str());
        }
        std::printf("\n");
    }
}

// Price changes: mixed signs around zero, where the long-window path's
// interval decides least often.
std::vector<float> Returns(int size) {
    std::vector<float> prices = Prices(size);
    for (size_t i = prices.size(); i-- > 1;) prices[i] -= prices[i - 1];
    prices[0] = 0.0f;
    return prices;
}

// The long-window path (the first of the table's that the processor runs)
// against the AVX2 direct kernel where the processor runs it (else the
// direct kernel that KernelFor would take without it), one after the other
// in this run; and the path's share of the peak as if it summed
// every tap, which past 100% is the point.
void PrintLongWindows(Timing& timing, const hann::Processor& processor, bool thirty_two_bit) {
    hann::Kernel long_window = nullptr;
    for (const hann::KernelInfo& kernel : hann::kKernels) {
        if (!long_window && hann::IsLongWindow(kernel.function) && hann::Runs(processor, kernel.needs)) {
            long_window = kernel.function;
        }
    }
    std::printf("| call | series | export | direct kernel | direct µs | %s µs | speed-up | target | "
                "share of the peak, every tap counted |\n|---|---|---|---|---|---|---|---|---|\n",
                KernelName(long_window));
    for (bool returns : {false, true}) {
        for (const LongWindowCase& row : kLongWindowCases) {
            const Case c{row.length, kLongSize};
            const std::vector<float> input = returns ? Returns(c.size) : Prices(c.size);
            const hann::Kernel direct = hann::Runs(processor, hann::InstructionSet::kAvx2)
                                            ? hann::KernelNamed("avx2").function
                                            : hann::DirectKernelFor(c.length, c.size);
            const Measurement direct_m = timing.ForcedBesideThePeak(direct, c, input);
            const Measurement long_m = timing.ForcedBesideThePeak(long_window, c, input);
            const double speed_up = direct_m.seconds / long_m.seconds;
            const double target =
                returns ? (thirty_two_bit ? kMixedSignSpeedUpThirtyTwoBit : kMixedSignSpeedUp)
                        : thirty_two_bit ? row.thirty_two_bit_speed_up : row.native_speed_up;
            char figure[64];
            std::snprintf(figure, sizeof figure, "%.2fx%s", speed_up, speed_up < target ? " ✗" : "");
            std::printf("| (%d, %s) | %s | %s | %s | %s | %s | %s | %.2fx | %s |\n", c.length,
                        WithCommas(c.size).c_str(), returns ? "returns" : "prices", KernelNameFor(c),
                        KernelName(direct), Microseconds(direct_m.seconds).c_str(),
                        Microseconds(long_m.seconds).c_str(), figure, target, Percent(long_m.ShareOfPeak(c)).c_str());
        }
    }
}

// The export on a long series with a NaN every kNanEvery values against the
// same call on the finite one, the two one after the other, the best of
// three calls each (a call takes up to seconds).
void PrintNanSeries(HannFunction hann) {
    std::printf("| call | finite µs | with a NaN every %s µs | ratio | target |\n|---|---|---|---|---|\n",
                WithCommas(kNanEvery).c_str());
    const std::vector<float> finite = Prices(kNanSeriesSize);
    std::vector<float> with_nans = finite;
    for (size_t at = kNanEvery; at < with_nans.size(); at += kNanEvery) with_nans[at] = std::nanf("");
    std::vector<float> output(finite.size());
    for (int length : kNanSeriesLengths) {
        double seconds[2] = {1e300, 1e300};
        for (int round = 0; round < 3; ++round) {
            for (int nans = 0; nans < 2; ++nans) {
                const float* input = (nans ? with_nans : finite).data();
                const auto start = Clock::now();
                hann(input, length, kNanSeriesSize, output.data());
                seconds[nans] = std::min(seconds[nans], std::chrono::duration<double>(Clock::now() - start).count());
            }
        }
        const double ratio = seconds[1] / seconds[0];
        std::printf("| (%s, %s) | %s | %s | %.2f%s | %.1f |\n", WithCommas(length).c_str(),
                    WithCommas(kNanSeriesSize).c_str(), Microseconds(seconds[0]).c_str(),
                    Microseconds(seconds[1]).c_str(), ratio, ratio > kNanSeriesSlowdown ? " ✗" : "",
                    kNanSeriesSlowdown);
    }
}

bool Save(const char* path, const Figures& figures) {
    FILE* file = std::fopen(path, "w");
    if (!file) return false;
    for (const auto& [shape, m] : figures) {
        std::fprintf(file, "%d %d %.9g %.9g\n", shape.first, shape.second, m.seconds, m.peak);
    }
    return std::fclose(file) == 0;
}

bool Load(const char* path, Figures* figures) {
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    int length = 0, size = 0;
    Measurement m;
    while (std::fscanf(file, "%d %d %lg %lg", &length, &size, &m.seconds, &m.peak) == 4) (*figures)[{length, size}] = m;
    std::fclose(file);
    return !figures->empty();
}

void PrintForcedKernels(Timing& timing, const Figures& figures, const hann::Processor& processor) {
    std::printf("| call | KernelFor | export µs |");
    for (const hann::KernelInfo& kernel : hann::kKernels) {
        if (hann::Runs(processor, kernel.needs)) std::printf(" %s µs |", kernel.name);
    }
    std::printf(" export / named |\n|---|---|---|");
    for (const hann::KernelInfo& kernel : hann::kKernels) {
        if (hann::Runs(processor, kernel.needs)) std::printf("---|");
    }
    std::printf("---|\n");
    for (const Case c : AllCases()) {
        const hann::Kernel named = hann::KernelFor(c.length, c.size);
        const double exported = figures.at({c.length, c.size}).seconds;
        double named_seconds = 0.0;
        std::printf("| (%d, %s) | %s | %s |", c.length, WithCommas(c.size).c_str(), KernelName(named),
                    Microseconds(exported).c_str());
        for (const hann::KernelInfo& kernel : hann::kKernels) {
            if (!hann::Runs(processor, kernel.needs)) continue;
            const double seconds = timing.Forced(kernel.function, c);
            if (kernel.function == named) named_seconds = seconds;
            std::printf(" %s |", Microseconds(seconds).c_str());
        }
        std::printf(" %.2f |\n", exported / named_seconds);
    }
}

}  // namespace
}  // namespace hann_bench

int main(int argc, char** argv) {
    using namespace hann_bench;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the tables as they are, without CR
#endif
    bool forced_kernels = false;
    bool nan_series_only = false;  // just the table of long series with NaNs
    const char* save = nullptr;
    const char* compare = nullptr;
    int batches = kBatches;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kernels") == 0) {
            forced_kernels = true;
        } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            save = argv[++i];
        } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
            compare = argv[++i];
        } else if (std::strcmp(argv[i], "--nan-series") == 0) {
            nan_series_only = true;
        } else if (std::strcmp(argv[i], "--batches") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            batches = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: hann_timing [--kernels] [--save FILE] [--compare FILE] [--batches N] [--nan-series]\n");
            return 2;
        }
    }
    Figures other;
    if (compare && !Load(compare, &other)) {
        std::fprintf(stderr, "hann_timing: cannot read figures from %s\n", compare);
        return 1;
    }
    HannLibrary library(HannLibraryBesideExecutable());
    if (!library.function()) {
        std::fprintf(stderr, "hann_timing: %s\n", library.error().c_str());
        return 1;
    }
    if (nan_series_only) {
        PrintNanSeries(library.function());
        return 0;
    }
    const hann::Processor processor = ProcessorItself();
    const Width widest = WidestOf(processor);
    const bool thirty_two_bit = sizeof(void*) == 4;
    Timing timing(library.function(), widest, batches);

    Figures figures;
    for (const Case c : AllCases()) figures[{c.length, c.size}] = timing.Export(c);
    double lowest_peak = 1e300, highest_peak = 0.0;
    for (const auto& entry : figures) {
        lowest_peak = std::min(lowest_peak, entry.second.peak);
        highest_peak = std::max(highest_peak, entry.second.peak);
    }

    std::printf("%d-bit build. Each call is timed against the peak loop at the widest vectors this processor and "
                "system run, %s, measured beside it, which read %.1f to %.1f G multiply-adds/s in this run",
                thirty_two_bit ? 32 : 64, NameOf(widest), lowest_peak / 1e9, highest_peak / 1e9);
    // The narrower widths' peaks, once, for scale.
    for (Width width : {Width::kYmm, Width::kXmm}) {
        if (static_cast<int>(width) < static_cast<int>(widest)) {
            std::printf("; %s: %.1f G", NameOf(width), PeakRate(width) / 1e9);
        }
    }
    std::printf(". ✗ marks a share below its target.\n\n");
    std::printf("The calls a chart makes, µs per call and share of the peak:\n\n");
    PrintGrid(figures, thirty_two_bit);
    std::printf("\nLong calls:\n\n");
    PrintLongCalls(figures, thirty_two_bit, KernelNameFor);
    // Where the system records less than the processor runs (Wine records no
    // AVX512F), the export takes the narrower kernels; the widest, forced.
    const hann::Processor recorded = hann::ThisProcessor();
    if (recorded.avx2 != processor.avx2 || recorded.avx512 != processor.avx512) {
        auto widest_of = [&](Case c) { return hann::KernelOn(processor, c.length); };
        Figures forced;
        for (const Case c : AllCases()) forced[{c.length, c.size}] = timing.ForcedBesideThePeak(widest_of(c), c, Prices(c.size));
        std::printf("\nThe system here records less than the processor runs, so the export takes narrower kernels. "
                    "The kernels the table chooses for this processor itself, forced through Hann's own guard, "
                    "against the same peak:\n\n");
        PrintGrid(forced, thirty_two_bit);
        std::printf("\n");
        PrintLongCalls(forced, thirty_two_bit, [&](Case c) { return KernelName(widest_of(c)); });
    }
    std::printf("\nLong windows, the long-window path against the direct kernel (µs per call, the two one after "
                "the other; ✗ marks a speed-up below its target):\n\n");
    PrintLongWindows(timing, processor, thirty_two_bit);
    if (compare) {
        std::printf("\nEach cell's share of the peak as a fraction of the native one (%s); ✗ marks one below %s:\n\n",
                    compare, Percent(kThirtyTwoBitOfNative).c_str());
        PrintComparison(figures, other);
    }
    std::printf("\nLong series with NaNs, the export (µs per call, the best of three; ✗ marks a ratio above its "
                "target):\n\n");
    PrintNanSeries(library.function());
    const Measurement literal = timing.Literal(kLiteralCase);
    std::printf("\nThe literal form, a cosine per window sample, takes %s µs at (%d, %s): %.0f times the export.\n",
                Microseconds(literal.seconds).c_str(), kLiteralCase.length, WithCommas(kLiteralCase.size).c_str(),
                literal.seconds / figures.at({kLiteralCase.length, kLiteralCase.size}).seconds);
    if (forced_kernels) {
        std::printf("\nThe export beside every kernel forced through Hann's own guard (µs per call, one after "
                    "another); the last column is the export's time over that of the kernel KernelFor names:\n\n");
        PrintForcedKernels(timing, figures, processor);
    }
    if (save && !Save(save, figures)) {
        std::fprintf(stderr, "hann_timing: cannot write %s\n", save);
        return 1;
    }
    return 0;
}
