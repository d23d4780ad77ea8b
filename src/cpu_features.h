#ifndef HANN_CPU_FEATURES_H
#define HANN_CPU_FEATURES_H

namespace hann {

// Whether this processor has AVX2 and the operating system saves the 256-bit
// registers. Asks the processor every time: nothing is cached, because the
// library keeps no state. Defined only on x86.
bool ProcessorHasAvx2();

}  // namespace hann

#endif  // HANN_CPU_FEATURES_H
