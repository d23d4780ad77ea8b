// Compares two builds of the library on one machine: the calls of the two
// alternate, so that a neighbour's load falls on both alike, and the best of
// many calls of each is kept. Both must give the same bits.
//
//   hann_ab LIBRARY_A LIBRARY_B [--rounds N] [LENGTH:SIZE...]
//
// Without cases it runs the benchmark's cases. On Windows give the two DLLs
// different file names, so that the loader does not take one for the other.
#include "cases.h"
#include "hann_loader.h"
#include "workload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hann_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Calls in one timed batch: enough to last about 20 us.
long CallsPerBatch(HannFunction hann, const std::vector<float>& input, std::vector<float>& output, Case c) {
    const auto start = Clock::now();
    hann(input.data(), c.length, c.size, output.data());
    const double once = std::chrono::duration<double>(Clock::now() - start).count();
    return once >= 20e-6 ? 1 : static_cast<long>(20e-6 / (once > 1e-9 ? once : 1e-9)) + 1;
}

double TimeBatch(HannFunction hann, const std::vector<float>& input, std::vector<float>& output, Case c,
                 long calls) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) hann(input.data(), c.length, c.size, output.data());
    return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(calls);
}

bool ParseCase(const char* text, Case* c) {
    char* end = nullptr;
    const long length = std::strtol(text, &end, 10);
    if (*end != ':') return false;
    const long size = std::strtol(end + 1, &end, 10);
    if (*end != '\0' || length < 1 || size <= length + 1 || size > 100000000) return false;
    *c = Case{static_cast<int>(length), static_cast<int>(size)};
    return true;
}

}  // namespace
}  // namespace hann_bench

int main(int argc, char** argv) {
    using namespace hann_bench;
    const char* usage = "usage: hann_ab LIBRARY_A LIBRARY_B [--rounds N] [LENGTH:SIZE...]\n";
    if (argc < 3) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    long rounds = 400;
    std::vector<Case> cases;
    for (int i = 3; i < argc; ++i) {
        Case c{};
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::strtol(argv[++i], nullptr, 10);
        } else if (ParseCase(argv[i], &c)) {
            cases.push_back(c);
        } else {
            std::fprintf(stderr, "hann_ab: %s is not LENGTH:SIZE\n%s", argv[i], usage);
            return 2;
        }
    }
    if (cases.empty()) cases.assign(std::begin(kCases), std::end(kCases));
    HannLibrary a(argv[1]), b(argv[2]);
    for (const HannLibrary* library : {&a, &b}) {
        if (!library->function()) {
            std::fprintf(stderr, "hann_ab: %s\n", library->error().c_str());
            return 1;
        }
    }
    std::printf("%-18s %11s %11s %8s\n", "case", "A us/call", "B us/call", "B/A");
    for (const Case c : cases) {
        const std::vector<float> input = Prices(c.size);
        std::vector<float> output_a(input.size()), output_b(input.size());
        a.function()(input.data(), c.length, c.size, output_a.data());
        b.function()(input.data(), c.length, c.size, output_b.data());
        if (std::memcmp(output_a.data(), output_b.data(), output_a.size() * sizeof(float)) != 0) {
            std::fprintf(stderr, "hann_ab: the two libraries give different bits at %d:%d\n", c.length, c.size);
            return 1;
        }
        const long calls = CallsPerBatch(a.function(), input, output_a, c);
        double best_a = 1e300, best_b = 1e300;
        for (long round = 0; round < rounds; ++round) {
            const double time_a = TimeBatch(a.function(), input, output_a, c, calls);
            const double time_b = TimeBatch(b.function(), input, output_b, c, calls);
            if (time_a < best_a) best_a = time_a;
            if (time_b < best_b) best_b = time_b;
        }
        std::printf("%-18s %11.2f %11.2f %8.3f\n", NameOf(c).c_str(), best_a * 1e6, best_b * 1e6, best_b / best_a);
    }
    return 0;
}
