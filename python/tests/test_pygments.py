"""The Pygments lexer: found by name, alias, file name and by guessing; a
token for every character; the front end's kinds as Pygments' standard
types and subtypes; nothing that Sphinx's raiseonerror stops on; pygmentize
and a one-page Sphinx build."""
import gc
import pathlib
import subprocess
import sys

import pygments.lexers
import pytest
from hypothesis import given, settings
from pygments.filters import ErrorToken
from pygments.token import (Comment, Error, Keyword, Name, Number, Operator, Punctuation, String,
                            Text, Whitespace)

from conftest import EXAMPLES
from test_orvane import TEXTS
import orvane
from orvane.pygments_lexer import _TYPES, OrvaneLexer


def test_found_by_name_alias_and_file_name():
    assert isinstance(pygments.lexers.get_lexer_by_name("orvane"), OrvaneLexer)
    assert isinstance(pygments.lexers.get_lexer_for_filename("decls.orv"), OrvaneLexer)
    assert isinstance(pygments.lexers.get_lexer_for_mimetype("text/x-orvane"), OrvaneLexer)
    assert OrvaneLexer.name == "Orvane"


def test_guessed_from_the_example():
    assert isinstance(pygments.lexers.guess_lexer((EXAMPLES / "sample.orv").read_text()),
                      OrvaneLexer)
    assert OrvaneLexer.analyse_text("int main(void) { return 0; }") == 0.0


def test_kinds_comments_and_trigraphs():
    text = "??=define N 1 . 5 // note\nvar x : \"s\"; /* c */ a/"
    got = [(kind, value) for kind, value in OrvaneLexer().get_tokens(text)]
    assert "".join(value for _, value in got) == text
    assert (Comment.Preproc, "??=") in got and (Comment.Preproc, "define") in got
    assert (Number.Float, "1 . 5") in got and (Keyword, "var") in got and (Name, "x") in got
    assert (String, "\"s\"") in got and (Operator, ":") in got and (Whitespace, " ") in got
    assert (Comment.Single, "// note") in got and (Comment.Multiline, "/* c */") in got


def test_every_kind_of_the_table_has_its_type():
    assert set(_TYPES) == set(orvane.Kind)


@pytest.mark.parametrize("text, kind, expected", [
    ("var", orvane.Kind.KEYWORD, [(Keyword, "var")]),
    ("reflect", orvane.Kind.KEYWORD, [(Keyword, "reflect")]),
    ("int", orvane.Kind.KEYWORD, [(Keyword.Type, "int")]),
    ("float", orvane.Kind.KEYWORD, [(Keyword.Type, "float")]),
    ("void", orvane.Kind.KEYWORD, [(Keyword.Type, "void")]),
    ("count", orvane.Kind.IDENTIFIER, [(Name, "count")]),
    ("0x1F", orvane.Kind.NUMBER, [(Number.Hex, "0x1F")]),
    ("1.5", orvane.Kind.NUMBER, [(Number.Float, "1.5")]),
    ("2E + 10", orvane.Kind.NUMBER, [(Number.Float, "2E + 10")]),
    ("42", orvane.Kind.NUMBER, [(Number.Integer, "42")]),
    ('"ab"', orvane.Kind.STRING, [(String, '"ab"')]),
    ('"t\\tq\\""', orvane.Kind.STRING, [(String, '"t'), (String.Escape, "\\t"), (String, "q"),
                                       (String.Escape, '\\"'), (String, '"')]),
    ('"s??/""', orvane.Kind.STRING, [(String, '"s'), (String.Escape, '??/"'), (String, '"')]),
    ("'y'", orvane.Kind.STRING, [(String.Char, "'y'")]),
    ("L'\\n'", orvane.Kind.STRING, [(String.Char, "L'"), (String.Escape, "\\n"),
                                    (String.Char, "'")]),
    # An escape is the whole of it: hex digits after \\x, up to three octal ones.
    ("'\\x41'", orvane.Kind.STRING, [(String.Char, "'"), (String.Escape, "\\x41"),
                                     (String.Char, "'")]),
    ('"\\x4aZ\\1012"', orvane.Kind.STRING, [(String, '"'), (String.Escape, "\\x4a"),
                                          (String, "Z"), (String.Escape, "\\101"),
                                          (String, '2"')]),
    ('"??/x7f"', orvane.Kind.STRING, [(String, '"'), (String.Escape, "??/x7f"), (String, '"')]),
    ("'\\0'", orvane.Kind.STRING, [(String.Char, "'"), (String.Escape, "\\0"),
                                  (String.Char, "'")]),
    ("<<=", orvane.Kind.OPERATOR, [(Operator, "<<=")]),
    ("=", orvane.Kind.OPERATOR, [(Operator, "=")]),
    (";", orvane.Kind.OPERATOR, [(Punctuation, ";")]),
    (",", orvane.Kind.OPERATOR, [(Punctuation, ",")]),
    ("(", orvane.Kind.OPERATOR, [(Punctuation, "(")]),
    (")", orvane.Kind.OPERATOR, [(Punctuation, ")")]),
    ("[", orvane.Kind.OPERATOR, [(Punctuation, "[")]),
    ("]", orvane.Kind.OPERATOR, [(Punctuation, "]")]),
    ("{", orvane.Kind.OPERATOR, [(Punctuation, "{")]),
    ("}", orvane.Kind.OPERATOR, [(Punctuation, "}")]),
    ("<:", orvane.Kind.OPERATOR, [(Punctuation, "<:")]),
    (":>", orvane.Kind.OPERATOR, [(Punctuation, ":>")]),
    ("<%", orvane.Kind.OPERATOR, [(Punctuation, "<%")]),
    ("??(", orvane.Kind.OPERATOR, [(Punctuation, "??(")]),
    ("??>", orvane.Kind.OPERATOR, [(Punctuation, "??>")]),
    ("%>", orvane.Kind.PREPROCESS, [(Punctuation, "%>")]),
    ("%=", orvane.Kind.PREPROCESS, [(Operator, "%=")]),
    ("%:", orvane.Kind.PREPROCESS, [(Comment.Preproc, "%:")]),
    ("define", orvane.Kind.PREPROCESS, [(Comment.Preproc, "define")]),
    ("include", orvane.Kind.PREPROCESS, [(Comment.Preproc, "include")]),
    ("/", orvane.Kind.RAW, [(Operator, "/")]),
    ("\\", orvane.Kind.RAW, [(Operator, "\\")]),
    ("é", orvane.Kind.RAW, [(Text, "é")]),
])
def test_each_kind_and_subtype(text, kind, expected):
    assert [t.kind for t in orvane.tokenize(text)] == [kind]
    assert list(OrvaneLexer().get_tokens(text)) == expected


@pytest.mark.parametrize("text, expected", [
    ("// line", [(Comment.Single, "// line")]),
    ("/* lines\n */", [(Comment.Multiline, "/* lines\n */")]),
])
def test_comments(text, expected):
    assert list(OrvaneLexer().get_tokens(text)) == expected


def test_raiseonerror_passes_what_fits_no_rule():
    # Sphinx adds this filter to every block it highlights.
    lexer = OrvaneLexer()
    lexer.add_filter("raiseonerror")
    text = "int y = x / 2; a \\ é"
    assert "".join(value for _, value in lexer.get_tokens(text)) == text
    strict = OrvaneLexer(rawtoken="error")
    assert (Error, "/") in list(strict.get_tokens(text))
    strict.add_filter("raiseonerror")
    with pytest.raises(ErrorToken):
        list(strict.get_tokens(text))


@pytest.mark.parametrize("text, expected", [
    # A comment inside a merged token is the token's; one between tokens is a comment.
    ("1/**/.5 x", [(Number.Float, "1/**/.5"), (Whitespace, " "), (Name, "x")]),
    ("a /* c */ b", [(Name, "a"), (Whitespace, " "), (Comment.Multiline, "/* c */"),
                     (Whitespace, " "), (Name, "b")]),
    ("x // é\n", [(Name, "x"), (Whitespace, " "), (Comment.Single, "// é"), (Whitespace, "\n")]),
    # After a zero byte the front end reads nothing.
    ("é = 1\0 var", [(Text, "é"), (Whitespace, " "), (Operator, "="), (Whitespace, " "),
                      (Number.Integer, "1"), (Text, "\0 var")]),
    # A lone surrogate is one character, as a byte of no character is.
    ("a \ud800\udcff b", [(Name, "a"), (Whitespace, " "), (Text, "\ud800\udcff"),
                           (Whitespace, " "), (Name, "b")]),
    # Lone surrogates of the same bytes to the front end are each as written.
    ("\udc80\t\udc81", [(Text, "\udc80"), (Whitespace, "\t"), (Text, "\udc81")]),
    # Pieces met again: the same types and texts each time.
    ('x = "\\n";\nx = "\\n";\n', [(Name, "x"), (Whitespace, " "), (Operator, "="),
                                  (Whitespace, " "), (String, '"'), (String.Escape, "\\n"),
                                  (String, '"'), (Punctuation, ";"), (Whitespace, "\n")] * 2),
])
def test_tokens_comments_and_the_rest(text, expected):
    assert list(OrvaneLexer().get_tokens(text)) == expected


def test_pieces_stay_out_of_the_collectors_passes():
    # Made by the hundred thousand, as tokens are: the collector's passes
    # over them took most of the lexer's time.
    text = 'var x : 4; // c\nx = "a" + 1.5 ??= \u00e9;\n' * 2000
    pieces = list(OrvaneLexer().get_tokens_unprocessed(text))
    assert len(pieces) > 4096 * 2 and not any(gc.is_tracked(piece) for piece in pieces)
    assert "".join(value for _, _, value in pieces) == text


@settings(max_examples=300, deadline=None)
@given(TEXTS)
def test_values_joined_are_the_input(text):
    tokens = list(OrvaneLexer().get_tokens_unprocessed(text))
    assert "".join(value for _, _, value in tokens) == text
    # get_tokens, as Pygments makes it, gives line feeds for every line end.
    joined = "".join(value for _, value in OrvaneLexer(ensurenl=False, stripnl=False).get_tokens(text))
    assert joined == text.replace("\r\n", "\n").replace("\r", "\n")
    assert [index for index, _, _ in tokens] == \
        [sum(len(v) for _, _, v in tokens[:k]) for k in range(len(tokens))]


def test_pygmentize_html_on_the_example():
    html = subprocess.run([sys.executable, "-m", "pygments", "-l", "orvane", "-f", "html",
                           str(EXAMPLES / "sample.orv")], stdout=subprocess.PIPE, text=True,
                          check=True).stdout
    assert '<span class="k">var</span>' in html and '<span class="cp">' in html


def test_sphinx_code_block(tmp_path: pathlib.Path):
    source = tmp_path / "docs"
    source.mkdir()
    (source / "conf.py").write_text("project = 'orvane'\n")
    (source / "index.rst").write_text("Declarations\n============\n\n.. code-block:: orvane\n\n"
                                      "   var count : 4; // bytes\n   ??=define N 1.5e-3\n"
                                      "   int y = x / 2; a \\ é\n")
    out = tmp_path / "html"
    subprocess.run([sys.executable, "-m", "sphinx", "-b", "html", "-q", "-W", str(source), str(out)],
                   check=True)
    html = (out / "index.html").read_text()
    assert '<span class="k">var</span>' in html
    assert '<span class="c1">// bytes</span>' in html
    assert '<span class="cp">??=define</span>' in html  # one span: both are preprocessor words
    assert '<span class="o">/</span>' in html and '<span class="kt">int</span>' in html
