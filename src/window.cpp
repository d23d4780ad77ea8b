#include "window.h"

namespace hann {

const double kCosineOfDegree[360] = {
#include "hann_cos_table.inc"
};

}  // namespace hann
