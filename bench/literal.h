// The average as first written down: a cosine per window sample per output,
// both sums formed afresh at every index. Timed only for the speed-up.
#ifndef HANN_BENCH_LITERAL_H
#define HANN_BENCH_LITERAL_H

#include <cmath>
#include <cstdint>

namespace hann_bench {

inline void LiteralHann(const float* input, int length, int size, float* output) {
    const double degree_to_radian = 0.017453292519444445;
    for (int i = length + 1; i < size; ++i) {
        double sum = 0.0, total = 0.0;
        for (int k = 1; k <= length; ++k) {
            const std::int64_t degree = 360 * static_cast<std::int64_t>(k) / (static_cast<std::int64_t>(length) + 1);
            const double weight = 1.0 - std::cos(static_cast<double>(degree) * degree_to_radian);
            sum += static_cast<double>(input[i - 1 - k]) * weight;
            total += weight;
        }
        output[i] = static_cast<float>(sum / total);
    }
}

}  // namespace hann_bench

#endif  // HANN_BENCH_LITERAL_H
