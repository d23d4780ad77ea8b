// What the processor runs beyond the x86 baseline (AVX2, AVX-512F) and the
// operating system saves the registers of, without state of the library's
// own: nothing is cached, nothing runs at load. Defined only on x86.
#ifndef HANN_CPU_FEATURES_H
#define HANN_CPU_FEATURES_H

#include "kernels.h"

#include <climits>  // and with it, in glibc, __GLIBC__
#include <cstdint>

// glibc 2.33 and later record the processor's features, as the operating
// system lets them be used, in <sys/platform/x86.h>; Windows records them in
// the shared user data page of every process, but before Windows 10 not
// necessarily AVX2. Only where no such record may exist is the processor asked.
#if !defined(_WIN32) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define HANN_FEATURES_ALWAYS_RECORDED 1
#endif

namespace hann {

// What the C library or the operating system has recorded: a few loads from
// memory that they keep, and on Windows xgetbv, none of which traps to a
// hypervisor. `recorded` is false where they hold no record, and then
// `processor` says nothing.
struct SystemRecord {
    bool recorded = false;
    Processor processor;
};
SystemRecord RecordedFeatures();

// Asks the processor with cpuid and xgetbv, every time (cpuid.cpp, an object
// of its own, which a library whose system always records links not at all).
// On a virtual machine each cpuid traps to the hypervisor and costs
// microseconds (docs/speed.md), so the library asks only where nothing is
// recorded; the benchmarks ask it for the processor's own widest vectors.
Processor ProcessorByCpuid();

// The state components that the operating system saves (XCR0): SSE and the
// upper AVX halves for 256-bit registers; and the opmask registers, the
// upper halves of zmm0-15 and zmm16-31 for AVX-512. Only where XSAVE is
// enabled, or xgetbv faults.
constexpr unsigned kSavesAvx = 0x06, kSavesAvx512 = 0xE6;
inline unsigned SavedStateComponents() {
    unsigned xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return xcr0_low;
}

// Where nothing is recorded, below this many multiply-adds asking the
// processor would cost more than the wider kernels save (docs/speed.md).
constexpr std::int64_t kWorkWorthAskingTheProcessor = std::int64_t{1} << 16;

// The features a call of `work` multiply-adds takes: as recorded, whatever
// the size; where nothing is recorded, as the processor says, asked only for
// calls worth the question.
inline Processor FeaturesForCall(std::int64_t work) {
    const SystemRecord record = RecordedFeatures();
    if (record.recorded) return record.processor;
#if defined(HANN_FEATURES_ALWAYS_RECORDED)
    (void)work;
    return Processor{};
#else
    return work >= kWorkWorthAskingTheProcessor ? ProcessorByCpuid() : Processor{};
#endif
}

}  // namespace hann

#endif  // HANN_CPU_FEATURES_H
