// The window's weights: whole degrees d(k) = floor(360 k / (length + 1)) and
// w(k) = 1 - cos(d(k) F), from a table of correctly rounded cosines so that no
// platform's cosine can change a bit of the result.
#ifndef HANN_WINDOW_H
#define HANN_WINDOW_H

#include <cstdint>

namespace hann {

// cos(d * F) for whole degrees d, correctly rounded; defined once, in window.cpp.
extern const double kCosineOfDegree[360];

// Weight for a whole number of degrees, without the Hann window's factor of
// one half, which cancels in the normalisation.
inline double WeightOfDegree(int degree) { return 1.0 - kCosineOfDegree[degree]; }

// d(k) for k = first, first + stride, first + 2 stride, ..., exactly and
// without a division per step: moving from 360 k to 360 (k + stride) adds
// 360 stride / n to the quotient and 360 stride % n to the remainder, with at
// most one carry. All of it is 64-bit, so every int length is defined.
class WindowDegrees {
public:
    explicit WindowDegrees(int length, std::int64_t first = 1, int stride = 1)
        : divisor_(static_cast<std::int64_t>(length) + 1),
          step_quotient_(360 * stride / divisor_),
          step_remainder_(360 * stride % divisor_),
          quotient_(360 * first / divisor_),
          remainder_(360 * first % divisor_) {}

    // The degree of the current k, then a step to the next.
    int Next() {
        const int degree = static_cast<int>(quotient_);
        quotient_ += step_quotient_;
        remainder_ += step_remainder_;
        const bool carry = remainder_ >= divisor_;
        remainder_ -= carry ? divisor_ : 0;
        quotient_ += carry;
        return degree;
    }

private:
    std::int64_t divisor_;
    std::int64_t step_quotient_;
    std::int64_t step_remainder_;
    std::int64_t quotient_;
    std::int64_t remainder_;
};

}  // namespace hann

#endif  // HANN_WINDOW_H
