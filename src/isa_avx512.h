// AVX-512F as the kernel shape (kernel_shape.h) takes it: eight doubles per
// register. For the files compiled with -mavx512f only. Only AVX-512F and
// earlier instructions (no VL, DQ or BW, which the system's record would
// then have to show too), and never a fused multiply-add, which AVX-512F
// has and which would change the last bit (-ffp-contract=off).
#ifndef HANN_ISA_AVX512_H
#define HANN_ISA_AVX512_H

#include "kernel_shape.h"
#include "register_shapes.h"

#include <immintrin.h>

namespace hann {
namespace avx512 {

struct Isa {
    using Vector = __m512d;
    using Floats = __m256;
    static constexpr int kLanes = 8;
    // Registers of sums in the largest block: thirty-two vector registers on
    // x86-64, where twelve leave room for a weight, products and loads in
    // flight; eight on 32-bit x86, six sums and the weight and a product.
#if !HANN_X86_32_SHAPES
    static constexpr int kRegisters = 12;
#else
    static constexpr int kRegisters = 6;
#endif

    static HANN_ALWAYS_INLINE Vector Zero() { return _mm512_setzero_pd(); }
    static HANN_ALWAYS_INLINE Vector Load(const double* p) { return _mm512_loadu_pd(p); }
    // Eight floats, converted: for short windows, where converting in the
    // loop costs less than widening into the working area and loading back.
    static HANN_ALWAYS_INLINE Vector Load(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static HANN_ALWAYS_INLINE Vector Broadcast(const double* p) { return _mm512_set1_pd(*p); }
    static HANN_ALWAYS_INLINE Vector Add(Vector a, Vector b) { return _mm512_add_pd(a, b); }
    static HANN_ALWAYS_INLINE Vector Mul(Vector a, Vector b) { return _mm512_mul_pd(a, b); }
    static HANN_ALWAYS_INLINE void Store(double* p, Vector v) { _mm512_storeu_pd(p, v); }
    static HANN_ALWAYS_INLINE Floats ToFloats(Vector v) { return _mm512_cvtpd_ps(v); }
    static HANN_ALWAYS_INLINE bool Same(Floats a, Floats b) {
        return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_NEQ_UQ)) == 0;
    }
    static HANN_ALWAYS_INLINE Vector Divide(Vector v, const double* by) { return _mm512_div_pd(v, _mm512_set1_pd(*by)); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f) { _mm256_storeu_ps(p, f); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f, int count) {
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_ps(p, lanes, f);
    }
    static HANN_ALWAYS_INLINE void Widen(const float* from, int first, int end, double* to) {
        int m = first;
        for (; m + 16 <= end; m += 16) {
            _mm512_storeu_pd(to + m, _mm512_cvtps_pd(_mm256_loadu_ps(from + m)));
            _mm512_storeu_pd(to + m + 8, _mm512_cvtps_pd(_mm256_loadu_ps(from + m + 8)));
        }
        for (; m < end; ++m) to[m] = static_cast<double>(from[m]);
    }
};

}  // namespace avx512
}  // namespace hann

#endif  // HANN_ISA_AVX512_H
