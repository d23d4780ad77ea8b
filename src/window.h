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
// most one carry, where n = length + 1. The products 360 k are formed in
// 64 bits, so every int length is defined, but divided in 32 bits wherever
// they fit, which is every window of fewer than 11,930,465 taps: 32-bit x86
// has no 64-bit division, which costs a call into libgcc there and more
// cycles everywhere. The steps need only 32 bits: a remainder and a step are
// each below n <= 2^31, so their sum stays below 2^32.
class WindowDegrees {
public:
    // For length >= 1.
    explicit WindowDegrees(int length, std::int64_t first = 1, int stride = 1)
        : divisor_(static_cast<std::uint32_t>(static_cast<std::int64_t>(length) + 1)),
          step_quotient_(static_cast<int>(Quotient(360 * static_cast<std::uint64_t>(stride), divisor_))),
          step_remainder_(static_cast<std::uint32_t>(Remainder(360 * static_cast<std::uint64_t>(stride), divisor_))),
          quotient_(static_cast<int>(Quotient(360 * static_cast<std::uint64_t>(first), divisor_))),
          remainder_(static_cast<std::uint32_t>(Remainder(360 * static_cast<std::uint64_t>(first), divisor_))) {}

    // The degree of the current k, then a step to the next.
    int Next() {
        const int degree = quotient_;
        remainder_ += step_remainder_;
        const bool carry = remainder_ >= divisor_;
        remainder_ -= carry ? divisor_ : 0;
        quotient_ += step_quotient_ + carry;
        return degree;
    }

private:
    static std::uint64_t Quotient(std::uint64_t dividend, std::uint32_t divisor) {
        if (dividend <= UINT32_MAX) return static_cast<std::uint32_t>(dividend) / divisor;
        return dividend / divisor;
    }
    static std::uint64_t Remainder(std::uint64_t dividend, std::uint32_t divisor) {
        if (dividend <= UINT32_MAX) return static_cast<std::uint32_t>(dividend) % divisor;
        return dividend % divisor;
    }

    std::uint32_t divisor_;
    int step_quotient_;
    std::uint32_t step_remainder_;
    int quotient_;
    std::uint32_t remainder_;
};

}  // namespace hann

#endif  // HANN_WINDOW_H
