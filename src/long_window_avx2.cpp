// The long-window path compiled for AVX2: the same source, in its own namespace.
#define HANN_LONG_WINDOW_AVX2 1
#include "long_window.cpp"
