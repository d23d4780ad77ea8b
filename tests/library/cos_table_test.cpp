// The cosine table compiled into the library, entry by entry against MPFR.
#include "support/cosine_of_degree.h"
#include "window.h"

#include <gtest/gtest.h>

namespace hann_test {
namespace {

TEST(CosineTable, EveryEntryIsTheCorrectlyRoundedCosineOfItsDegree) {
    const double* const table = hann::kCosineOfDegree;
    for (int degree = 0; degree < 360; ++degree) {
        double product = degree * kDegreeToRadian;
        double expected = MpfrCosine(product);
        EXPECT_EQ(table[degree], expected) << "degree " << degree << ": " << std::hexfloat
                                           << table[degree] << " != " << expected;
    }
}

}  // namespace
}  // namespace hann_test
