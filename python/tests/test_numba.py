"""hann.c_function, the library's Hann for numba's nopython code: called in
a loop over many short series inside @numba.njit, it gives the bits of one
library call per series, and from Python too."""
import ctypes

import numpy as np
import pytest

import hann
from conftest import assert_same_bits, one_call

numba = pytest.importorskip("numba")


def test_c_function_called_from_njit_gives_the_librarys_bits(prices):
    hann_c = hann.c_function()

    @numba.njit
    def smooth_each(rows, length, out):
        if not (rows.flags.c_contiguous and out.flags.c_contiguous):
            raise ValueError("rows and out must be in C order: np.ascontiguousarray(rows)")
        for i in range(rows.shape[0]):
            hann_c(rows[i].ctypes, length, rows.shape[1], out[i].ctypes)

    rows = np.ascontiguousarray(prices.T)             # four series of 1,860 bars
    for length in (1, 14, 200, 0, -2):
        out = np.full(rows.shape, np.nan, dtype=np.float32)
        smooth_each(rows, length, out)
        for row, result in zip(rows, out):
            assert_same_bits(result, one_call(row, length))
    # Rows of a Fortran-order array are strided: the library would read them as contiguous.
    with pytest.raises(ValueError, match="C order"):
        smooth_each(np.asfortranarray(rows), 14, np.empty_like(rows))


def test_c_function_takes_ctypes_pointers_from_python(ftse):
    pointer = ctypes.POINTER(ctypes.c_float)
    out = np.full(ftse.shape, np.nan, dtype=np.float32)
    hann.c_function()(ftse.ctypes.data_as(pointer), 14, ftse.size, out.ctypes.data_as(pointer))
    assert_same_bits(out, one_call(ftse, 14))
    assert hann.c_function() is hann.c_function()
