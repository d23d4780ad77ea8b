#include "default_mode.h"

#include "smooth.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#define HANN_HAVE_MXCSR 1
#else
#include <cfenv>
#endif

namespace hann {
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
__attribute__((noinline)) void SmoothOutOfLine(Kernel kernel, const float* input, int length, int size,
                                               float* output) {
    Smooth(kernel, input, length, size, output);
}

}  // namespace

void SmoothInDefaultMode(Kernel kernel, const float* input, int length, int size, float* output) {
    DefaultFloatingPointMode mode;
    SmoothOutOfLine(kernel, input, length, size, output);
}

}  // namespace hann
