// The end of a run for AVX2 kernels: four sums at a time become four outputs,
// or are kept for the next run. For AVX2 translation units only.
#ifndef HANN_FINISH_AVX2_H
#define HANN_FINISH_AVX2_H

#include "kernels.h"

#include <immintrin.h>

namespace hann {

// Built once per block, so that its constants stay in registers: the stores
// through run.output may alias anything as far as the compiler knows.
class Avx2Finish {
public:
    explicit Avx2Finish(const TapRun& run)
        : output_(run.output),
          sums_(run.sums),
          total_(&run.divisor.total),
          up_(_mm256_set1_pd(run.divisor.reciprocal_up)),
          down_(_mm256_set1_pd(run.divisor.reciprocal_down)) {}

    // Outputs [j, j + 4) from their sums, or the sums kept.
    void operator()(int j, __m256d sums) const {
        if (output_) {
            _mm_storeu_ps(output_ + j, Quotients(sums));
        } else {
            _mm256_storeu_pd(sums_ + j, sums);
        }
    }

private:
    // (float)(sum / W) for each lane: by the two multiplications of Divisor
    // where they agree, which is the correctly rounded quotient as proved
    // there, else by division for all four.
    __m128 Quotients(__m256d sums) const {
        const __m128 up = _mm256_cvtpd_ps(_mm256_mul_pd(sums, up_));
        const __m128 down = _mm256_cvtpd_ps(_mm256_mul_pd(sums, down_));
        if (_mm_movemask_ps(_mm_cmpneq_ps(up, down)) == 0) return up;
        return _mm256_cvtpd_ps(_mm256_div_pd(sums, _mm256_broadcast_sd(total_)));
    }

    float* output_;
    double* sums_;
    const double* total_;
    __m256d up_, down_;
};

}  // namespace hann

#endif  // HANN_FINISH_AVX2_H
