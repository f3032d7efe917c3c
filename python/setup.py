"""Builds the native part of orvane from the same front-end sources as the
orvanec program (source/main.cpp and the header), with pybind11; the
version is the front end's, read from its header."""
import pathlib
import re

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
project = here.parent
header = (project / "include" / "OrvaneCompiler.hpp").read_text()
version = ".".join(re.search(r"^#define ORVANE_VERSION_%s (\d+)$" % part, header, re.M).group(1)
                   for part in ("MAJOR", "MINOR", "PATCH"))

native = Pybind11Extension(
    "orvane._native",
    # Relative to this folder, as setuptools wants them.
    sources=["native/_native.cpp", "../source/main.cpp"],
    include_dirs=["../include"],
    cxx_std=20,
    extra_compile_args=["-O2", "-Wall", "-Wextra", "-Wno-missing-field-initializers"],
)

setup(version=version, ext_modules=[native], cmdclass={"build_ext": build_ext})
