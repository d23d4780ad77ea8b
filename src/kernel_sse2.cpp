// SSE2: two neighbouring outputs per register, one weight broadcast per tap
// and shared by every register of the block.
#include "kernels.h"

#include <emmintrin.h>

namespace hann {
namespace {

// x86-64 has sixteen vector registers, 32-bit x86 eight: the block keeps one
// sum register per pair of outputs, plus the weight and a product.
#if defined(__x86_64__)
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)
constexpr int kRegisters = 12;
#else
#define HANN_FOR_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5)
constexpr int kRegisters = 6;
#endif
constexpr int kLanes = 2;
constexpr int kBlockOutputs = kRegisters * kLanes;

inline __m128d StartingSums(const TapRun& run, int j) {
    return run.first_run ? _mm_setzero_pd() : _mm_loadu_pd(run.sums + j);
}

inline void Finish(const TapRun& run, int j, __m128d sums) {
    if (run.output) {
        __m128 quotient = _mm_cvtpd_ps(_mm_div_pd(sums, _mm_set1_pd(run.total_weight)));
        _mm_storel_pi(reinterpret_cast<__m64*>(run.output + j), quotient);
    } else {
        _mm_storeu_pd(run.sums + j, sums);
    }
}

void Block(const TapRun& run, int j) {
#define HANN_START(r) __m128d sum##r = StartingSums(run, j + kLanes * r);
    HANN_FOR_EACH_REGISTER(HANN_START)
    const double* samples = run.widened + (run.taps - 1) + j;
    for (int t = 0; t < run.taps; ++t, --samples) {
        const __m128d weight = _mm_load1_pd(run.weights + t);
#define HANN_STEP(r) sum##r = _mm_add_pd(sum##r, _mm_mul_pd(_mm_loadu_pd(samples + kLanes * r), weight));
        HANN_FOR_EACH_REGISTER(HANN_STEP)
    }
#define HANN_FINISH(r) Finish(run, j + kLanes * r, sum##r);
    HANN_FOR_EACH_REGISTER(HANN_FINISH)
#undef HANN_START
#undef HANN_STEP
#undef HANN_FINISH
}

void Pair(const TapRun& run, int j) {
    __m128d sum = StartingSums(run, j);
    const double* samples = run.widened + (run.taps - 1) + j;
    for (int t = 0; t < run.taps; ++t, --samples) {
        sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(samples), _mm_load1_pd(run.weights + t)));
    }
    Finish(run, j, sum);
}

}  // namespace

void AccumulateSse2(const TapRun& run) {
    const int samples = run.outputs + run.taps - 1;
    for (int m = 0; m < samples; ++m) run.widened[m] = static_cast<double>(run.oldest[m]);
    int j = 0;
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) Block(run, j);
    for (; j + kLanes <= run.outputs; j += kLanes) Pair(run, j);
    AccumulateScalarFrom(run, j);
}

}  // namespace hann
