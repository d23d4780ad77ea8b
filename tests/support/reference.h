// Hann written out literally, independently of the library: for every output
// index, both sums over k = 1 ... length in increasing k, each degree computed
// with 64-bit integers and each weight from the cosine of that degree.
#ifndef HANN_TEST_REFERENCE_H
#define HANN_TEST_REFERENCE_H

#include <cstdint>

namespace hann_test {

constexpr double kDegreeToRadian = 0.017453292519444445;

// cosine_of_degree(d) must give cos(d * kDegreeToRadian) correctly rounded.
template <class CosineOfDegree>
void ReferenceHann(const float* input, int length, int size, float* output,
                   CosineOfDegree cosine_of_degree) {
    for (std::int64_t i = 0; i < size; ++i) {
        if (i <= length) continue;
        if (length <= 0) {
            output[i] = 0.0f;
            continue;
        }
        double sum = 0.0;
        double total = 0.0;
        for (std::int64_t k = 1; k <= length; ++k) {
            std::int64_t degree = 360 * k / (static_cast<std::int64_t>(length) + 1);
            double weight = 1.0 - cosine_of_degree(static_cast<int>(degree));
            double product = static_cast<double>(input[i - 1 - k]) * weight;
            sum = sum + product;
            total = total + weight;
        }
        output[i] = static_cast<float>(sum / total);
    }
}

}  // namespace hann_test

#endif  // HANN_TEST_REFERENCE_H
