// Hann-weighted moving average: the exported entry point and its scalar loop.
#include "hann.h"

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define HANN_HAVE_MXCSR 1
#else
#include <cfenv>
#endif

#if defined(__i386__) && defined(__GNUC__)
// 32-bit hosts may call with a stack aligned to 4 bytes only.
#define HANN_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define HANN_REALIGN_STACK
#endif

#if defined(__GNUC__)
#define HANN_NOINLINE __attribute__((noinline))
#else
#define HANN_NOINLINE __declspec(noinline)
#endif

namespace {

// cos(d * F) for whole degrees d, correctly rounded, so that no platform's
// cosine can change a bit of the result.
constexpr double kCosineOfDegree[360] = {
#include "hann_cos_table.inc"
};

// Window weight for a whole number of degrees, without the Hann window's
// factor of one half, which cancels in the normalisation.
inline double WeightOfDegree(int degree) { return 1.0 - kCosineOfDegree[degree]; }

// d(k) = floor(360 * k / (length + 1)) for k = 1, 2, ..., exactly and without a
// division per step: moving from 360 * k to 360 * (k + 1) adds 360 / n to the
// quotient and 360 % n to the remainder, with at most one carry. All of it is
// 64-bit, so every int length is defined.
class WindowDegrees {
public:
    explicit WindowDegrees(int length)
        : divisor_(static_cast<std::int64_t>(length) + 1),
          step_quotient_(360 / divisor_),
          step_remainder_(360 % divisor_) {}

    int Next() {
        quotient_ += step_quotient_;
        remainder_ += step_remainder_;
        if (remainder_ >= divisor_) {
            remainder_ -= divisor_;
            ++quotient_;
        }
        return static_cast<int>(quotient_);
    }

private:
    std::int64_t divisor_;
    std::int64_t step_quotient_;
    std::int64_t step_remainder_;
    std::int64_t quotient_ = 0;
    std::int64_t remainder_ = 0;
};

// Weighted sum of the window whose newest sample is *newest, in increasing k.
inline double WeightedSum(const float* newest, int length) {
    WindowDegrees degrees(length);
    double sum = 0.0;
    for (int k = 0; k < length; ++k) {
        sum += static_cast<double>(newest[-k]) * WeightOfDegree(degrees.Next());
    }
    return sum;
}

inline double TotalWeight(int length) {
    WindowDegrees degrees(length);
    double total = 0.0;
    for (int k = 0; k < length; ++k) total += WeightOfDegree(degrees.Next());
    return total;
}

// Kept out of line so that no arithmetic can be scheduled across the
// floating-point mode switch around the call.
HANN_NOINLINE void Smooth(const float* input, int length, int size, float* output) {
    if (length <= 0) {
        for (int i = size - 1; i > length && i >= 0; --i) output[i] = 0.0f;
        return;
    }
    // The same sum at every index, in the same order, so it is formed once.
    const double total_weight = TotalWeight(length);
    // Highest index first: output[i] reads input[i - 2] and below, so an
    // in-place call never reads a value it has already replaced.
    for (int i = size - 1; i > length; --i) {
        output[i] = static_cast<float>(WeightedSum(input + i - 2, length) / total_weight);
    }
}

// Round to nearest, all exceptions masked, no flush-to-zero, for the duration
// of the call; the caller's mode and flags come back exactly as they were.
class DefaultFloatingPointMode {
public:
#if defined(HANN_HAVE_MXCSR)
    DefaultFloatingPointMode() : saved_(_mm_getcsr()) { _mm_setcsr(kDefaultMxcsr); }
    ~DefaultFloatingPointMode() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned kDefaultMxcsr = 0x1F80;  // masks set, RC nearest, no FTZ/DAZ
    unsigned saved_;
#else
    DefaultFloatingPointMode() { std::feholdexcept(&saved_); std::fesetround(FE_TONEAREST); }
    ~DefaultFloatingPointMode() { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_;
#endif
    DefaultFloatingPointMode(const DefaultFloatingPointMode&) = delete;
    DefaultFloatingPointMode& operator=(const DefaultFloatingPointMode&) = delete;
};

}  // namespace

extern "C" HANN_REALIGN_STACK void HANN_CALL Hann(const float* input, int length, int size,
                                                  float* output) {
    if (size <= 0 || length >= size - 1) return;
    DefaultFloatingPointMode mode;
    Smooth(input, length, size, output);
}
