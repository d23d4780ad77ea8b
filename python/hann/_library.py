"""Finding and loading the hann C library.

The place is settled once, at import: HANN_LIBRARY if it is set (a relative
path is taken against the working directory at import, so a later chdir does
not change which file is loaded), else the copy installed with this module (in its lib folder),
else a source checkout's native build. The library itself is loaded at the
first call that needs it.
"""
import ctypes
import os
import pathlib
import sys
import threading

_HERE = pathlib.Path(__file__).resolve().parent


def _candidates():
    setting = os.environ.get("HANN_LIBRARY")
    if setting:
        # An explicit setting is the only candidate: falling back to another
        # copy would hide a mistake.
        return True, [pathlib.Path(os.path.abspath(setting))]
    if sys.platform == "win32":
        return False, [_HERE / "lib" / "hann.dll"]
    checkout_build = _HERE.parent.parent / "build" / "native"
    return False, [_HERE / "lib" / "libhann.so", checkout_build / "libhann.so"]


_FROM_SETTING, _CANDIDATES = _candidates()
_lock = threading.Lock()
_loaded = None
_typed = None  # the function typed for callers' own code: c_function()


def _open(path):
    """The Hann function of the library at `path`, or an OSError about that path."""
    where = f"HANN_LIBRARY={path}" if _FROM_SETTING else str(path)
    if path.is_dir():
        raise IsADirectoryError(f"hann: {where} is a directory, not the hann library file")
    try:
        library = ctypes.CDLL(str(path))
        function = library.Hann
    except (OSError, AttributeError) as error:
        raise OSError(f"hann: {where} is not the hann library: {error}") from None
    # Plain addresses keep the per-call work in Python small.
    function.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    function.restype = None
    return library, function


def function_address():
    """Where the Hann function is in memory, for hann._fast to call."""
    if _loaded is None:
        load()
    return _loaded[3]


def function():
    """The Hann function of the library, loading it on first use; once
    loaded, without taking the lock (a small call's time matters)."""
    loaded = _loaded
    return loaded[2] if loaded is not None else load()[1]


def c_function():
    """The Hann function typed with float pointers, for numba and ctypes callers."""
    global _typed
    if _typed is None:
        load()
        library = _loaded[1]
        pointer = ctypes.POINTER(ctypes.c_float)
        prototype = ctypes.CFUNCTYPE(None, pointer, ctypes.c_int, ctypes.c_int, pointer)
        _typed = prototype(("Hann", library))
    return _typed


def load():
    """(path, Hann function) of the library, loading it on first use."""
    global _loaded
    with _lock:
        if _loaded is None:
            path = next((path for path in _CANDIDATES if path.exists()), None)
            if path is None:
                hint = "" if _FROM_SETTING else " (set HANN_LIBRARY to the library's path)"
                raise FileNotFoundError(
                    "hann: cannot find the hann library; looked for "
                    + ", ".join(str(candidate) for candidate in _CANDIDATES) + hint)
            path = path.resolve()
            library, function = _open(path)
            _loaded = (path, library, function, ctypes.cast(function, ctypes.c_void_p).value)
        return _loaded[0], _loaded[2]
