"""Installing as a user does: an environment without Debian's packages is
told in one message what to do; the package's environment has its own
pygmentize; the lexer's url is a section of the project's README."""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import EXAMPLES, ROOT
from orvane.pygments_lexer import OrvaneLexer


@pytest.fixture(scope="module")
def plain_venv(tmp_path_factory):
    """A venv that sees no package of the system's, and a copy of the
    package's sources to install into it."""
    where = tmp_path_factory.mktemp("plain")
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(where / "venv")], check=True)
    sources = where / "python"
    sources.mkdir()
    for name in ("pyproject.toml", "setup.py", "build_backend.py", "README.md"):
        shutil.copy(ROOT / "python" / name, sources)
    shutil.copytree(ROOT / "python" / "src", sources / "src")
    return where


@pytest.mark.skipif(not pathlib.Path("/usr/bin/python3").exists(), reason="no /usr/bin/python3")
@pytest.mark.parametrize("options", [[], ["--no-build-isolation"]])
def test_a_plain_venv_is_told_what_to_do(plain_venv, options):
    # --no-index: whatever it is told, the build must ask no registry.
    run = subprocess.run([str(plain_venv / "venv" / "bin" / "pip"), "install", "--no-index",
                          "--no-deps", *options, str(plain_venv / "python")],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert run.returncode != 0
    said = [line.strip() for line in run.stdout.splitlines() if "orvane:" in line]
    assert len(said) == 1 and "No module named 'pybind11'" in said[0], run.stdout
    assert "venv --system-site-packages" in said[0] and "apt-get install" in said[0]
    assert "python3-pybind11" in said[0] and "--no-build-isolation" in said[0]
    assert "No matching distribution" not in run.stdout


def test_the_environment_has_its_own_pygmentize():
    own = pathlib.Path(sys.executable).parent / "orvane-pygmentize"
    for arguments in (["-l", "orvane", "-f", "html"], ["-f", "terminal256", "-O", "style=monokai"]):
        by_script = subprocess.run([str(own), *arguments, str(EXAMPLES / "sample.orv")],
                                   stdout=subprocess.PIPE, check=True).stdout
        by_module = subprocess.run([sys.executable, "-m", "pygments", *arguments,
                                    str(EXAMPLES / "sample.orv")],
                                   stdout=subprocess.PIPE, check=True).stdout
        assert by_script == by_module and b"var" in by_script
    assert b'<span class="k">var</span>' in subprocess.run(
        [str(own), "-l", "orvane", "-f", "html", str(EXAMPLES / "sample.orv")],
        stdout=subprocess.PIPE, check=True).stdout


def test_the_lexers_url_is_a_section_of_the_readme():
    path, anchor = OrvaneLexer.url.split("#")
    headings = re.findall(r"^#+ (.+)$", (ROOT / path).read_text(), re.M)
    # An anchor as Markdown renderers make them of a heading.
    assert anchor in [re.sub(r"[^\w\- ]", "", h).strip().lower().replace(" ", "-")
                      for h in headings]
