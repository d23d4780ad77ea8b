// Whether the processor runs AVX2 and the operating system saves its
// registers, without state of the library's own: nothing is cached, nothing
// runs at load. Defined only on x86.
#ifndef HANN_CPU_FEATURES_H
#define HANN_CPU_FEATURES_H

#include <climits>  // and with it, in glibc, __GLIBC__
#include <cstdint>

// glibc 2.33 and later record the processor's features, as the operating
// system lets them be used, in <sys/platform/x86.h>; Windows records them in
// the shared user data page of every process, but before Windows 10 not
// necessarily AVX2. Only where no such record may exist is the processor asked.
#if !defined(_WIN32) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define HANN_AVX2_ALWAYS_RECORDED 1
#endif

namespace hann {

enum class Avx2 { kAbsent, kPresent, kNotRecorded };

// What the C library or the operating system has recorded: a few loads from
// memory that they keep, and on Windows xgetbv, none of which traps to a
// hypervisor.
Avx2 RecordedAvx2();

#if !defined(HANN_AVX2_ALWAYS_RECORDED)
// Asks the processor with cpuid, every time. On a virtual machine each cpuid
// traps to the hypervisor and costs microseconds (docs/speed.md), so this is
// only for where nothing is recorded.
bool ProcessorHasAvx2();
#endif

// Where nothing is recorded, below this many multiply-adds asking the
// processor would cost more than AVX2 saves (docs/speed.md).
constexpr std::int64_t kWorkWorthAskingTheProcessor = std::int64_t{1} << 16;

// Whether a call of `work` multiply-adds takes the AVX2 kernels: as recorded,
// whatever the size; where nothing is recorded, as the processor says, asked
// only for calls worth the question.
inline bool Avx2ForCall(std::int64_t work) {
    switch (RecordedAvx2()) {
        case Avx2::kPresent: return true;
        case Avx2::kAbsent: return false;
        case Avx2::kNotRecorded: break;
    }
#if defined(HANN_AVX2_ALWAYS_RECORDED)
    (void)work;
    return false;
#else
    return work >= kWorkWorthAskingTheProcessor && ProcessorHasAvx2();
#endif
}

}  // namespace hann

#endif  // HANN_CPU_FEATURES_H
