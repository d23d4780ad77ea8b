// Hann-weighted moving average: the exported entry point.
#include "hann.h"

#include "smooth.h"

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

// Kept out of line so that no arithmetic can be scheduled across the
// floating-point mode switch around it.
HANN_NOINLINE void SmoothOutOfLine(const float* input, int length, int size, float* output) {
    hann::Smooth(hann::KernelFor(length, size), input, length, size, output);
}

}  // namespace

extern "C" HANN_REALIGN_STACK void HANN_CALL Hann(const float* input, int length, int size,
                                                  float* output) {
    if (size <= 0 || length >= size - 1) return;
    DefaultFloatingPointMode mode;
    SmoothOutOfLine(input, length, size, output);
}
