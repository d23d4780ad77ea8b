// The cosine table compiled into the library, entry by entry against MPFR.
#include "support/cosine_of_degree.h"
#include "support/series.h"

#include <gtest/gtest.h>

namespace hann_test {
namespace {

TEST(CosineTable, EveryEntryIsTheCorrectlyRoundedCosineOfItsDegree) {
    const double table[360] = {
#include "hann_cos_table.inc"
    };
    for (int degree = 0; degree < 360; ++degree) {
        double product = degree * kDegreeToRadian;
        double expected = MpfrCosine(product);
        EXPECT_EQ(table[degree], expected) << "degree " << degree << ": " << std::hexfloat
                                           << table[degree] << " != " << expected;
    }
}

}  // namespace
}  // namespace hann_test
