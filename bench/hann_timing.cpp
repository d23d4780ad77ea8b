// Times the built library, loaded by name as a host loads it, over the same
// cases as the Google Benchmark program, for the builds (Windows, under Wine)
// where Google Benchmark is not available.
//
//   hann_timing [--reference-peak MADDS_PER_SECOND] [--kernels]
//
// On a shared machine the rates drift from second to second, so the peak
// loops are measured just before and just after every case, and each case is
// compared with the higher of its own two readings. The reference peak,
// typically the native 64-bit AVX2 peak of the same machine, adds a column
// with each rate's share of it. --kernels also times every kernel of the
// table, forced, at every case.
#include "cases.h"
#include "cpu_features.h"
#include "default_mode.h"
#include "literal.h"
#include "peak_loop.h"
#include "workload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace hann_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Best of five batches, each long enough to time well: seconds per call.
template <class Call>
double SecondsPerCall(Call call, double batch_seconds = 0.05) {
    call();
    const auto probe_start = Clock::now();
    call();
    const double once = std::chrono::duration<double>(Clock::now() - probe_start).count();
    const long calls = once >= batch_seconds ? 1 : static_cast<long>(batch_seconds / (once > 1e-9 ? once : 1e-9)) + 1;
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i) call();
        const double each = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(calls);
        best = std::min(best, each);
    }
    return best;
}

double Peak(double (*loop)(long)) {
    double madds = 0.0;
    const double seconds = SecondsPerCall([&] { madds = loop(1000000L); }, 0.01);
    return madds / seconds;
}

struct Peaks {
    double sse2 = 0.0, avx2 = 0.0;
    void Measure(bool avx2_too) {
        sse2 = std::max(sse2, Peak(PeakLoopSse2));
        if (avx2_too) avx2 = std::max(avx2, Peak(PeakLoopAvx2));
    }
};

// Times a call between two measurements of the peaks.
template <class Call>
double SecondsBesideThePeaks(Call call, bool avx2, Peaks* peaks, double batch_seconds = 0.05) {
    peaks->Measure(avx2);
    const double seconds = SecondsPerCall(call, batch_seconds);
    peaks->Measure(avx2);
    return seconds;
}

void PrintRow(const std::string& name, const char* kernel, double seconds, double madds, const Peaks& peaks,
              double reference_peak) {
    const double rate = madds / seconds;
    std::printf("%-18s %-10s %11.1f %10.2f", name.c_str(), kernel, seconds * 1e6, rate / 1e9);
    if (peaks.avx2 > 0) {
        std::printf(" %10.2f %8.0f%%", peaks.avx2 / 1e9, 100.0 * rate / peaks.avx2);
    } else {
        std::printf(" %10s %9s", "-", "-");
    }
    std::printf(" %8.0f%%", 100.0 * rate / peaks.sse2);
    if (reference_peak > 0) std::printf(" %8.0f%%", 100.0 * rate / reference_peak);
    std::printf("\n");
}

}  // namespace
}  // namespace hann_bench

int main(int argc, char** argv) {
    using namespace hann_bench;
    double reference_peak = 0.0;
    bool forced_kernels = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference-peak") == 0 && i + 1 < argc) {
            reference_peak = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--kernels") == 0) {
            forced_kernels = true;
        } else {
            std::fprintf(stderr, "usage: hann_timing [--reference-peak MADDS_PER_SECOND] [--kernels]\n");
            return 2;
        }
    }
    HannLibrary library(HannLibraryBesideExecutable());
    if (!library.function()) {
        std::fprintf(stderr, "hann_timing: %s\n", library.error().c_str());
        return 1;
    }
    const HannFunction hann = library.function();
    const bool avx2 = hann::ProcessorHasAvx2();

    std::printf("%d-bit build; each case against the peak loops measured beside it\n",
                static_cast<int>(sizeof(void*) * 8));
    std::printf("%-18s %-10s %11s %10s %10s %9s %9s%s\n", "case", "kernel", "us/call", "G madds/s", "avx2 peak",
                "of avx2", "of sse2", reference_peak > 0 ? "   of ref" : "");
    double fast_literal_case = 0.0;
    for (Case c : kCases) {
        const std::vector<float> input = Prices(c.size);
        std::vector<float> output(input.size());
        Peaks peaks;
        const double seconds =
            SecondsBesideThePeaks([&] { hann(input.data(), c.length, c.size, output.data()); }, avx2, &peaks);
        if (c.length == kLiteralCase.length && c.size == kLiteralCase.size) fast_literal_case = seconds;
        PrintRow(NameOf(c), KernelName(hann::KernelFor(c.length, c.size)), seconds, MultiplyAdds(c), peaks,
                 reference_peak);
    }
    {
        const std::vector<float> input = Prices(kLiteralCase.size);
        std::vector<float> output(input.size());
        Peaks peaks;
        const double literal = SecondsBesideThePeaks(
            [&] { LiteralHann(input.data(), kLiteralCase.length, kLiteralCase.size, output.data()); }, avx2, &peaks,
            0.0);
        PrintRow(NameOf(kLiteralCase, "Literal"), "cos", literal, MultiplyAdds(kLiteralCase), peaks, reference_peak);
        if (fast_literal_case > 0) std::printf("speed-up over the literal form: %.0fx\n", literal / fast_literal_case);
    }

    if (forced_kernels) {
        // Every kernel the processor runs, forced through Hann's own guard,
        // in microseconds per call: where each one is the fastest. Kernels
        // are timed one after another, so compare close figures with hann_ab
        // or an alternating run instead.
        std::printf("\nforced kernels, us/call\n%-18s", "case");
        for (const hann::KernelInfo& kernel : hann::kKernels) {
            if (kernel.needs != hann::InstructionSet::kAvx2 || avx2) std::printf(" %11s", kernel.name);
        }
        std::printf("\n");
        for (Case c : kCases) {
            const std::vector<float> input = Prices(c.size);
            std::vector<float> output(input.size());
            std::printf("%-18s", NameOf(c).c_str());
            for (const hann::KernelInfo& kernel : hann::kKernels) {
                if (kernel.needs == hann::InstructionSet::kAvx2 && !avx2) continue;
                const double seconds = SecondsPerCall([&] {
                    hann::SmoothInDefaultMode(kernel.function, input.data(), c.length, c.size, output.data());
                });
                std::printf(" %11.1f", seconds * 1e6);
            }
            std::printf("\n");
        }
    }
    return 0;
}
