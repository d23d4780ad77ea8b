/*
 * hann._fast: the small calls of hann.smooth and Stream.update without the per-call costs of
 * ctypes and numpy (several microseconds, against less than one for the
 * library's own work on 1,000 bars). It calls the Hann function of the
 * library that hann._library loaded, by the address ctypes gives for it, so
 * the bits are that library's. The module works without this file built:
 * the ctypes path does the same work.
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

/* Above this many values the library runs with Python's lock released, as
   through ctypes; below it, releasing costs more than it gives. */
enum { kReleaseLockFrom = 1 << 15 };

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
        done = 1;
        if (twice) {
            /* Rounded to nearest, as numpy's cast rounds; into the result, which
               the library then smooths in place. */
            const double* wide = values.buf;
            for (Py_ssize_t i = 0; i < size; ++i) {
                if (isfinite(wide[i]) && fabs(wide[i]) >= kFloat32Overflow) {
                    done = 0;
                    break;
                }
                output[i] = (float)wide[i];
            }
            input = output;
        }
        if (done) {
            const long long warm_up = length >= 0 ? (long long)length + 1 : 0;
            if (warm_up < size) {
                HannFunction hann = (HannFunction)address;
                if (size >= kReleaseLockFrom) {
                    Py_BEGIN_ALLOW_THREADS
                    hann(input, (int)length, (int)size, output);
                    Py_END_ALLOW_THREADS
                } else {
                    hann(input, (int)length, (int)size, output);
                }
            }
            const float nan = NAN;
            for (long long i = 0; i < warm_up && i < size; ++i) output[i] = nan;
        }
    }
    PyBuffer_Release(&result);
    PyBuffer_Release(&values);
    return PyBool_FromLong(done);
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
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "hann._fast", "The small call of hann.smooth, without ctypes.", -1, kMethods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__fast(void) { return PyModule_Create(&kModule); }
