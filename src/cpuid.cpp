// The one place that asks the processor (cpu_features.h). Built only for x86.
#include "cpu_features.h"

#include <cpuid.h>

namespace hann {

Processor ProcessorByCpuid() {
    Processor processor;
    // Leaf 1: AVX, and XSAVE enabled by the operating system (OSXSAVE). Any
    // processor with those has leaf 7, so its maximum leaf need not be asked.
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return processor;
    const unsigned saved = SavedStateComponents();
    if ((saved & kSavesAvx) != kSavesAvx) return processor;
    // Leaf 7, sub-leaf 0: AVX2 (EBX bit 5) and AVX512F (bit 16).
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    processor.avx2 = (ebx & (1u << 5)) != 0;
    processor.avx512 = processor.avx2 && (ebx & (1u << 16)) != 0 && (saved & kSavesAvx512) == kSavesAvx512;
    return processor;
}

}  // namespace hann
