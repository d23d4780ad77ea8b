// A caller's floating-point mode as hostile as it gets, for the calls that
// must neither be changed by it nor change it: MXCSR on x86, FPCR and FPSR
// on AArch64. HANN_TEST_HAVE_FLOATING_POINT_MODE is defined where there is one.
#ifndef HANN_TEST_FLOATING_POINT_MODE_H
#define HANN_TEST_FLOATING_POINT_MODE_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#define HANN_TEST_HAVE_MXCSR 1
#define HANN_TEST_HAVE_FLOATING_POINT_MODE 1

namespace hann_test {

// Round toward zero, flush-to-zero, denormals-are-zero, every exception
// unmasked, and the inexact flag already raised.
constexpr unsigned kHostileMxcsr = 0x6000 | 0x8000 | 0x0040 | 0x0020;

using FloatingPointMode = unsigned;  // MXCSR

// Round to nearest, exceptions masked, no flush-to-zero, no flags.
constexpr FloatingPointMode kDefaultMode = 0x1F80;

inline FloatingPointMode CurrentMode() { return _mm_getcsr(); }
inline void SetMode(FloatingPointMode mode) { _mm_setcsr(mode); }
// Any MXCSR a caller may set, from 16 bits: rounding, FTZ, DAZ, exception
// masks and flags (the reserved bits are above them).
inline FloatingPointMode ModeOfBits(std::uint16_t bits) { return bits; }
inline std::string Describe(FloatingPointMode mode) {
    char text[24];
    std::snprintf(text, sizeof text, "MXCSR %04x", mode);
    return text;
}

}  // namespace hann_test

#elif defined(__aarch64__)
#define HANN_TEST_HAVE_FPCR 1
#define HANN_TEST_HAVE_FLOATING_POINT_MODE 1

namespace hann_test {

// FPCR's fields. A processor without FEAT_AFP (AH, FIZ) or without trapped
// exceptions reads those fields as zero whatever is written.
constexpr std::uint64_t kFpcrFiz = 1u << 0;             // flush inputs to zero
constexpr std::uint64_t kFpcrAh = 1u << 1;              // alternative handling
constexpr std::uint64_t kFpcrTraps = 0x9Fu << 8;        // IOE, DZE, OFE, UFE, IXE, IDE
constexpr std::uint64_t kFpcrFz16 = 1u << 19;           // flush half precision to zero
constexpr std::uint64_t kFpcrTowardPlus = 1u << 22;     // RMode 01
constexpr std::uint64_t kFpcrTowardMinus = 2u << 22;    // RMode 10
constexpr std::uint64_t kFpcrTowardZero = 3u << 22;     // RMode 11
constexpr std::uint64_t kFpcrFz = 1u << 24;             // flush to zero
constexpr std::uint64_t kFpcrDn = 1u << 25;             // default NaN
// FPSR's cumulative flags: IOC, DZC, OFC, UFC, IXC, IDC and QC.
constexpr std::uint64_t kFpsrFlags = 0x9Fu | 1u << 27;

struct FloatingPointMode {
    std::uint64_t fpcr = 0;
    std::uint64_t fpsr = 0;
    bool operator==(const FloatingPointMode& other) const { return fpcr == other.fpcr && fpsr == other.fpsr; }
    bool operator!=(const FloatingPointMode& other) const { return !(*this == other); }
};

// Round to nearest, nothing flushed, exceptions untrapped, no flags.
constexpr FloatingPointMode kDefaultMode{0, 0};

inline FloatingPointMode CurrentMode() {
    FloatingPointMode mode;
    __asm__ volatile("mrs %0, fpcr" : "=r"(mode.fpcr) : : "memory");
    __asm__ volatile("mrs %0, fpsr" : "=r"(mode.fpsr) : : "memory");
    return mode;
}
inline void SetMode(FloatingPointMode mode) {
    __asm__ volatile("msr fpcr, %0" : : "r"(mode.fpcr) : "memory");
    __asm__ volatile("msr fpsr, %0" : : "r"(mode.fpsr) : "memory");
}
// Any FPCR and FPSR a caller may set, from 16 bits: the rounding mode, FZ,
// DN, FZ16, AH, FIZ and the traps, and five of the flags.
inline FloatingPointMode ModeOfBits(std::uint16_t bits) {
    FloatingPointMode mode;
    mode.fpcr = static_cast<std::uint64_t>(bits & 3u) << 22 | (bits & 4u ? kFpcrFz : 0) | (bits & 8u ? kFpcrDn : 0) |
                (bits & 16u ? kFpcrFz16 : 0) | (bits & 32u ? kFpcrAh : 0) | (bits & 64u ? kFpcrFiz : 0) |
                (bits & 128u ? kFpcrTraps : 0);
    mode.fpsr = static_cast<std::uint64_t>(bits >> 8 & 0x1Fu) | (bits & 0x2000u ? 1u << 27 : 0);
    return mode;
}
inline std::string Describe(FloatingPointMode mode) {
    char text[48];
    std::snprintf(text, sizeof text, "FPCR %08llx FPSR %08llx", static_cast<unsigned long long>(mode.fpcr),
                  static_cast<unsigned long long>(mode.fpsr));
    return text;
}
inline void PrintTo(const FloatingPointMode& mode, std::ostream* out) { *out << Describe(mode); }

}  // namespace hann_test

#endif

#if defined(HANN_TEST_HAVE_FLOATING_POINT_MODE)
namespace hann_test {

// function(arguments...) with the floating-point mode set to `mode`; returns
// the mode it left. Nothing but the call runs under the mode (with exceptions
// unmasked, any arithmetic of the caller's own would trap), so `function`
// must be a plain pointer to the function under test.
template <class Function, class... Arguments>
__attribute__((noinline)) FloatingPointMode CallUnderMode(FloatingPointMode mode, Function function,
                                                          Arguments... arguments) {
    const FloatingPointMode saved = CurrentMode();
    SetMode(mode);
    function(arguments...);
    const FloatingPointMode after = CurrentMode();
    SetMode(saved);
    return after;
}

inline void NoCall() {}

// `mode` as the processor keeps it: without the fields it lacks.
inline FloatingPointMode AsKept(FloatingPointMode mode) { return CallUnderMode(mode, NoCall); }

struct HostileMode {
    const char* name;
    FloatingPointMode mode;
};

// The modes a host may call in. Each must come back exactly, and none may
// change a bit of the result.
inline std::vector<HostileMode> HostileModes() {
#if defined(HANN_TEST_HAVE_MXCSR)
    return {{"toward zero, FTZ and DAZ, exceptions unmasked, inexact raised", kHostileMxcsr}};
#else
    const FloatingPointMode clear{0, 0};
    const FloatingPointMode raised{0, kFpsrFlags};
    auto with = [](FloatingPointMode mode, std::uint64_t fpcr) {
        mode.fpcr = fpcr;
        return mode;
    };
    return {
        // What a program built with -ffast-math sets at start-up.
        {"flush-to-zero", with(clear, kFpcrFz)},
        {"toward zero", with(raised, kFpcrTowardZero)},
        {"toward plus infinity", with(clear, kFpcrTowardPlus)},
        {"toward minus infinity", with(raised, kFpcrTowardMinus)},
        {"default NaN", with(clear, kFpcrDn)},
        {"everything at once, flags raised",
         with(raised, kFpcrFz | kFpcrTowardZero | kFpcrDn | kFpcrFz16 | kFpcrAh | kFpcrFiz | kFpcrTraps)},
    };
#endif
}

}  // namespace hann_test
#endif  // HANN_TEST_HAVE_FLOATING_POINT_MODE

#endif  // HANN_TEST_FLOATING_POINT_MODE_H
