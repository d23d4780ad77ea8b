/*
 * The library's own time on a panel, for bench/python_benchmark.py to set
 * the Python module's time beside:
 *
 *   hann_panel LIBRARY VALUES SERIES BARS LENGTH THREADS REPEAT
 *
 * VALUES is a file of SERIES * BARS raw float32 values, the series laid end
 * to end. THREADS threads each smooth a block of whole series, the blocks
 * hann.smooth makes, through one call of Hann per block (split only where a
 * call would exceed INT_MAX values), into an output that is already in
 * memory. Prints the best of REPEAT runs in seconds, from the first thread's
 * start to the last one's end, and a checksum of the outputs past each
 * series' warm-up: the sum of their bits, as the benchmark sums the module's.
 */
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*HannFunction)(const float*, int, int, float*);

/* hann.smooth gives a thread no fewer values than this (_MIN_BLOCK_ELEMENTS). */
enum { kMinBlockElements = 1 << 17 };

struct Block {
    HannFunction hann;
    const float* input;
    float* output;
    long long first_series, stop_series, bars;
    int length;
};

static void* SmoothBlock(void* argument) {
    const struct Block* block = argument;
    const long long per_call = block->bars > 0 ? (INT_MAX / block->bars > 0 ? INT_MAX / block->bars : 1) : 1;
    for (long long first = block->first_series; first < block->stop_series; first += per_call) {
        long long stop = first + per_call < block->stop_series ? first + per_call : block->stop_series;
        block->hann(block->input + first * block->bars, block->length, (int)((stop - first) * block->bars),
                    block->output + first * block->bars);
    }
    return NULL;
}

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}

static long long Number(const char* text, const char* name) {
    char* end = NULL;
    long long value = strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0') {
        fprintf(stderr, "hann_panel: %s must be an integer, got \"%s\"\n", name, text);
        exit(2);
    }
    return value;
}

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: hann_panel LIBRARY VALUES SERIES BARS LENGTH THREADS REPEAT\n");
        return 2;
    }
    const long long series = Number(argv[3], "SERIES"), bars = Number(argv[4], "BARS");
    const long long length = Number(argv[5], "LENGTH"), threads = Number(argv[6], "THREADS");
    const long long repeat = Number(argv[7], "REPEAT");
    if (series < 1 || bars < 1 || length < INT_MIN || length > INT_MAX || threads < 1 || repeat < 1) {
        fprintf(stderr, "hann_panel: SERIES, BARS, THREADS and REPEAT must be at least 1, LENGTH an int\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "hann_panel: %s\n", dlerror()); /* names the file */
        return 2;
    }
    HannFunction hann = (HannFunction)dlsym(library, "Hann");
    if (hann == NULL) {
        fprintf(stderr, "hann_panel: %s has no Hann: %s\n", argv[1], dlerror());
        return 2;
    }

    const size_t count = (size_t)(series * bars);
    float* input = malloc(count * sizeof(float));
    float* output = malloc(count * sizeof(float));
    FILE* file = fopen(argv[2], "rb");
    if (input == NULL || output == NULL || file == NULL || fread(input, sizeof(float), count, file) != count) {
        fprintf(stderr, "hann_panel: cannot read %zu floats from %s\n", count, argv[2]);
        return 2;
    }
    fclose(file);
    memset(output, 0, count * sizeof(float)); /* in memory before the clock starts */

    long long blocks = threads < series ? threads : series;
    if (blocks > (long long)count / kMinBlockElements) blocks = (long long)count / kMinBlockElements;
    if (blocks < 1) blocks = 1;
    struct Block* work = calloc((size_t)blocks, sizeof(struct Block));
    pthread_t* started = calloc((size_t)blocks, sizeof(pthread_t));
    for (long long i = 0; i < blocks; ++i) {
        work[i] = (struct Block){hann, input, output, series * i / blocks, series * (i + 1) / blocks, bars, (int)length};
    }

    double best = 1e300;
    for (long long run = 0; run < repeat; ++run) {
        const double start = Now();
        for (long long i = 1; i < blocks; ++i) pthread_create(&started[i], NULL, SmoothBlock, &work[i]);
        SmoothBlock(&work[0]);
        for (long long i = 1; i < blocks; ++i) pthread_join(started[i], NULL);
        const double seconds = Now() - start;
        if (seconds < best) best = seconds;
    }

    const long long warm_up = length >= 0 ? length + 1 : 0;
    uint64_t checksum = 0;
    for (long long s = 0; s < series; ++s) {
        for (long long i = warm_up; i < bars; ++i) {
            uint32_t bits;
            memcpy(&bits, &output[s * bars + i], sizeof bits);
            checksum += bits;
        }
    }
    printf("%.9f %llu\n", best, (unsigned long long)checksum);
    free(started);
    free(work);
    free(output);
    free(input);
    dlclose(library);
    return 0;
}
