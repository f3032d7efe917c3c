"""The package's build backend: setuptools' own, once this Python is seen
to import Debian's setuptools and pybind11. Without them, the build stops
with one message saying how to get them, where pip would otherwise retry a
registry for them and report no matching distribution."""
import sys

try:
    import pybind11  # noqa: F401 (setup.py builds the extension with it)
    from setuptools.build_meta import *  # noqa: F401,F403 (the hooks)
except ImportError as missing:
    sys.exit("orvane: the build imports Debian's setuptools and pybind11, and this Python "
             "cannot (%s). Install them (apt-get install python3-setuptools python3-pybind11), "
             "make the environment with python3 -m venv --system-site-packages, and install "
             "with pip install --no-build-isolation." % missing)
