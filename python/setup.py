"""Builds the hann module, with a copy of the built hann library beside it
where one is asked for, and takes the version from the project() line of the
top-level CMakeLists.txt, where it is written once.

HANN_LIBRARY names the library to copy into the package (hann/lib/), so that
an install needs no settings (a wheel, a virtual environment). Without it,
as a distribution builds the module, the package holds no library and the
module loads libhann.so.1, the installed library, through the dynamic
loader's search."""
import os
import pathlib
import re
import shutil

import sys

from setuptools import Distribution, Extension, setup
from setuptools.command.build_py import build_py
from setuptools.errors import SetupError

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parent
BUILD_COMMAND = "cmake --preset native && cmake --build --preset native"


def project_version():
    cmake_lists = REPOSITORY / "CMakeLists.txt"
    match = re.search(r"^project\(hann\s+VERSION\s+([0-9][0-9.]*)", cmake_lists.read_text(), re.MULTILINE)
    if match is None:
        raise SetupError(f"hann: no 'project(hann VERSION ...)' line in {cmake_lists}")
    return match.group(1)


def library_to_bundle():
    """The library that HANN_LIBRARY names, or None where it is not set."""
    setting = os.environ.get("HANN_LIBRARY")
    if not setting:
        return None
    library = pathlib.Path(setting)
    if not library.is_file():
        # pip builds in python/, so a relative path is read from there, not from where pip was run.
        raise SetupError(f"hann: HANN_LIBRARY={setting} is not a file; build the library with "
                         f"'{BUILD_COMMAND}' in {REPOSITORY}, or point HANN_LIBRARY at the built one "
                         f"(an absolute path: pip builds in {REPOSITORY / 'python'})")
    return library


class BuildPyWithLibrary(build_py):
    def run(self):
        library = library_to_bundle()  # before anything is built, so that a failed install leaves nothing
        # setuptools builds in python/build and keeps what an earlier build left
        # there, such as a module since removed: start from nothing.
        shutil.rmtree(pathlib.Path(self.build_lib) / "hann", ignore_errors=True)
        super().run()
        if library is None:
            return
        # In a folder of its own: beside the modules, pydoc and pkgutil would
        # list libhann.so as a module of the package, which no import can load.
        folder = pathlib.Path(self.build_lib) / "hann" / "lib"
        folder.mkdir(exist_ok=True)
        shutil.copyfile(library.resolve(), folder / ("hann.dll" if library.suffix == ".dll" else "libhann.so"))


class BinaryDistribution(Distribution):
    """The wheel holds a compiled library, so it is tagged for this platform."""

    def has_ext_modules(self):
        return True


# The small call without ctypes. Optional: where it cannot be compiled (no
# compiler, no Python headers), the install goes on and the module calls the
# library through ctypes alone, with the same bits.
FAST = Extension("hann._fast", sources=["hann/_fast.c"], optional=True,
                 extra_compile_args=[] if sys.platform == "win32" else ["-ffp-contract=off"])

setup(version=project_version(), cmdclass={"build_py": BuildPyWithLibrary}, distclass=BinaryDistribution,
      ext_modules=[FAST])
