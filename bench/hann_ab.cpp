// Compares two builds of the library on one machine, which neither other
// benchmark program can: batches of calls of the two alternate, so that a
// neighbour's load falls on both alike, and the best batch of each is kept
// (measure.h). Both must give the same bits.
//
//   hann_ab LIBRARY_A LIBRARY_B [--rounds N] [LENGTH:SIZE...]
//
// Without cases it runs the benchmark's cases. On Windows give the two DLLs
// different file names, so that the loader does not take one for the other.
#include "cases.h"
#include "hann_loader.h"
#include "measure.h"
#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hann_bench {
namespace {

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
    if (cases.empty()) cases = AllCases();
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
        const HannFunction hann_a = a.function(), hann_b = b.function();
        auto call_a = [&] { hann_a(input.data(), c.length, c.size, output_a.data()); };
        auto call_b = [&] { hann_b(input.data(), c.length, c.size, output_b.data()); };
        // Short batches, so that A and B alternate faster than a neighbour's load changes.
        const long calls = CallsPerBatch(call_a, kBatchSeconds / 5);
        double best_a = 1e300, best_b = 1e300;
        for (long round = 0; round < rounds; ++round) {
            best_a = std::min(best_a, SecondsPerCallOfBatch(call_a, calls));
            best_b = std::min(best_b, SecondsPerCallOfBatch(call_b, calls));
        }
        std::printf("%-18s %11.3f %11.3f %8.3f\n", NameOf(c).c_str(), best_a * 1e6, best_b * 1e6, best_b / best_a);
    }
    return 0;
}
