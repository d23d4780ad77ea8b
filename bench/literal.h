// The average as first written down, for the speed-up: the tests' literal
// reference, with the platform's cosine at every window sample of every
// output, as the average was defined before the library had its table.
#ifndef HANN_BENCH_LITERAL_H
#define HANN_BENCH_LITERAL_H

#include "support/reference.h"

#include <cmath>

namespace hann_bench {

inline void LiteralHann(const float* input, int length, int size, float* output) {
    hann_test::ReferenceHann(input, length, size, output,
                             [](int degree) { return std::cos(degree * hann_test::kDegreeToRadian); });
}

}  // namespace hann_bench

#endif  // HANN_BENCH_LITERAL_H
