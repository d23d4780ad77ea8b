// A caller's floating-point mode as hostile as it gets, for the calls that
// must neither be changed by it nor change it.
#ifndef HANN_TEST_FLOATING_POINT_MODE_H
#define HANN_TEST_FLOATING_POINT_MODE_H

#if defined(__SSE2__)
#include <xmmintrin.h>
#define HANN_TEST_HAVE_MXCSR 1

namespace hann_test {

// Round toward zero, flush-to-zero, denormals-are-zero, every exception
// unmasked, and the inexact flag already raised.
constexpr unsigned kHostileMxcsr = 0x6000 | 0x8000 | 0x0040 | 0x0020;

// function(arguments...) with MXCSR = mode; returns the MXCSR it left. Nothing
// but the call runs under the mode (with exceptions unmasked, any arithmetic
// of the caller's own would trap), so `function` must be a plain pointer to
// the function under test.
template <class Function, class... Arguments>
__attribute__((noinline)) unsigned CallUnderMode(unsigned mode, Function function, Arguments... arguments) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    function(arguments...);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    return after;
}

}  // namespace hann_test

#endif  // __SSE2__
#endif  // HANN_TEST_FLOATING_POINT_MODE_H
