/*
 * hann.h - Hann-weighted moving average of a price series.
 *
 * One function, exported from a dynamic library (hann.dll on Windows,
 * libhann.so on Linux) under the undecorated name "Hann". Hosts usually load
 * the library at run time and look the name up; linking against it works too.
 */
#ifndef HANN_H
#define HANN_H

#if defined(_WIN32)
/* On 32-bit Windows the C calling convention: the caller pushes the arguments
   right to left and removes them after the call (not the WINAPI convention). */
#  define HANN_CALL __cdecl
#  if defined(HANN_BUILDING_LIBRARY)
#    define HANN_API /* exported by src/hann.def */
#  else
#    define HANN_API __declspec(dllimport)
#  endif
#else
#  define HANN_CALL
#  define HANN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Hann - Hann-weighted moving average
 *
 * Inputs
 *   input   series of `size` single-precision values, oldest at index 0.
 *           Read only, and only at indices 0 ... size - 3: the last two values
 *           never influence any output.
 *   length  window length in samples. Any int value is accepted (see below).
 *   size    number of elements of `input` and of `output`.
 * Output
 *   output  array of `size` single-precision values. Only the elements with
 *           length < i < size are written, each once; no element is read.
 *
 * For length >= 1 and length < i < size:
 *
 *   output[i] = sum_k w(k) * input[i - 1 - k]  /  sum_k w(k),   k = 1 ... length
 *
 *   w(k) = 1 - cos(d(k) * F),  d(k) = floor(360 * k / (length + 1)) whole degrees,
 *   F = 0.017453292519444445 (pi cut to ten decimals, over 180).
 *
 * F is the double nearest that decimal (0x1.1df46a2506b91p-6), and each
 * weight takes three roundings to the nearest double: the product d(k) * F is
 * rounded to double before its cosine is taken (the cosine is that of the
 * rounded product, not of the exact one), that cosine is correctly rounded,
 * and so is 1 minus it. Both sums run in increasing k in IEEE double precision,
 * each product rounded before it is added, and the quotient is rounded to
 * single precision. The cosines are a table of those correctly rounded values,
 * so every platform gives the same bits.
 * Because the degrees are truncated, the weights are slightly asymmetric.
 *
 * Lag: the newest sample behind output[i] is input[i - 2], two places back.
 *
 * Warm-up: output[0] ... output[length] are left exactly as the caller had
 * them (not zeroed). The first written index, length + 1, is the first whose
 * window reaches input[0]. With length >= size - 1 nothing is written.
 *
 * Other lengths: with length <= 0, every output[i] with i > length is set to
 * 0.0 (for length 0 all but output[0]; for a negative length all of them) and
 * `input` is not read, so it may be NULL. With size <= 0 the call returns at
 * once; with nothing to write neither pointer is used.
 *
 * NaN and infinity in a window propagate into that output by IEEE rules, even
 * under a zero weight (infinity times zero is NaN). A window with one NaN
 * among finite samples gives that NaN, quieted. Where a window's sum meets two
 * different NaNs (NaNs of both signs, or a NaN beside infinities of both
 * signs), IEEE arithmetic may return either, and which one comes out can
 * differ between processors and call shapes: such a NaN's sign and payload
 * are not part of the result. Nor are those of a NaN that the arithmetic
 * itself makes, from infinity times a zero weight or from infinities of both
 * signs: it is the processor's own, 0xffc00000 (negative) on x86 and
 * 0x7fc00000 (positive) on 64-bit ARM. No floating-point
 * exception is raised in the caller: the function computes in round-to-nearest
 * with exceptions masked and no flush-to-zero, and gives the caller's
 * floating-point control and status back exactly as they were.
 *
 * In place: output == input is supported and gives the same values as
 * separate arrays. Any other overlap of the two arrays is not supported.
 *
 * Threads: the function has no state, allocates nothing and touches only its
 * arguments, so any number of threads may call it at once, as long as none
 * writes an array that another call is reading or writing. A call uses at most
 * 16 KB of the caller's stack, whatever the length, and runs on the caller's
 * thread only. Every processor gets the same bits: the function takes the
 * widest vectors that the processor has and the system saves (on x86, SSE2,
 * AVX2 or AVX-512F, as the C library or Windows records them), and only the
 * speed differs.
 *
 * Nothing is validated and nothing is reported: when anything is written, both
 * pointers must address at least `size` elements.
 */
HANN_API void HANN_CALL Hann(const float* input, int length, int size, float* output);

#ifdef __cplusplus
}
#endif

#endif /* HANN_H */
