#include "peak_loop.h"

// Written in assembly so that the compiler can neither hoist the products out
// of the loop nor fold the chains. Every round issues, per chain, a multiply
// into a spare register and an add of it into the chain's sum. An add takes
// three cycles and two can start per cycle, so six chains or more keep the
// adders busy.
#define HANN_MA_AVX(sum, tmp) \
    "vmulpd " HANN_FACTOR_AVX ", %%ymm6, %%ymm" #tmp "\n\tvaddpd %%ymm" #tmp ", %%ymm" #sum ", %%ymm" #sum "\n\t"
#define HANN_MA_AVX512(sum, tmp) \
    "vmulpd " HANN_FACTOR_AVX512 ", %%zmm6, %%zmm" #tmp "\n\tvaddpd %%zmm" #tmp ", %%zmm" #sum ", %%zmm" #sum "\n\t"
#define HANN_MA_SSE(sum, tmp) \
    "movapd %%xmm6, %%xmm" #tmp "\n\tmulpd " HANN_FACTOR_SSE ", %%xmm" #tmp "\n\taddpd %%xmm" #tmp ", %%xmm" #sum "\n\t"

namespace hann_bench {
namespace {

// The second factor, for the loops that take it from memory.
alignas(64) const double kFactor[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

}  // namespace

#if defined(__aarch64__)
// Thirty-two vector registers: sums in v0-v7, the factors in v16 and v17,
// products in v18-v21. An add takes two (Neoverse N1) to three (Apple M1)
// cycles, with two to four adders: eight chains keep them busy.
#define HANN_MA_NEON(sum, tmp) \
    "fmul v" #tmp ".2d, v16.2d, v17.2d\n\tfadd v" #sum ".2d, v" #sum ".2d, v" #tmp ".2d\n\t"

double PeakLoopSse2(long iterations) {
    const long rounds = iterations;
    __asm__ volatile(
        "movi v0.2d, #0\n\tmovi v1.2d, #0\n\tmovi v2.2d, #0\n\tmovi v3.2d, #0\n\t"
        "movi v4.2d, #0\n\tmovi v5.2d, #0\n\tmovi v6.2d, #0\n\tmovi v7.2d, #0\n\t"
        "ld1r {v16.2d}, [%1]\n\tld1r {v17.2d}, [%1]\n\t"
        "1:\n\t"
        HANN_MA_NEON(0, 18) HANN_MA_NEON(1, 19) HANN_MA_NEON(2, 20) HANN_MA_NEON(3, 21)
        HANN_MA_NEON(4, 18) HANN_MA_NEON(5, 19) HANN_MA_NEON(6, 20) HANN_MA_NEON(7, 21)
        "subs %0, %0, #1\n\tb.ne 1b\n\t"
        : "+r"(iterations)
        : "r"(kFactor)
        : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "cc",
          "memory");
    return static_cast<double>(rounds) * 8 * 2;
}

// Never called: no AArch64 processor has AVX2 or AVX-512.
double PeakLoopAvx2(long iterations) { return PeakLoopSse2(iterations); }
double PeakLoopAvx512(long iterations) { return PeakLoopSse2(iterations); }

#else
#if defined(__x86_64__)
// Sums in registers 0-5 and 8-9, the two factors in 6 and 7, products in 10-13.
#define HANN_PEAK_ROUND(MA) MA(0, 10) MA(1, 11) MA(2, 12) MA(3, 13) MA(4, 10) MA(5, 11) MA(8, 12) MA(9, 13)
#define HANN_FACTOR_AVX "%%ymm7"
#define HANN_FACTOR_AVX512 "%%zmm7"
#define HANN_FACTOR_SSE "%%xmm7"
constexpr int kChains = 8;
#define HANN_PEAK_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
                           "xmm10", "xmm11", "xmm12", "xmm13", "cc"
#else
// Eight registers: sums in 0-4 and 7, one factor in 6 and the other in
// memory (an L1 load beside each multiply), products in 5.
#define HANN_PEAK_ROUND(MA) MA(0, 5) MA(1, 5) MA(2, 5) MA(3, 5) MA(4, 5) MA(7, 5)
#define HANN_FACTOR_AVX "(%1)"
#define HANN_FACTOR_AVX512 "(%1)"
#define HANN_FACTOR_SSE "(%1)"
constexpr int kChains = 6;
#define HANN_PEAK_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc"
#endif

double PeakLoopAvx2(long iterations) {
    const long rounds = iterations;
    __asm__ volatile(
        "vxorpd %%ymm0, %%ymm0, %%ymm0\n\t"
        "vmovapd %%ymm0, %%ymm1\n\tvmovapd %%ymm0, %%ymm2\n\tvmovapd %%ymm0, %%ymm3\n\t"
        "vmovapd %%ymm0, %%ymm4\n\tvmovapd %%ymm0, %%ymm6\n\tvmovapd %%ymm0, %%ymm7\n\t"
#if defined(__x86_64__)
        "vmovapd %%ymm0, %%ymm8\n\tvmovapd %%ymm0, %%ymm9\n\t"
#endif
        "1:\n\t" HANN_PEAK_ROUND(HANN_MA_AVX)
        "dec %0\n\tjnz 1b\n\tvzeroupper\n\t"
        : "+r"(iterations)
        : "r"(kFactor)
        : HANN_PEAK_CLOBBERS);
    return static_cast<double>(rounds) * kChains * 4;
}

// The same in zmm registers; 32-bit x86 has zmm0-7.
double PeakLoopAvx512(long iterations) {
    const long rounds = iterations;
    __asm__ volatile(
        "vpxorq %%zmm0, %%zmm0, %%zmm0\n\t"
        "vmovapd %%zmm0, %%zmm1\n\tvmovapd %%zmm0, %%zmm2\n\tvmovapd %%zmm0, %%zmm3\n\t"
        "vmovapd %%zmm0, %%zmm4\n\tvmovapd %%zmm0, %%zmm6\n\tvmovapd %%zmm0, %%zmm7\n\t"
#if defined(__x86_64__)
        "vmovapd %%zmm0, %%zmm8\n\tvmovapd %%zmm0, %%zmm9\n\t"
#endif
        "1:\n\t" HANN_PEAK_ROUND(HANN_MA_AVX512)
        "dec %0\n\tjnz 1b\n\tvzeroupper\n\t"
        : "+r"(iterations)
        : "r"(kFactor)
        : HANN_PEAK_CLOBBERS);
    return static_cast<double>(rounds) * kChains * 8;
}

double PeakLoopSse2(long iterations) {
    const long rounds = iterations;
    __asm__ volatile(
        "xorpd %%xmm0, %%xmm0\n\t"
        "movapd %%xmm0, %%xmm1\n\tmovapd %%xmm0, %%xmm2\n\tmovapd %%xmm0, %%xmm3\n\t"
        "movapd %%xmm0, %%xmm4\n\tmovapd %%xmm0, %%xmm6\n\tmovapd %%xmm0, %%xmm7\n\t"
#if defined(__x86_64__)
        "movapd %%xmm0, %%xmm8\n\tmovapd %%xmm0, %%xmm9\n\t"
#endif
        "1:\n\t" HANN_PEAK_ROUND(HANN_MA_SSE)
        "dec %0\n\tjnz 1b\n\t"
        : "+r"(iterations)
        : "r"(kFactor)
        : HANN_PEAK_CLOBBERS);
    return static_cast<double>(rounds) * kChains * 2;
}
#endif  // __aarch64__

}  // namespace hann_bench
