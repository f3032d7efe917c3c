"""The lexer in documentation as its writers build it: a Sphinx project
with -W (every warning an error, Pygments' raiseonerror on every block)
and an MkDocs site with --strict, both as they come from Debian, each
checked for the lexer's classes in its HTML."""
import html
import importlib.util
import pathlib
import re
import subprocess
import sys

import pygments
import pytest
from pygments.formatters import HtmlFormatter

from orvane.pygments_lexer import OrvaneLexer

DOCS = pathlib.Path(__file__).resolve().parent / "docs"


def sphinx(out):
    subprocess.run([sys.executable, "-m", "sphinx", "-b", "html", "-q", "-W",
                    str(DOCS / "sphinx"), str(out)], check=True)
    return (out / "index.html").read_text()


def mkdocs(out):
    subprocess.run([sys.executable, "-m", "mkdocs", "build", "--strict", "-q",
                    "-f", str(DOCS / "mkdocs" / "mkdocs.yml"), "-d", str(out)], check=True)
    return (out / "index.html").read_text()


def block():
    """The block both pages show, from the Sphinx page's source."""
    rst = (DOCS / "sphinx" / "index.rst").read_text()
    body = rst.split(".. code-block:: orvane\n\n", 1)[1]
    text = "".join(line[3:] + "\n" for line in body.splitlines())
    assert "```orvane\n%s```\n" % text in (DOCS / "mkdocs" / "docs" / "index.md").read_text()
    return text


def tool(module, package):
    return pytest.param(module, marks=pytest.mark.skipif(
        importlib.util.find_spec(module.__name__) is None,
        reason="%s is not installed (Debian: apt-get install %s)" % (module.__name__, package)))


BUILDERS = [tool(sphinx, "python3-sphinx"), tool(mkdocs, "mkdocs python3-pymdownx")]

# What a reader sees marked, by Pygments' short class names.
MARKED = [
    ("cp", "??=include"), ("k", "var"), ("n", "count"), ("o", ":"), ("mi", "4"), ("p", ";"),
    ("c1", "// bytes"), ("mh", "0x10"), ("cm", "/* a"), ("cm", "block */"), ("kt", "int"), ("o", "/"),
    ("o", "\\"), ("sc", "'"), ("se", "\\n"), ("kt", "float"), ("mf", "1.5"),
    ("s", '"tab'), ("se", "\\t"), ("s", 'here"'),
]


SPAN = re.compile(r'<span class="([^"]+)">(.*?)</span>', re.S)


@pytest.mark.parametrize("build", BUILDERS)
def test_every_block_keeps_its_highlighting(build, tmp_path):
    page = build(tmp_path / "site")
    pre = re.search(r'<div class="highlight"><pre>(.*?)</pre></div>', page, re.S).group(1)
    # Pygments' own HTML for the block, span for span: no token fell back to plain text.
    expected = pygments.highlight(block(), OrvaneLexer(), HtmlFormatter(nowrap=True))
    assert SPAN.findall(pre) == SPAN.findall(expected)
    marked = [(name, html.unescape(text)) for name, text in SPAN.findall(pre)]
    assert [pair for pair in MARKED if pair not in marked] == []
    assert "é" in html.unescape(re.sub(r"<[^>]+>", "", pre))
