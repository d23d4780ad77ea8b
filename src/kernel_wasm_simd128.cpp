// WebAssembly SIMD128: two neighbouring outputs per f64x2 register, one weight
// splatted per tap and shared by every register of the block: the unskewed
// shape of kernel_shape.h, as in the SSE2 kernel. Built only into hann.wasm;
// hann-plain.wasm, for engines without SIMD, has the scalar loop alone.
#include "kernel_shape.h"
#include "kernels.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

namespace hann {
namespace wasm_simd128 {

struct Isa {
    using Vector = v128_t;
    using Floats = v128_t;  // in the two low lanes
    static constexpr int kLanes = 2;
    // Six sums, a weight and a product: V8 keeps them all in the fifteen
    // vector registers it allocates on x86-64, where twelve sums spilled to
    // the stack at every tap and ran at half the speed (bench/wasm_benchmark.mjs,
    // row "50, 100000"); and six independent sums are enough to keep two
    // adders of three cycles' latency busy.
    static constexpr int kRegisters = 6;

    static HANN_ALWAYS_INLINE Vector Zero() { return wasm_f64x2_splat(0.0); }
    static HANN_ALWAYS_INLINE Vector Load(const double* p) { return wasm_v128_load(p); }
    static HANN_ALWAYS_INLINE Vector Broadcast(const double* p) { return wasm_v128_load64_splat(p); }
    static HANN_ALWAYS_INLINE Vector Add(Vector a, Vector b) { return wasm_f64x2_add(a, b); }
    static HANN_ALWAYS_INLINE Vector Mul(Vector a, Vector b) { return wasm_f64x2_mul(a, b); }
    static HANN_ALWAYS_INLINE void Store(double* p, Vector v) { wasm_v128_store(p, v); }
    static HANN_ALWAYS_INLINE Floats ToFloats(Vector v) { return wasm_f32x4_demote_f64x2_zero(v); }
    static HANN_ALWAYS_INLINE bool Same(Floats a, Floats b) { return !wasm_v128_any_true(wasm_f32x4_ne(a, b)); }
    static HANN_ALWAYS_INLINE Vector Divide(Vector v, const double* by) {
        return wasm_f64x2_div(v, wasm_v128_load64_splat(by));
    }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f) { wasm_v128_store64_lane(p, f, 0); }
    static HANN_ALWAYS_INLINE void StoreFloats(float* p, Floats f, int count) {
        if (count == 2) {
            StoreFloats(p, f);
        } else {
            wasm_v128_store32_lane(p, f, 0);
        }
    }
    static HANN_ALWAYS_INLINE void Widen(const float* from, int first, int end, double* to) {
        int m = first;
        for (; m + 2 <= end; m += 2) {
            wasm_v128_store(to + m, wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(from + m)));
        }
        for (; m < end; ++m) to[m] = static_cast<double>(from[m]);
    }
};

static_assert(KernelNamed("wasm_simd128").function == AccumulateWasmSimd128 &&
                  KernelNamed("wasm_simd128").block_outputs == Isa::kRegisters * Isa::kLanes,
              "the kernel table must give this kernel's register block");

}  // namespace wasm_simd128

void AccumulateWasmSimd128(const TapRun& run) { shape::AccumulateUnskewed<wasm_simd128::Isa>(run); }

}  // namespace hann

#endif  // __wasm_simd128__
