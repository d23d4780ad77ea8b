/*
 * hann._fast: the small calls of hann.smooth and Stream.update without the per-call costs of
 * ctypes and numpy (several microseconds, against less than one for the
 * library's own work on 1,000 bars). It calls the Hann function of the
 * library that hann._library loaded, by the address ctypes gives for it, so
 * the bits are that library's. It also converts and smooths one piece of a
 * long series split across threads, outside Python's lock. The module works
 * without this file built: the ctypes path does the same work.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <limits.h>
#include <math.h>
#include <string.h>

typedef void (*HannFunction)(const float*, int, int, float*);

/* Doubles from here on round to infinity as float32: halfway between the
   largest float32 and 2**128, a tie that goes to the even 2**128. */
static const double kFloat32Overflow = 340282356779733661637539395458142568448.0; /* 2**128 - 2**103 */

/* The library's work for a call, in units of about 0.05 ns (AVX2 on a
   server core): per output, the window's taps up to where the long-window
   path takes over, a sixteenth of the rest, and a few more for the output's
   own costs; per float64 value converted, 8. */
static long long WorkOf(long long outputs, long length, long long converted) {
    const long long taps = length < 1 ? 1 : (long long)length;
    return (outputs > 0 ? outputs : 0) * (6 + (taps < 1024 ? taps : 1024) + taps / 16) + 8 * converted;
}

/* From this much work on (WorkOf), about 12 us, the call runs with Python's
   lock released, so that other threads run meanwhile. With other threads
   waiting for the lock, giving it back and waiting for it again cost 10 to
   20 us a call: 8 threads calling at once were faster holding it up to
   200,000 to 500,000 units on a machine half busy, and from 100,000 to
   200,000 units on one fully busy (bench/python_benchmark.py --only lock),
   where a pool of 8 threads over series of 20,000 values at length 14
   (399,700 units) ran faster released than held. Alone, a thread gives the
   lock back and takes it again in well under a microsecond. */
#ifndef HANN_RELEASE_LOCK_FROM_WORK
#  define HANN_RELEASE_LOCK_FROM_WORK 250000
#endif
static const long long kReleaseLockFromWork = HANN_RELEASE_LOCK_FROM_WORK;

/* float32 of each of `count` doubles at `wide`, `stride` bytes apart, into
   `narrow`, rounded to nearest as numpy's cast rounds; the index of the
   first finite one beyond float32, or -1. */
static long long Narrow(const char* wide, Py_ssize_t stride, long long count, float* narrow) {
    for (long long i = 0; i < count; ++i) {
        const double value = *(const double*)(wide + i * stride);
        if (isfinite(value) && fabs(value) >= kFloat32Overflow) return i;
        narrow[i] = (float)value;
    }
    return -1;
}

static int Is(const Py_buffer* view, char format) {
    const char* text = view->format;
    if (text != NULL && (text[0] == '@' || text[0] == '=' || text[0] == '<')) ++text; /* native, little-endian */
    return text != NULL && text[0] == format && text[1] == '\0';
}

/*
 * smooth_into(hann_address, values, length, result) -> bool
 *
 * values: a 1-D C-contiguous buffer of float32 or float64; result: a
 * writable 1-D C-contiguous float32 buffer of the same length. Writes
 * hann.smooth(values, length) into result, NaN in the warm-up, and returns
 * True; returns False, with result unspecified, where it cannot (another
 * format or layout, or a finite float64 beyond float32), for the general
 * path to take over and say why. length is checked by the caller.
 */
static PyObject* SmoothInto(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 4) {
        PyErr_SetString(PyExc_TypeError, "smooth_into takes 4 arguments");
        return NULL;
    }
    void* address = PyLong_AsVoidPtr(args[0]);
    int beyond_long = 0;
    const long length = PyLong_AsLongAndOverflow(args[2], &beyond_long);
    if (PyErr_Occurred()) return NULL;
    if (beyond_long) Py_RETURN_FALSE; /* the general path says why */
    if (address == NULL) {
        PyErr_SetString(PyExc_ValueError, "smooth_into: no function address");
        return NULL;
    }
    if (length < INT_MIN || length > INT_MAX) Py_RETURN_FALSE; /* the general path says why */
    Py_buffer values, result;
    if (PyObject_GetBuffer(args[1], &values, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        Py_RETURN_FALSE;
    }
    if (PyObject_GetBuffer(args[3], &result, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE) != 0) {
        PyBuffer_Release(&values);
        PyErr_Clear();
        Py_RETURN_FALSE;
    }
    int done = 0;
    const int single = Is(&values, 'f') && values.itemsize == 4;
    const int twice = Is(&values, 'd') && values.itemsize == 8;
    if (values.ndim == 1 && result.ndim == 1 && (single || twice) && Is(&result, 'f') && result.itemsize == 4 &&
        values.shape[0] == result.shape[0] && values.shape[0] <= INT_MAX) {
        const Py_ssize_t size = values.shape[0];
        float* output = result.buf;
        const float* input = values.buf;
        const long long warm_up = length >= 0 ? (long long)length + 1 : 0;
        HannFunction hann = (HannFunction)address;
        /* The conversion, the call and the warm-up touch only the buffers,
           held until released below: none of it needs Python's lock. */
        const int release = WorkOf(size - warm_up, length, twice ? size : 0) >= kReleaseLockFromWork;
        PyThreadState* saved = release ? PyEval_SaveThread() : NULL;
        /* Into the result, which the library then smooths in place. */
        done = !twice || Narrow(values.buf, sizeof(double), size, output) < 0;
        if (done) {
            if (twice) input = output;
            if (warm_up < size) hann(input, (int)length, (int)size, output);
            const float nan = NAN;
            for (long long i = 0; i < warm_up && i < size; ++i) output[i] = nan;
        }
        if (saved != NULL) PyEval_RestoreThread(saved);
    }
    PyBuffer_Release(&result);
    PyBuffer_Release(&values);
    return PyBool_FromLong(done);
}

/*
 * smooth_range(hann_address, values, length, result, first, stop, scratch) -> int
 *
 * Outputs first ... stop - 1 of hann.smooth(values, length), for one piece
 * of a series split across threads. values: 1-D float32 or float64, any
 * stride; result: writable 1-D C-contiguous float32 of the same length;
 * 0 <= first < stop <= len(values) <= INT_MAX. The values from
 * max(0, first - length - 1) to stop are converted into scratch (writable
 * contiguous float32 of at least that many) and the library, called on
 * them, writes result[max(first, length + 1):stop] and no other element:
 * pieces side by side write apart, and the bits are those of one call over
 * the series, as each output reads only its own window. The warm-up is left
 * to the caller. Python's lock is released as in smooth_into.
 *
 * Returns -1 when done; the index in values of the first finite value
 * beyond float32, with result partly written; or -2 where it cannot (other
 * formats, shapes or ranges), for the general path. length is checked by the
 * caller.
 */
static PyObject* SmoothRange(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 7) {
        PyErr_SetString(PyExc_TypeError, "smooth_range takes 7 arguments");
        return NULL;
    }
    void* address = PyLong_AsVoidPtr(args[0]);
    const long length = PyLong_AsLong(args[2]);
    const Py_ssize_t first = PyLong_AsSsize_t(args[4]);
    const Py_ssize_t stop = PyLong_AsSsize_t(args[5]);
    if (PyErr_Occurred()) return NULL;
    if (address == NULL || length < INT_MIN || length > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "smooth_range: bad function address or length");
        return NULL;
    }
    Py_buffer values, result, scratch;
    if (PyObject_GetBuffer(args[1], &values, PyBUF_STRIDED_RO | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        return PyLong_FromLong(-2);
    }
    if (PyObject_GetBuffer(args[3], &result, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE) != 0) {
        PyBuffer_Release(&values);
        PyErr_Clear();
        return PyLong_FromLong(-2);
    }
    if (PyObject_GetBuffer(args[6], &scratch, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE) != 0) {
        PyBuffer_Release(&result);
        PyBuffer_Release(&values);
        PyErr_Clear();
        return PyLong_FromLong(-2);
    }
    long long outcome = -2;
    const long long warm_up = length >= 0 ? (long long)length + 1 : 0;
    const long long begin = first - warm_up > 0 ? first - warm_up : 0;
    const int single = Is(&values, 'f') && values.itemsize == 4;
    const int twice = Is(&values, 'd') && values.itemsize == 8;
    if (values.ndim == 1 && result.ndim == 1 && scratch.ndim == 1 && (single || twice) && Is(&result, 'f') &&
        result.itemsize == 4 && Is(&scratch, 'f') && scratch.itemsize == 4 && values.shape[0] == result.shape[0] &&
        values.shape[0] <= INT_MAX && 0 <= first && first < stop && stop <= values.shape[0] &&
        scratch.shape[0] >= stop - begin) {
        const long long count = stop - begin;
        const Py_ssize_t stride = values.strides[0];
        const char* source = (const char*)values.buf + begin * stride;
        float* samples = scratch.buf;
        PyThreadState* saved =
            WorkOf(stop - (first > warm_up ? first : warm_up), length, count) >= kReleaseLockFromWork
                ? PyEval_SaveThread() : NULL;
        long long beyond = -1;
        if (twice) {
            beyond = Narrow(source, stride, count, samples);
        } else {
            for (long long i = 0; i < count; ++i) samples[i] = *(const float*)(source + i * stride);
        }
        if (beyond < 0 && warm_up < count) {
            ((HannFunction)address)(samples, (int)length, (int)count, (float*)result.buf + begin);
        }
        if (saved != NULL) PyEval_RestoreThread(saved);
        outcome = beyond < 0 ? -1 : begin + beyond;
    }
    PyBuffer_Release(&scratch);
    PyBuffer_Release(&result);
    PyBuffer_Release(&values);
    return PyLong_FromLongLong(outcome);
}

/*
 * advance(hann_address, window, length, value) -> None
 *
 * Stream.update's step for a finite float within float32 and length >= 1
 * (the caller checks): window, writable float32 of at least length + 2
 * values, holds the last length - 1 bars in slots 0 ... length - 2. The new
 * bar, rounded to float32, goes into slot length - 1; one call in place
 * writes the next output into slot length + 1, which no output reads; then
 * the bars move down a slot.
 */
static PyObject* Advance(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 4) {
        PyErr_SetString(PyExc_TypeError, "advance takes 4 arguments");
        return NULL;
    }
    void* address = PyLong_AsVoidPtr(args[0]);
    const long length = PyLong_AsLong(args[2]);
    const double value = PyFloat_AsDouble(args[3]);
    if (PyErr_Occurred()) return NULL;
    Py_buffer window;
    if (PyObject_GetBuffer(args[1], &window, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE) != 0) return NULL;
    if (address == NULL || length < 1 || length > INT_MAX - 2 || window.ndim != 1 || !Is(&window, 'f') ||
        window.itemsize != 4 || window.shape[0] < (Py_ssize_t)length + 2) {
        PyBuffer_Release(&window);
        PyErr_SetString(PyExc_ValueError, "advance: bad function address, window or length");
        return NULL;
    }
    float* slots = window.buf;
    slots[length - 1] = (float)value;
    ((HannFunction)address)(slots, (int)length, (int)length + 2, slots);
    memmove(slots, slots + 1, (size_t)(length - 1) * sizeof(float));
    PyBuffer_Release(&window);
    Py_RETURN_NONE;
}

static PyMethodDef kMethods[] = {
    {"advance", (PyCFunction)(void (*)(void))Advance, METH_FASTCALL,
     "advance(hann_address, window, length, value): Stream.update's step, in the window's own slots."},
    {"smooth_into", (PyCFunction)(void (*)(void))SmoothInto, METH_FASTCALL,
     "smooth_into(hann_address, values, length, result) -> bool: one 1-D float32 or float64 series "
     "smoothed into result by the library's Hann at hann_address; False where it cannot."},
    {"smooth_range", (PyCFunction)(void (*)(void))SmoothRange, METH_FASTCALL,
     "smooth_range(hann_address, values, length, result, first, stop, scratch) -> int: outputs "
     "first ... stop - 1 of one series, converted through scratch; -1 done, -2 cannot, else the "
     "index of a value beyond float32."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "hann._fast", "The small call of hann.smooth without ctypes, and a piece of a long one.",
    -1, kMethods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__fast(void) { return PyModule_Create(&kModule); }
