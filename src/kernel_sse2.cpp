// SSE2: two neighbouring outputs per register, one weight broadcast per tap
// and shared by every register of the block: the unskewed shape of
// kernel_shape.h, which SSE2 uses for every length.
#include "kernel_shape.h"
#include "register_shapes.h"
#include "kernels.h"

#include <emmintrin.h>

namespace hann {
namespace sse2 {

struct Isa {
    using Vector = __m128d;
    using Floats = __m128;  // in the two low lanes
    static constexpr int kLanes = 2;
    // x86-64 has sixteen vector registers, 32-bit x86 eight: one sum register
    // per pair of outputs, plus the weight and a product.
#if !HANN_X86_32_SHAPES
    static constexpr int kRegisters = 12;
#else
    static constexpr int kRegisters = 6;
#endif

    static HANN_ALWAYS_INLINE Vector Zero() { return _mm_setzero_pd(); }
    static HANN_ALWAYS_INLINE Vector Load(const double* p) { return _mm_loadu_pd(p); }
    static HANN_ALWAYS_INLINE Vector Broadcast(const double* p) { return _mm_load1_pd(p); }
    static HANN_ALWAYS_INLINE Vector Add(Vector a, Vector b) { return _mm_add_pd(a, b); }
    static HANN_ALWAYS_INLINE Vector Mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
    static HANN_ALWAYS_INLINE void Store(double* p, Vector v) { _mm_storeu_pd(p, v); }
    static HANN_ALWAYS_INLINE Floats ToFloats(Vector v) { return _mm_cvtpd_ps(v); }  // the high lanes zero
    static HANN_ALWAYS_INLINE bool Same(Floats a, Floats b) { return _mm_movemask_ps(_mm_cmpneq_ps(a, b)) == 0; }
    static HANN_ALWAYS_INLINE Vector Divide(Vector v, const double* by) { return _mm_div_pd(v, _mm_load1_pd(by)); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f) { _mm_storel_pi(reinterpret_cast<__m64*>(p), f); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f, int count) {
        if (count == 2) {
            StoreFloats(p, f);
        } else {
            _mm_store_ss(p, f);
        }
    }
    static HANN_ALWAYS_INLINE void Widen(const float* from, int first, int end, double* to) {
        int m = first;
        for (; m + 4 <= end; m += 4) {
            const __m128 four = _mm_loadu_ps(from + m);
            _mm_storeu_pd(to + m, _mm_cvtps_pd(four));
            _mm_storeu_pd(to + m + 2, _mm_cvtps_pd(_mm_movehl_ps(four, four)));
        }
        for (; m < end; ++m) to[m] = static_cast<double>(from[m]);
    }
};

static_assert(KernelNamed("sse2").function == AccumulateSse2 &&
                  KernelNamed("sse2").block_outputs == Isa::kRegisters * Isa::kLanes,
              "the kernel table must give this kernel's register block");

}  // namespace sse2

void AccumulateSse2(const TapRun& run) { shape::AccumulateUnskewed<sse2::Isa>(run); }

}  // namespace hann
