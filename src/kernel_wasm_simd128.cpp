// WebAssembly SIMD128: two neighbouring outputs per f64x2 register, one weight
// splatted per tap and shared by every register of the block, as in the SSE2
// kernel. Built only into hann.wasm; hann-plain.wasm, for engines without
// SIMD, has the scalar loop alone.
#include "kernels.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

namespace hann {
namespace {

// Six sums, two weights and two products: V8 keeps them all in the fifteen
// vector registers it allocates on x86-64, where twelve sums spilled to the
// stack at every tap and ran at half the speed (bench/wasm_benchmark.mjs, row
// "50, 100000"); and six independent sums are enough to keep two adders of
// three cycles' latency busy.
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5)
constexpr int kRegisters = 6;
constexpr int kLanes = 2;
constexpr int kBlockOutputs = kRegisters * kLanes;
static_assert(KernelNamed("wasm_simd128").function == AccumulateWasmSimd128 &&
                  KernelNamed("wasm_simd128").block_outputs == kBlockOutputs,
              "the kernel table must give this kernel's register block");

inline v128_t StartingSums(const TapRun& run, int j) {
    return run.first_run ? wasm_f64x2_splat(0.0) : wasm_v128_load(run.sums + j);
}

// Two sums at a time become two outputs, or are kept for the next run.
class Finish {
public:
    explicit Finish(const TapRun& run)
        : output_(run.output),
          sums_(run.sums),
          total_(wasm_f64x2_splat(run.divisor.total)),
          up_(wasm_f64x2_splat(run.divisor.reciprocal_up)),
          down_(wasm_f64x2_splat(run.divisor.reciprocal_down)) {}

    void operator()(int j, v128_t sums) const {
        if (output_) {
            wasm_v128_store64_lane(output_ + j, Quotients(sums), 0);
        } else {
            wasm_v128_store(sums_ + j, sums);
        }
    }

private:
    // (float)(sum / W) in the two low lanes: by the two multiplications of
    // Divisor where they agree, which is the correctly rounded quotient as
    // proved there, else by division. The high lanes are zero in both.
    v128_t Quotients(v128_t sums) const {
        const v128_t up = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(sums, up_));
        const v128_t down = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(sums, down_));
        if (!wasm_v128_any_true(wasm_f32x4_ne(up, down))) return up;
        return wasm_f32x4_demote_f64x2_zero(wasm_f64x2_div(sums, total_));
    }

    float* output_;
    double* sums_;
    v128_t total_, up_, down_;
};

void Block(const TapRun& run, int j) {
#define HANN_START(r) v128_t sum##r = StartingSums(run, j + kLanes * r);
    HANN_FOR_EACH_REGISTER(HANN_START)
    const double* samples = run.widened + (run.taps - 1) + j;
    // Two taps a step, each sum adding tap t before tap t + 1.
    int t = 0;
    for (; t + 2 <= run.taps; t += 2, samples -= 2) {
        const v128_t weight = wasm_v128_load64_splat(run.weights + t);
        const v128_t next_weight = wasm_v128_load64_splat(run.weights + t + 1);
#define HANN_STEP(r) sum##r = wasm_f64x2_add(sum##r, wasm_f64x2_mul(wasm_v128_load(samples + kLanes * r), weight)); \
    sum##r = wasm_f64x2_add(sum##r, wasm_f64x2_mul(wasm_v128_load(samples - 1 + kLanes * r), next_weight));
        HANN_FOR_EACH_REGISTER(HANN_STEP)
#undef HANN_STEP
    }
    if (t < run.taps) {
        const v128_t weight = wasm_v128_load64_splat(run.weights + t);
#define HANN_STEP(r) sum##r = wasm_f64x2_add(sum##r, wasm_f64x2_mul(wasm_v128_load(samples + kLanes * r), weight));
        HANN_FOR_EACH_REGISTER(HANN_STEP)
    }
    const Finish finish(run);
#define HANN_FINISH(r) finish(j + kLanes * r, sum##r);
    HANN_FOR_EACH_REGISTER(HANN_FINISH)
#undef HANN_START
#undef HANN_STEP
#undef HANN_FINISH
}

void Pair(const TapRun& run, int j) {
    v128_t sum = StartingSums(run, j);
    const double* samples = run.widened + (run.taps - 1) + j;
    for (int t = 0; t < run.taps; ++t, --samples) {
        sum = wasm_f64x2_add(sum, wasm_f64x2_mul(wasm_v128_load(samples), wasm_v128_load64_splat(run.weights + t)));
    }
    const Finish finish(run);
    finish(j, sum);
}

// to[m] = from[m] for m in [0, count).
void Widen(const float* from, int count, double* to) {
    int m = 0;
    for (; m + 2 <= count; m += 2) {
        wasm_v128_store(to + m, wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(from + m)));
    }
    for (; m < count; ++m) to[m] = static_cast<double>(from[m]);
}

}  // namespace

void AccumulateWasmSimd128(const TapRun& run) {
    Widen(run.oldest, run.outputs + run.taps - 1, run.widened);
    int j = 0;
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) Block(run, j);
    for (; j + kLanes <= run.outputs; j += kLanes) Pair(run, j);
    AccumulateScalarFrom(run, j);
}

}  // namespace hann

#endif  // __wasm_simd128__
