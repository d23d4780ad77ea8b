#include "cpu_features.h"

// Built only for x86 targets.
#include <cpuid.h>

namespace hann {

bool ProcessorHasAvx2() {
    // Leaf 1: AVX, and XSAVE enabled by the operating system (OSXSAVE). Any
    // processor with those has leaf 7, so its maximum leaf need not be asked.
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // XCR0: the operating system saves both the SSE and the upper AVX halves.
    unsigned xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;
    // Leaf 7, sub-leaf 0: AVX2.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}

}  // namespace hann
