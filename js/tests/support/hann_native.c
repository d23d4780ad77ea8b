/* The native library's answers for the JavaScript tests: loads the shared
 * library named on the command line and, for each case on standard input,
 * calls its Hann and writes the output array to standard output.
 *
 * A case: int32 length, int32 size, int32 in_place, then size floats of input
 * and size floats that the output array holds before the call (all little
 * endian). With in_place, the call is Hann(input, length, size, input) and
 * the input array is written back instead. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef void (*HannRoutine)(const float* input, int length, int size, float* output);

static int ReadAll(void* buffer, size_t bytes) { return fread(buffer, 1, bytes, stdin) == bytes; }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: hann_native LIBRARY < cases > outputs\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    HannRoutine hann = library ? (HannRoutine)dlsym(library, "Hann") : NULL;
    if (!hann) {
        fprintf(stderr, "hann_native: %s\n", dlerror());
        return 2;
    }
    int32_t header[3];
    while (ReadAll(header, sizeof header)) {
        size_t size = header[1] > 0 ? (size_t)header[1] : 0;
        float* input = malloc(size * sizeof(float) + 1);
        float* output = malloc(size * sizeof(float) + 1);
        if (!input || !output || !ReadAll(input, size * sizeof(float)) || !ReadAll(output, size * sizeof(float))) {
            fprintf(stderr, "hann_native: a case cut short\n");
            return 2;
        }
        float* target = header[2] ? input : output;
        hann(input, header[0], header[1], target);
        fwrite(target, sizeof(float), size, stdout);
        free(input);
        free(output);
    }
    return 0;
}
