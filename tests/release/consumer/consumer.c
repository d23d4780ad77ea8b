/* Calls Hann through the installed header and library, linked the usual way. */
#include <hann.h>

#include <math.h>
#include <stdio.h>

int main(void) {
    /* Length 3 has the degrees 90, 180, 270: weights close to 1, 2, 1. */
    float input[12] = {0};
    float output[12];
    const float untouched = -7.0f;
    const float expected[12] = {-7, -7, -7, -7, 0, 0, 0, 0.25f, 0.5f, 0.25f, 0, 0};
    int i;
    for (i = 0; i < 12; ++i) output[i] = untouched;
    input[5] = 1.0f;
    Hann(input, 3, 12, output);
    for (i = 0; i < 12; ++i) {
        if (fabs((double)output[i] - (double)expected[i]) > 1e-6) {
            printf("consumer: output[%d] is %.9g, expected about %.9g\n", i, output[i], expected[i]);
            return 1;
        }
    }
    printf("consumer: Hann works through the installed package\n");
    return 0;
}
