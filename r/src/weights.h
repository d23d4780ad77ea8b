/* The library's window weights, for hann_weights(). */
#ifndef HANN_R_WEIGHTS_H
#define HANN_R_WEIGHTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* weights[k - 1] = w(k) = 1 - cos(d(k) F) for k = 1 ... length, as the library
   weighs the value k + 1 places back; length >= 1. */
__attribute__((visibility("hidden"))) void hann_r_fill_weights(int length, double* weights);

#ifdef __cplusplus
}
#endif

#endif
