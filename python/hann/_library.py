"""Finding and loading the hann C library.

The place is settled once, at import: HANN_LIBRARY if it is set (a relative
path is taken against the working directory at import, so a later chdir does
not change which file is loaded), else the copy installed with this module (in its lib folder,
where the install was given one), else (but on Windows) the library's SONAME,
libhann.so.1, through the dynamic loader's search, as a distribution
installs it. No other path is tried: a source checkout's build is used only
through HANN_LIBRARY. The library itself is loaded at the first call that
needs it.
"""
import ctypes
import os
import pathlib
import sys
import threading

_HERE = pathlib.Path(__file__).resolve().parent
# A bare name, for the loader to look up (LD_LIBRARY_PATH, its cache, the
# system's folders) where no file of ours is there.
_SONAME = pathlib.PurePosixPath("libhann.so.1")


def _candidates():
    setting = os.environ.get("HANN_LIBRARY")
    if setting:
        # An explicit setting is the only candidate: falling back to another
        # copy would hide a mistake.
        return True, [pathlib.Path(os.path.abspath(setting))]
    if sys.platform == "win32":
        return False, [_HERE / "lib" / "hann.dll"]
    return False, [_HERE / "lib" / "libhann.so", _SONAME]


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
    return _with_argtypes(library, function)


def _found_by_loader():
    """The Hann function and the file of the library the loader finds by its
    SONAME, or None where it finds none."""
    try:
        library = ctypes.CDLL(str(_SONAME))
    except OSError:
        return None
    try:
        function = library.Hann
    except AttributeError:
        raise OSError(f"hann: {_SONAME}, as the loader finds it, is not the hann library: it has no Hann") from None
    return _with_argtypes(library, function), _file_of(function)


def _file_of(function):
    """The file the loader took a function from (dladdr), else the bare name."""
    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]
    info = DlInfo()
    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    if dladdr(ctypes.cast(function, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
        return pathlib.Path(os.fsdecode(info.dli_fname)).resolve()
    return _SONAME


def _with_argtypes(library, function):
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
            path = next((path for path in _CANDIDATES if path != _SONAME and path.exists()), None)
            found = _found_by_loader() if path is None and _SONAME in _CANDIDATES else None
            if path is None and found is None:
                hint = "" if _FROM_SETTING else " (set HANN_LIBRARY to the library's path)"
                raise FileNotFoundError(
                    "hann: cannot find the hann library; looked for "
                    + ", ".join(str(candidate) + (" through the loader's search" if candidate == _SONAME else "")
                                for candidate in _CANDIDATES) + hint)
            if found is not None:
                (library, function), path = found
            else:
                path = path.resolve()
                library, function = _open(path)
            _loaded = (path, library, function, ctypes.cast(function, ctypes.c_void_p).value)
        return _loaded[0], _loaded[2]
