"""The installed orvane package against the orvanec program: ORVANEC names
the program (by default build/orvanec of this checkout)."""
import os
import pathlib
import subprocess

import pytest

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
    return sorted(GOLDEN.glob("*.src")) + sorted(EXAMPLES.glob("*.src"))
