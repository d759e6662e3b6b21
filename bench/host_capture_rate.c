/*
 * Images per second that a C host receives through the nine functions: a
 * callback that copies each image, as every host must, and counts it. The
 * Python benchmark (python_capture.py) runs it for its baseline.
 *
 *   host_capture_rate [COUNT] [MODE]   MODE: raw, corrected or finished
 *
 * Prints "images COUNT seconds S" timed from the first image to the last, so
 * that the reader's start-up is not counted.
 */
#define _POSIX_C_SOURCE 199309L
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ftreader.h"

static uint8_t copy[1 << 20];
static atomic_int received;
static int wanted;
static double first, last;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int32_t FT_CALL onImage(FT_USER_CONTEXT context, int32_t width, int32_t height, int32_t dpi,
                               const uint8_t* image) {
    (void)context;
    (void)dpi;
    const size_t size = (size_t)width * (size_t)height;
    if (size <= sizeof copy) memcpy(copy, image, size);
    const int n = atomic_load(&received);
    if (n == 0) first = now();
    if (n == wanted) last = now();
    if (n <= wanted) atomic_store(&received, n + 1);
    return 0;
}

int main(int argc, char** argv) {
    wanted = argc > 1 ? atoi(argv[1]) : 2000;
    const char* mode = argc > 2 ? argv[2] : "raw";
    const intptr_t code = strcmp(mode, "raw") == 0 ? FT_MODE_RAW : strcmp(mode, "corrected") == 0 ? FT_MODE_CORRECTED : FT_MODE_FINISHED;
    if (wanted < 1) return 2;
    FT_HANDLE reader = FT_OpenReader(0);
    if (reader == NULL) {
        fprintf(stderr, "no reader could be opened\n");
        return 1;
    }
    FT_CtrlReader(reader, FT_CTRL_SET_MODE, (void*)code);
    if (FT_BeginCapture(reader, NULL, onImage) != 1) {
        fprintf(stderr, "capture did not start\n");
        FT_CloseReader(reader);
        return 1;
    }
    const struct timespec pause = {0, 200000};
    const double limit = now() + 120;
    while (atomic_load(&received) <= wanted && now() < limit) nanosleep(&pause, NULL);
    FT_StopCapture(reader);
    FT_CloseReader(reader);
    if (atomic_load(&received) <= wanted) {
        fprintf(stderr, "only %d images arrived\n", atomic_load(&received));
        return 1;
    }
    printf("images %d seconds %.6f\n", wanted, last - first);
    return 0;
}
