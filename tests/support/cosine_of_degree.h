// cos(d * 0.017453292519444445) for whole degrees d, correctly rounded, for the
// reference: from MPFR where the tests have it (natively), else from the
// library's table, which the native tests check entry by entry against MPFR.
#ifndef HANN_TEST_COSINE_OF_DEGREE_H
#define HANN_TEST_COSINE_OF_DEGREE_H

#include "reference.h"

#if defined(HANN_TEST_HAVE_MPFR)
#include <mpfr.h>

#include <array>
#endif

namespace hann_test {

#if defined(HANN_TEST_HAVE_MPFR)
inline double MpfrCosine(double argument) {
    mpfr_t x;
    mpfr_init2(x, 53);
    mpfr_set_d(x, argument, MPFR_RNDN);
    mpfr_cos(x, x, MPFR_RNDN);
    double cosine = mpfr_get_d(x, MPFR_RNDN);
    mpfr_clear(x);
    return cosine;
}

inline double CosineOfDegree(int degree) {
    static const std::array<double, 360> cosines = [] {
        std::array<double, 360> values{};
        for (int d = 0; d < 360; ++d) values[d] = MpfrCosine(d * kDegreeToRadian);
        return values;
    }();
    return cosines[degree];
}
#else
inline double CosineOfDegree(int degree) {
    static const double kTable[360] = {
#include "hann_cos_table.inc"
    };
    return kTable[degree];
}
#endif

inline void ReferenceHann(const float* input, int length, int size, float* output) {
    ReferenceHann(input, length, size, output, CosineOfDegree);
}

}  // namespace hann_test

#endif  // HANN_TEST_COSINE_OF_DEGREE_H
