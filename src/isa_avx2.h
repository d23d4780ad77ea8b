// The AVX2 instruction set as the kernel shape (kernel_shape.h) takes it:
// four doubles per register. For the files compiled with -mavx2 only. Only
// AVX2-era instructions, never FMA: a fused multiply-add would change the
// last bit.
#ifndef HANN_ISA_AVX2_H
#define HANN_ISA_AVX2_H

#include "kernel_shape.h"
#include "register_shapes.h"

#include <immintrin.h>

namespace hann {
namespace avx2 {

struct Isa {
    using Vector = __m256d;
    using Floats = __m128;
    static constexpr int kLanes = 4;
    // A register of sums per four outputs, plus the weights and a product:
    // sixteen vector registers on x86-64, eight on 32-bit x86.
#if !HANN_X86_32_SHAPES
    static constexpr int kRegisters = 12;
#else
    static constexpr int kRegisters = 6;
#endif

    static HANN_ALWAYS_INLINE Vector Zero() { return _mm256_setzero_pd(); }
    static HANN_ALWAYS_INLINE Vector Load(const double* p) { return _mm256_loadu_pd(p); }
    // Four floats, converted: for short windows, where converting in the loop
    // costs less than widening into the working area and loading back.
    static HANN_ALWAYS_INLINE Vector Load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static HANN_ALWAYS_INLINE Vector Broadcast(const double* p) { return _mm256_broadcast_sd(p); }
    static HANN_ALWAYS_INLINE Vector Add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
    static HANN_ALWAYS_INLINE Vector Mul(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
    static HANN_ALWAYS_INLINE void Store(double* p, Vector v) { _mm256_storeu_pd(p, v); }
    static HANN_ALWAYS_INLINE Floats ToFloats(Vector v) { return _mm256_cvtpd_ps(v); }
    static HANN_ALWAYS_INLINE bool Same(Floats a, Floats b) { return _mm_movemask_ps(_mm_cmpneq_ps(a, b)) == 0; }
    static HANN_ALWAYS_INLINE Vector Divide(Vector v, const double* by) {
        return _mm256_div_pd(v, _mm256_broadcast_sd(by));
    }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f) { _mm_storeu_ps(p, f); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f, int count) {
        const __m128i lanes = _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3));
        _mm_maskstore_ps(p, lanes, f);
    }
    static HANN_ALWAYS_INLINE void Widen(const float* from, int first, int end, double* to) {
        int m = first;
        for (; m + 8 <= end; m += 8) {
            _mm256_storeu_pd(to + m, _mm256_cvtps_pd(_mm_loadu_ps(from + m)));
            _mm256_storeu_pd(to + m + 4, _mm256_cvtps_pd(_mm_loadu_ps(from + m + 4)));
        }
        for (; m < end; ++m) to[m] = static_cast<double>(from[m]);
    }
};

}  // namespace avx2
}  // namespace hann

#endif  // HANN_ISA_AVX2_H
