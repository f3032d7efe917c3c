"""The installed orvane package against the orvanec program: ORVANEC names
the program (by default build/orvanec of this checkout). Generated input
follows a Hypothesis profile: "orvane" by default, "fuzz" for CI's fuzz
session (FUZZ_EXAMPLES examples a property, 12000 by default: about two
minutes for test_fuzz.py), "valgrind" for the few examples a run under
valgrind can afford (--hypothesis-profile=NAME)."""
import os
import pathlib
import subprocess

import pytest
from hypothesis import HealthCheck, settings

# No deadline: on a machine shared with builds, an example's time says nothing.
settings.register_profile("orvane", deadline=None)
settings.register_profile("fuzz", deadline=None,
                          max_examples=int(os.environ.get("FUZZ_EXAMPLES", "12000")))
settings.register_profile("valgrind", deadline=None, max_examples=15,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("orvane")

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDEN = ROOT / "tests" / "golden"
EXAMPLES = ROOT / "examples"


@pytest.fixture(scope="session")
def orvanec():
    program = os.environ.get("ORVANEC", str(ROOT / "build" / "orvanec"))
    if not os.access(program, os.X_OK):
        pytest.fail("no orvanec program at %s: build it, or set ORVANEC" % program)

    def run(source: bytes, *options: str) -> bytes:
        return subprocess.run([program, *options, "-"], input=source, stdout=subprocess.PIPE,
                              check=True).stdout
    return run


def sources():
    return sorted(GOLDEN.glob("*.orv")) + sorted(EXAMPLES.glob("*.orv"))
