// Times the built library, loaded by name as a host loads it, over the same
// cases as the Google Benchmark program, for the builds (Windows, under Wine)
// where Google Benchmark is not available.
//
//   hann_timing [--reference-peak MADDS_PER_SECOND]
//
// The reference peak, typically the native 64-bit AVX2 peak loop of the same
// machine, adds a column with each rate's share of it. On a shared machine the
// rates drift from second to second, so the peak loops are measured again
// just before every case and the highest of those readings is the peak.
#include "cases.h"
#include "cpu_features.h"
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
        if (each < best) best = each;
    }
    return best;
}

double Peak(double (*loop)(long)) {
    double madds = 0.0;
    const double seconds = SecondsPerCall([&] { madds = loop(2000000L); }, 0.02);
    return madds / seconds;
}

void PrintRow(const std::string& name, const char* kernel, double seconds, double madds, double peak_sse2,
              double peak_avx2, double reference_peak) {
    const double rate = madds / seconds;
    std::printf("%-18s %-7s %11.1f %10.2f", name.c_str(), kernel, seconds * 1e6, rate / 1e9);
    if (peak_avx2 > 0) std::printf(" %8.0f%%", 100.0 * rate / peak_avx2); else std::printf(" %9s", "-");
    std::printf(" %8.0f%%", 100.0 * rate / peak_sse2);
    if (reference_peak > 0) std::printf(" %8.0f%%", 100.0 * rate / reference_peak);
    std::printf("\n");
}

}  // namespace
}  // namespace hann_bench

int main(int argc, char** argv) {
    using namespace hann_bench;
    double reference_peak = 0.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference-peak") == 0 && i + 1 < argc) {
            reference_peak = std::strtod(argv[++i], nullptr);
        } else {
            std::fprintf(stderr, "usage: hann_timing [--reference-peak MADDS_PER_SECOND]\n");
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
    double peak_sse2 = 0.0, peak_avx2 = 0.0;
    auto remeasure_peaks = [&] {
        peak_sse2 = std::max(peak_sse2, Peak(PeakLoopSse2));
        if (avx2) peak_avx2 = std::max(peak_avx2, Peak(PeakLoopAvx2));
    };
    struct Row {
        std::string name;
        const char* kernel;
        double seconds, madds;
    };
    std::vector<Row> rows;
    double fast_literal_case = 0.0;
    for (Case c : kCases) {
        const std::vector<float> input = Prices(c.size);
        std::vector<float> output(input.size());
        remeasure_peaks();
        const double seconds = SecondsPerCall([&] { hann(input.data(), c.length, c.size, output.data()); });
        if (c.length == kLiteralCase.length && c.size == kLiteralCase.size) fast_literal_case = seconds;
        rows.push_back({"Hann/" + std::to_string(c.length) + "/" + std::to_string(c.size),
                        KernelName(hann::KernelFor(c.length, c.size)), seconds, MultiplyAdds(c)});
    }
    const std::vector<float> input = Prices(kLiteralCase.size);
    std::vector<float> output(input.size());
    const double literal = SecondsPerCall(
        [&] { LiteralHann(input.data(), kLiteralCase.length, kLiteralCase.size, output.data()); }, 0.0);
    rows.push_back({"Literal/" + std::to_string(kLiteralCase.length) + "/" + std::to_string(kLiteralCase.size), "cos",
                    literal, MultiplyAdds(kLiteralCase)});
    remeasure_peaks();

    std::printf("%d-bit build; peak loops: sse2 %.2f, avx2 %.2f G multiply-adds/s\n",
                static_cast<int>(sizeof(void*) * 8), peak_sse2 / 1e9, peak_avx2 / 1e9);
    std::printf("%-18s %-7s %11s %10s %9s %9s%s\n", "case", "kernel", "us/call", "G madds/s", "of avx2", "of sse2",
                reference_peak > 0 ? "   of ref" : "");
    for (const Row& row : rows) {
        PrintRow(row.name, row.kernel, row.seconds, row.madds, peak_sse2, peak_avx2, reference_peak);
    }
    if (fast_literal_case > 0) std::printf("speed-up over the literal form: %.0fx\n", literal / fast_literal_case);
    return 0;
}
