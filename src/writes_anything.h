// Whether a call of Hann writes anything: one definition for the entry point
// and for the tests that mimic it.
#ifndef HANN_WRITES_ANYTHING_H
#define HANN_WRITES_ANYTHING_H

namespace hann {

// Hann returns at once otherwise, touching nothing, whatever the pointers are.
inline bool WritesAnything(int length, int size) { return size > 0 && length < size - 1; }

}  // namespace hann

#endif  // HANN_WRITES_ANYTHING_H
