// NEON (Advanced SIMD, in every AArch64 processor): two neighbouring outputs
// per float64x2_t register, one weight broadcast per tap and shared by every
// register of the block: the unskewed shape of kernel_shape.h, as in the SSE2
// kernel. A multiply, then an add: never FMLA, which would round once for both
// (-ffp-contract=off, and tests/release/check_binaries.sh looks).
#include "kernel_shape.h"
#include "kernels.h"

#include <arm_neon.h>

namespace hann {
namespace neon {

struct Isa {
    using Vector = float64x2_t;
    using Floats = float32x2_t;
    static constexpr int kLanes = 2;
    // Eight sums: with GCC's two taps per loop, their products and the two
    // weights fill the thirty-two vector registers without a spill, which
    // twelve sums do not; and eight independent sums keep two adders of two
    // cycles' latency (Neoverse N1) or four of three (Apple M1) busy. Six,
    // eight and twelve estimated: docs/speed.md.
    static constexpr int kRegisters = 8;

    static HANN_ALWAYS_INLINE Vector Zero() { return vdupq_n_f64(0.0); }
    static HANN_ALWAYS_INLINE Vector Load(const double* p) { return vld1q_f64(p); }
    static HANN_ALWAYS_INLINE Vector Broadcast(const double* p) { return vld1q_dup_f64(p); }
    static HANN_ALWAYS_INLINE Vector Add(Vector a, Vector b) { return vaddq_f64(a, b); }
    static HANN_ALWAYS_INLINE Vector Mul(Vector a, Vector b) { return vmulq_f64(a, b); }
    static HANN_ALWAYS_INLINE void Store(double* p, Vector v) { vst1q_f64(p, v); }
    static HANN_ALWAYS_INLINE Floats ToFloats(Vector v) { return vcvt_f32_f64(v); }
    static HANN_ALWAYS_INLINE bool Same(Floats a, Floats b) { return vminv_u32(vceq_f32(a, b)) == 0xFFFFFFFFu; }
    static HANN_ALWAYS_INLINE Vector Divide(Vector v, const double* by) { return vdivq_f64(v, vld1q_dup_f64(by)); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f) { vst1_f32(p, f); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f, int count) {
        if (count == 2) {
            StoreFloats(p, f);
        } else {
            vst1_lane_f32(p, f, 0);
        }
    }
    static HANN_ALWAYS_INLINE void Widen(const float* from, int first, int end, double* to) {
        int m = first;
        for (; m + 4 <= end; m += 4) {
            const float32x4_t four = vld1q_f32(from + m);
            vst1q_f64(to + m, vcvt_f64_f32(vget_low_f32(four)));
            vst1q_f64(to + m + 2, vcvt_high_f64_f32(four));
        }
        for (; m < end; ++m) to[m] = static_cast<double>(from[m]);
    }
};

static_assert(KernelNamed("neon").function == AccumulateNeon &&
                  KernelNamed("neon").block_outputs == Isa::kRegisters * Isa::kLanes,
              "the kernel table must give this kernel's register block");

}  // namespace neon

void AccumulateNeon(const TapRun& run) { shape::AccumulateUnskewed<neon::Isa>(run); }

}  // namespace hann
