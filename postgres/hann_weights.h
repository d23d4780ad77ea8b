/* The library's window weights, for hann_weights(). */
#ifndef HANN_PG_WEIGHTS_H
#define HANN_PG_WEIGHTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* weights[j] = w(first + 1 + j) = 1 - cos(d(k) F) for j = 0 ... count - 1, as
   the library weighs the value k + 1 rows back; length >= 1, and
   first + count <= length. */
__attribute__((visibility("hidden"))) void hann_fill_weights(int length, int first, int count, double *weights);

#ifdef __cplusplus
}
#endif

#endif
