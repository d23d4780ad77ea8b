// The type of Hann as a host holds it once it has found the function by name.
#ifndef HANN_FUNCTION_H
#define HANN_FUNCTION_H

#include "hann.h"

using HannFunction = decltype(&Hann);

#endif  // HANN_FUNCTION_H
