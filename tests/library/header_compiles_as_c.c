/* The public header in strict C89, as a C host includes it. */
#include "hann.h"

typedef void(HANN_CALL* HannPointer)(const float*, int, int, float*);

HannPointer HannAddress(void) { return &Hann; }
