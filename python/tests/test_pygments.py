"""The Pygments lexer: found by name, alias and file name; a token for every
character; the front end's kinds as Pygments' standard types; pygmentize
and a one-page Sphinx build."""
import pathlib
import subprocess
import sys

import pygments.lexers
import pytest
from hypothesis import given, settings
from pygments.token import (Comment, Error, Keyword, Name, Number, Operator, String, Text,
                            Whitespace)

from conftest import EXAMPLES
from test_orvane import TEXTS
import orvane
from orvane.pygments_lexer import _TYPES, OrvaneLexer


def test_found_by_name_alias_and_file_name():
    assert isinstance(pygments.lexers.get_lexer_by_name("orvane"), OrvaneLexer)
    assert isinstance(pygments.lexers.get_lexer_for_filename("decls.orv"), OrvaneLexer)


def test_kinds_comments_and_trigraphs():
    text = "??=define N 1 . 5 // note\nvar x : \"s\"; /* c */ a/"
    got = [(kind, value) for kind, value in OrvaneLexer().get_tokens(text)]
    assert "".join(value for _, value in got) == text
    assert (Comment.Preproc, "??=") in got and (Comment.Preproc, "define") in got
    assert (Number, "1 . 5") in got and (Keyword, "var") in got and (Name, "x") in got
    assert (String, "\"s\"") in got and (Operator, ":") in got and (Whitespace, " ") in got
    assert (Comment.Single, "// note") in got and (Comment.Multiline, "/* c */") in got


def test_every_kind_of_the_table_has_its_type():
    assert set(_TYPES) == set(orvane.Kind)


@pytest.mark.parametrize("text, expected", [
    # A comment inside a merged token is the token's; one between tokens is a comment.
    ("1/**/.5 x", [(Number, "1/**/.5"), (Whitespace, " "), (Name, "x")]),
    ("a /* c */ b", [(Name, "a"), (Whitespace, " "), (Comment.Multiline, "/* c */"),
                     (Whitespace, " "), (Name, "b")]),
    ("x // é\n", [(Name, "x"), (Whitespace, " "), (Comment.Single, "// é"), (Whitespace, "\n")]),
    # After a zero byte the front end reads nothing.
    ("é = 1\0 var", [(Error, "é"), (Whitespace, " "), (Operator, "="), (Whitespace, " "),
                      (Number, "1"), (Text, "\0 var")]),
    # A lone surrogate is one character, as a byte of no character is.
    ("a \ud800\udcff b", [(Name, "a"), (Whitespace, " "), (Error, "\ud800\udcff"),
                           (Whitespace, " "), (Name, "b")]),
])
def test_tokens_comments_and_the_rest(text, expected):
    assert list(OrvaneLexer().get_tokens(text)) == expected


@settings(max_examples=300, deadline=None)
@given(TEXTS)
def test_values_joined_are_the_input(text):
    tokens = list(OrvaneLexer().get_tokens_unprocessed(text))
    assert "".join(value for _, _, value in tokens) == text
    assert [index for index, _, _ in tokens] == \
        [sum(len(v) for _, _, v in tokens[:k]) for k in range(len(tokens))]


def test_pygmentize_html_on_the_example():
    html = subprocess.run([sys.executable, "-m", "pygments", "-l", "orvane", "-f", "html",
                           str(EXAMPLES / "sample.src")], stdout=subprocess.PIPE, text=True,
                          check=True).stdout
    assert '<span class="k">var</span>' in html and '<span class="cp">' in html


def test_sphinx_code_block(tmp_path: pathlib.Path):
    source = tmp_path / "docs"
    source.mkdir()
    (source / "conf.py").write_text("project = 'orvane'\n")
    (source / "index.rst").write_text("Declarations\n============\n\n.. code-block:: orvane\n\n"
                                      "   var count : 4; // bytes\n   ??=define N 1.5e-3\n")
    out = tmp_path / "html"
    subprocess.run([sys.executable, "-m", "sphinx", "-b", "html", "-q", "-W", str(source), str(out)],
                   check=True)
    html = (out / "index.html").read_text()
    assert '<span class="k">var</span>' in html
    assert '<span class="c1">// bytes</span>' in html
    assert '<span class="cp">??=define</span>' in html  # one span: both are preprocessor words
