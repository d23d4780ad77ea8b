// SSE2: two neighbouring outputs per register, one weight broadcast per tap
// and shared by every register of the block: the short-window shape, with no
// skew, which SSE2 uses for every length.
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
static_assert(KernelNamed("sse2").function == AccumulateSse2 && KernelNamed("sse2").block_outputs == kBlockOutputs,
              "the kernel table must give this kernel's register block");

inline __m128d StartingSums(const TapRun& run, int j) {
    return run.first_run ? _mm_setzero_pd() : _mm_loadu_pd(run.sums + j);
}

// Two sums at a time become two outputs, or are kept for the next run. Built
// once per block, so that its constants stay in registers.
class Finish {
public:
    explicit Finish(const TapRun& run)
        : output_(run.output),
          sums_(run.sums),
          total_(&run.divisor.total),
          up_(_mm_set1_pd(run.divisor.reciprocal_up)),
          down_(_mm_set1_pd(run.divisor.reciprocal_down)) {}

    void operator()(int j, __m128d sums) const {
        if (output_) {
            _mm_storel_pi(reinterpret_cast<__m64*>(output_ + j), Quotients(sums));
        } else {
            _mm_storeu_pd(sums_ + j, sums);
        }
    }

private:
    // (float)(sum / W) in the two low lanes: by the two multiplications of
    // Divisor where they agree, which is the correctly rounded quotient as
    // proved there, else by division. The high lanes are zero in both.
    __m128 Quotients(__m128d sums) const {
        const __m128 up = _mm_cvtpd_ps(_mm_mul_pd(sums, up_));
        const __m128 down = _mm_cvtpd_ps(_mm_mul_pd(sums, down_));
        if (_mm_movemask_ps(_mm_cmpneq_ps(up, down)) == 0) return up;
        return _mm_cvtpd_ps(_mm_div_pd(sums, _mm_load1_pd(total_)));
    }

    float* output_;
    double* sums_;
    const double* total_;
    __m128d up_, down_;
};

void Block(const TapRun& run, int j) {
#define HANN_START(r) __m128d sum##r = StartingSums(run, j + kLanes * r);
    HANN_FOR_EACH_REGISTER(HANN_START)
    const double* samples = run.widened + (run.taps - 1) + j;
    for (int t = 0; t < run.taps; ++t, --samples) {
        const __m128d weight = _mm_load1_pd(run.weights + t);
#define HANN_STEP(r) sum##r = _mm_add_pd(sum##r, _mm_mul_pd(_mm_loadu_pd(samples + kLanes * r), weight));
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
    __m128d sum = StartingSums(run, j);
    const double* samples = run.widened + (run.taps - 1) + j;
    for (int t = 0; t < run.taps; ++t, --samples) {
        sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(samples), _mm_load1_pd(run.weights + t)));
    }
    const Finish finish(run);
    finish(j, sum);
}

// to[m] = from[m] for m in [0, count).
void Widen(const float* from, int count, double* to) {
    int m = 0;
    for (; m + 4 <= count; m += 4) {
        const __m128 four = _mm_loadu_ps(from + m);
        _mm_storeu_pd(to + m, _mm_cvtps_pd(four));
        _mm_storeu_pd(to + m + 2, _mm_cvtps_pd(_mm_movehl_ps(four, four)));
    }
    for (; m < count; ++m) to[m] = static_cast<double>(from[m]);
}

}  // namespace

void AccumulateSse2(const TapRun& run) {
    Widen(run.oldest, run.outputs + run.taps - 1, run.widened);
    int j = 0;
    for (; j + kBlockOutputs <= run.outputs; j += kBlockOutputs) Block(run, j);
    for (; j + kLanes <= run.outputs; j += kLanes) Pair(run, j);
    AccumulateScalarFrom(run, j);
}

}  // namespace hann
