#include "cpu_features.h"

// Built only for x86 targets.
#if defined(_WIN32)
#include <cstdint>
#elif defined(HANN_AVX2_ALWAYS_RECORDED)
// A C header, which spells bool _Bool: GCC's <stdbool.h> defines that for
// C++, Clang's does not.
#if !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif
#if !defined(HANN_AVX2_ALWAYS_RECORDED)
#include <cpuid.h>
#endif

namespace hann {
namespace {

// XCR0 has the SSE and the upper AVX halves: the operating system saves the
// 256-bit registers. Only where XSAVE is enabled, or xgetbv faults.
[[maybe_unused]] bool OperatingSystemSavesAvxRegisters() {
    unsigned xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 6u) == 6u;
}

}  // namespace

#if defined(_WIN32)
// KUSER_SHARED_DATA, mapped read-only at the same address in every Windows
// process, 32- and 64-bit: NtMajorVersion, and the ProcessorFeatures array
// that IsProcessorFeaturePresent reads, indexed by its PF_ constants. Its
// documentation says only that AVX2 "is available", not that the system
// saves the registers, so xgetbv checks that.
Avx2 RecordedAvx2() {
    constexpr std::uintptr_t kSharedUserData = 0x7FFE0000;
    constexpr std::uintptr_t kNtMajorVersion = 0x26C, kProcessorFeatures = 0x274;
    constexpr int kXsaveEnabled = 17, kAvx = 39, kAvx2 = 40;  // PF_XSAVE_ENABLED, PF_AVX_..., PF_AVX2_...
    // Opaque to the compiler, which would otherwise take a fixed address for an array of no elements.
    std::uintptr_t page = kSharedUserData;
    __asm__("" : "+r"(page));
    const volatile unsigned char* features = reinterpret_cast<const volatile unsigned char*>(page + kProcessorFeatures);
    const unsigned major = *reinterpret_cast<const volatile std::uint32_t*>(page + kNtMajorVersion);
    // The AVX entries are filled from Windows 10 on, and wherever AVX is set.
    if (!features[kAvx] && major < 10) return Avx2::kNotRecorded;
    if (!features[kAvx2] || !features[kXsaveEnabled]) return Avx2::kAbsent;
    return OperatingSystemSavesAvxRegisters() ? Avx2::kPresent : Avx2::kAbsent;
}
#elif defined(HANN_AVX2_ALWAYS_RECORDED)
// glibc's record, made when it started: "active" means that the processor has
// AVX2 and that the operating system saves the 256-bit registers.
Avx2 RecordedAvx2() { return CPU_FEATURE_ACTIVE(AVX2) ? Avx2::kPresent : Avx2::kAbsent; }
#else
Avx2 RecordedAvx2() { return Avx2::kNotRecorded; }
#endif

#if !defined(HANN_AVX2_ALWAYS_RECORDED)
bool ProcessorHasAvx2() {
    // Leaf 1: AVX, and XSAVE enabled by the operating system (OSXSAVE). Any
    // processor with those has leaf 7, so its maximum leaf need not be asked.
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    if (!OperatingSystemSavesAvxRegisters()) return false;
    // Leaf 7, sub-leaf 0: AVX2.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}
#endif

}  // namespace hann
