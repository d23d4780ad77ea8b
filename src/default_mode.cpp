#include "default_mode.h"

#include "smooth.h"

// The target as the build decides it (src/CMakeLists.txt), as the kernels
// read it: every x86 target the build makes has SSE2, every AArch64 one NEON.
#if defined(HANN_HAVE_X86_KERNELS)
#include <xmmintrin.h>
#define HANN_HAVE_MXCSR 1
#elif defined(HANN_HAVE_NEON_KERNEL)
#include <cstdint>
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
#elif defined(HANN_HAVE_NEON_KERNEL)
    // FPCR is written only where the caller's differs: on some processors
    // writing it waits for every floating-point instruction in flight.
    DefaultFloatingPointMode() : saved_control_(ReadFpcr()), saved_status_(ReadFpsr()) {
        if (saved_control_ != kDefaultFpcr) WriteFpcr(kDefaultFpcr);
    }
    ~DefaultFloatingPointMode() {
        if (saved_control_ != kDefaultFpcr) WriteFpcr(saved_control_);
        WriteFpsr(saved_status_);
    }

private:
    // Every field clear: round to nearest (RMode); no flush-to-zero of
    // doubles and floats (FZ), of half precision (FZ16) or of inputs (FIZ);
    // IEEE behaviour rather than the alternative (AH); NaNs propagated rather
    // than replaced by the default NaN (DN); no exception trapped; and the
    // fields that only AArch32 reads. A field the processor lacks reads as
    // zero, and zero is what may be written to it.
    static constexpr std::uint64_t kDefaultFpcr = 0;
    static std::uint64_t ReadFpcr() {
        std::uint64_t value;
        __asm__ volatile("mrs %0, fpcr" : "=r"(value) : : "memory");
        return value;
    }
    static std::uint64_t ReadFpsr() {
        std::uint64_t value;
        __asm__ volatile("mrs %0, fpsr" : "=r"(value) : : "memory");
        return value;
    }
    static void WriteFpcr(std::uint64_t value) { __asm__ volatile("msr fpcr, %0" : : "r"(value) : "memory"); }
    static void WriteFpsr(std::uint64_t value) { __asm__ volatile("msr fpsr, %0" : : "r"(value) : "memory"); }
    std::uint64_t saved_control_;
    std::uint64_t saved_status_;
#else
    // Elsewhere the C library's portable controls: the rounding mode and the
    // exception flags, but not any flush-to-zero mode the processor may have.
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
