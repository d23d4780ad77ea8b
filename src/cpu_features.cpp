#include "cpu_features.h"

// Built only for x86 targets.
#if defined(_WIN32)
#include <cstdint>
#elif defined(HANN_FEATURES_ALWAYS_RECORDED)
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
namespace hann {

#if defined(_WIN32)
// KUSER_SHARED_DATA, mapped read-only at the same address in every Windows
// process, 32- and 64-bit: NtMajorVersion, and the ProcessorFeatures array
// that IsProcessorFeaturePresent reads, indexed by its PF_ constants. Its
// documentation says only that a feature "is available", not that the
// system saves the registers, so xgetbv checks that. (Wine 8 records AVX2
// but not AVX512F: there the export takes the AVX2 kernels.)
SystemRecord RecordedFeatures() {
    constexpr std::uintptr_t kSharedUserData = 0x7FFE0000;
    constexpr std::uintptr_t kNtMajorVersion = 0x26C, kProcessorFeatures = 0x274;
    // PF_XSAVE_ENABLED, PF_AVX_..., PF_AVX2_..., PF_AVX512F_INSTRUCTIONS_AVAILABLE
    constexpr int kXsaveEnabled = 17, kAvx = 39, kAvx2 = 40, kAvx512f = 41;
    // Opaque to the compiler, which would otherwise take a fixed address for an array of no elements.
    std::uintptr_t page = kSharedUserData;
    __asm__("" : "+r"(page));
    const volatile unsigned char* features = reinterpret_cast<const volatile unsigned char*>(page + kProcessorFeatures);
    const unsigned major = *reinterpret_cast<const volatile std::uint32_t*>(page + kNtMajorVersion);
    SystemRecord record;
    // The AVX entries are filled from Windows 10 on, and wherever AVX is set.
    if (!features[kAvx] && major < 10) return record;
    record.recorded = true;
    if (!features[kAvx2] || !features[kXsaveEnabled]) return record;
    const unsigned saved = SavedStateComponents();
    record.processor.avx2 = (saved & kSavesAvx) == kSavesAvx;
    record.processor.avx512 = record.processor.avx2 && features[kAvx512f] && (saved & kSavesAvx512) == kSavesAvx512;
    return record;
}
#elif defined(HANN_FEATURES_ALWAYS_RECORDED)
// glibc's record, made when it started: "active" means that the processor has
// the feature and that the operating system saves its registers, as
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,... may also have masked it.
SystemRecord RecordedFeatures() {
    SystemRecord record;
    record.recorded = true;
    record.processor.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    record.processor.avx512 = record.processor.avx2 && CPU_FEATURE_ACTIVE(AVX512F);
    return record;
}
#else
SystemRecord RecordedFeatures() { return SystemRecord{}; }
#endif

}  // namespace hann
