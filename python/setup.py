"""Packs the built hann library beside the module, so that an installed copy
needs no settings. The library is taken from HANN_LIBRARY, else from the
checkout's native build (../build/native); without either, the package still
installs and finds the library at run time from HANN_LIBRARY."""
import os
import pathlib
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent


def built_library():
    setting = os.environ.get("HANN_LIBRARY")
    candidates = [pathlib.Path(setting)] if setting else [
        HERE.parent / "build" / "native" / name for name in ("libhann.so", "hann.dll")]
    return next((path for path in candidates if path.is_file()), None)


class BuildPyWithLibrary(build_py):
    def run(self):
        super().run()
        library = built_library()
        if library is not None:
            name = "hann.dll" if library.suffix == ".dll" else "libhann.so"
            target = pathlib.Path(self.build_lib) / "hann" / name
            shutil.copyfile(library.resolve(), target)


class BinaryDistribution(Distribution):
    """The wheel holds a compiled library, so it is tagged for this platform."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPyWithLibrary}, distclass=BinaryDistribution)
