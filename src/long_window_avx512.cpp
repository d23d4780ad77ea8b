// The long-window path compiled for AVX-512F: the same source, in its own namespace.
#define HANN_LONG_WINDOW_AVX512 1
#include "long_window.cpp"
