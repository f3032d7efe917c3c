"""orvane's functions against the program, on the golden files and on
generated text, and what bad input gets."""
import array
import ast
import copy
import enum
import gc
import hashlib
import io
import json
import mmap
import os
import pickle
import re
import signal
import subprocess
import sys
import textwrap
import threading
import traceback
import tracemalloc

import pytest
from hypothesis import given, settings, strategies as st

import orvane
from conftest import ROOT, sources

ROW = re.compile(rb"^(?:(\d+):(\d+) +\| )?\[0x([0-9A-F]{4,})\] \| .{12} \| ", re.S)


def rows(report: bytes):
    """(flag, text, line, column) of each row of a report; a text may span
    lines, so a row runs up to the next row or the closing line."""
    body = report.split(b"\n", 4)[4]
    body = body[: body.rindex(b"--------------------\n")]
    found = []
    for chunk in re.split(rb"\n(?=(?:\d+:\d+ +\| )?\[0x[0-9A-F]{4,}\] \| )", body):
        if not chunk:
            continue
        match = ROW.match(chunk)
        text = chunk[match.end():]
        text = text[:-1] if text.endswith(b"\n") else text
        line = int(match.group(1)) if match.group(1) else None
        column = int(match.group(2)) if match.group(2) else None
        found.append((int(match.group(3), 16), text, line, column))
    return found


@pytest.mark.parametrize("path", sources(), ids=lambda p: p.name)
def test_tokens_are_the_programs_rows_and_positions(path, orvanec):
    source = path.read_bytes()
    tokens = orvane.tokenize(source)
    assert [(t.kind, t.text) for t in tokens] == [(f, x) for f, x, _, _ in rows(orvanec(source))]
    assert [(t.line, t.column) for t in tokens] == \
        [(l, c) for _, _, l, c in rows(orvanec(source, "--positions"))]


@pytest.mark.parametrize("path", sources(), ids=lambda p: p.name)
def test_report_is_the_programs_output(path, orvanec):
    source = path.read_bytes()
    assert orvane.report(source) == orvanec(source)
    assert orvane.report(source, positions=True) == orvanec(source, "--positions")


# A report is held once: its bytes take each block written as it goes, so
# the peak grows by the report and not by twice it; and a report of many
# blocks is still the program's, byte for byte.
@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="no /proc")
def test_a_long_report_is_held_once(orvanec, tmp_path):
    path = tmp_path / "long.orv"
    path.write_bytes(b"a " * (6 << 20))
    script = textwrap.dedent("""
        import hashlib, pathlib, sys
        import orvane
        def peak():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) << 10 for line in status
                            if line.startswith("VmHWM:"))
        text = pathlib.Path(sys.argv[1]).read_bytes()
        before = peak()
        report = orvane.report(text)
        print(peak() - before, len(report), hashlib.sha256(report).hexdigest())
    """)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, check=True)
    grown, size, digest = done.stdout.split()
    assert digest == hashlib.sha256(orvanec(path.read_bytes())).hexdigest()
    assert int(grown) < 1.5 * int(size)


def python_m_orvane(*arguments, source=b""):
    return subprocess.run([sys.executable, "-m", "orvane", *arguments], input=source,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.mark.parametrize("path", sources(), ids=lambda p: p.name)
def test_python_m_orvane_prints_the_programs_report(path, orvanec):
    source = path.read_bytes()
    for options in ([], ["--positions"]):
        run = python_m_orvane(*options, str(path))
        assert (run.returncode, run.stdout, run.stderr) == (0, orvanec(source, *options), b"")


@pytest.mark.parametrize("path", sources() + [None], ids=lambda p: p.name if p else "odd bytes")
def test_python_m_orvane_json_is_one_object_a_token(path, tmp_path):
    if path is None:
        path = tmp_path / "odd.orv"
        path.write_bytes(b'var \xff\xfe : 4; "\xc3" \xe2\x82\xac\n??=define q')
    run = python_m_orvane("--json", str(path))
    assert (run.returncode, run.stderr) == (0, b"")
    objects = [json.loads(line) for line in run.stdout.decode("ascii").splitlines()]
    assert [(o["kind"], o["text"].encode("utf-8", "surrogateescape"), o["line"], o["column"],
             o["end_line"], o["end_column"]) for o in objects] == \
        [(t.kind.name, t.text, t.line, t.column, t.end_line, t.end_column)
         for t in orvane.tokenize(path.read_bytes())]
    assert all(list(o) == ["kind", "text", "line", "column", "end_line", "end_column"]
               for o in objects)


def test_python_m_orvane_reads_standard_input_and_says_what_fails(tmp_path, orvanec):
    source = b"??=define N 1 . 5\nvar x : 4;\0 rest"
    run = python_m_orvane("--positions", "-", source=source)
    assert (run.returncode, run.stdout) == (0, orvanec(source, "--positions"))
    missing = python_m_orvane(str(tmp_path / "none.orv"))
    assert (missing.returncode, missing.stdout) == (1, b"")
    assert missing.stderr == b"python -m orvane: cannot read '%s': No such file or directory\n" \
        % str(tmp_path / "none.orv").encode()
    with open("/dev/full", "wb") as full:
        failed = subprocess.run([sys.executable, "-m", "orvane", "-"], input=source, stdout=full,
                                stderr=subprocess.PIPE)
    assert (failed.returncode, failed.stderr) == \
        (1, b"python -m orvane: cannot write the report: No space left on device\n")
    assert python_m_orvane().returncode == 2  # no FILE: argparse's usage
    assert python_m_orvane("--json", "--positions", "-").returncode == 2  # one or the other
    with open("/dev/full", "wb") as full:
        failed = subprocess.run([sys.executable, "-m", "orvane", "--json", "-"], input=source,
                                stdout=full, stderr=subprocess.PIPE)
    assert (failed.returncode, failed.stderr) == \
        (1, b"python -m orvane: cannot write the report: No space left on device\n")


def test_python_m_orvane_reads_a_file_up_to_its_first_zero_byte(orvanec):
    for options in ([], ["--positions"]):
        run = python_m_orvane(*options, "/dev/zero")
        assert (run.returncode, run.stdout, run.stderr) == (0, orvanec(b"", *options), b"")


# A report of some megabytes, far more than a pipe holds.
LONG_REPORT = b"var x : 4; y = 1.5;\n" * 50000


@pytest.mark.parametrize("options", [[], ["--positions"], ["--json"]])
def test_python_m_orvane_says_a_report_cut_short_by_its_reader(options, tmp_path):
    path = tmp_path / "long.orv"
    path.write_bytes(LONG_REPORT)
    # The reader takes a little and goes, as `| head -c 100` does.
    run = subprocess.Popen([sys.executable, "-m", "orvane", *options, str(path)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert len(run.stdout.read(100)) == 100
    run.stdout.close()
    assert (run.wait(), run.stderr.read()) == \
        (1, b"python -m orvane: cannot write the report: Broken pipe\n")


@pytest.mark.parametrize("closed, words", [
    (0, b"cannot read '-': standard input is closed"),
    (1, b"cannot write the report: standard output is closed"),
])
def test_python_m_orvane_with_a_standard_stream_closed(closed, words):
    # The child's stream is closed before Python starts, as `<&-` and `>&-` do.
    script = "import os, runpy, sys; os.close(%d); os.execv(sys.executable, " \
             "[sys.executable, '-m', 'orvane', '-'])" % closed
    run = subprocess.run([sys.executable, "-c", script], input=b"var x;",
                         stdout=subprocess.PIPE if closed == 0 else None, stderr=subprocess.PIPE)
    assert (run.returncode, run.stderr) == (1, b"python -m orvane: " + words + b"\n")


@pytest.mark.parametrize("options", [[], ["--json"]])
def test_python_m_orvane_ended_by_ctrl_c_gives_130_and_no_traceback(options, tmp_path):
    path = tmp_path / "long.orv"
    path.write_bytes(LONG_REPORT * 20)
    run = subprocess.Popen([sys.executable, "-m", "orvane", *options, str(path)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert run.stdout.read(100)  # running, past its start
    run.send_signal(signal.SIGINT)
    out, err = run.communicate()
    assert (run.returncode, err) == (130, b"")


def test_kinds_and_tokens():
    assert orvane.Kind.KEYWORD == 0x80 and orvane.Kind.NUMBER == 0x200
    assert issubclass(orvane.Kind, enum.IntEnum) and orvane.Kind.__module__ == "orvane"
    assert pickle.loads(pickle.dumps(orvane.Kind.NUMBER)) is orvane.Kind.NUMBER
    token = orvane.tokenize("var")[0]
    assert token == orvane.tokenize(b"var")[0]
    assert token.kind is orvane.Kind.KEYWORD
    assert repr(token) == "Token(kind=<Kind.KEYWORD: 128>, text=b'var', line=1, column=1, " \
                          "start=0, end=3, end_line=1, end_column=4)"


@pytest.mark.parametrize("shown, expected", [
    (lambda kind: str(kind), lambda kind: kind.name),
    (lambda kind: f"{kind}", lambda kind: kind.name),
    (lambda kind: "%s" % kind, lambda kind: kind.name),
    (lambda kind: f"[{kind:>12}]", lambda kind: "[%12s]" % kind.name),
    (lambda kind: repr(kind), lambda kind: "<Kind.%s: %d>" % (kind.name, kind.value)),
])
def test_a_kind_shows_its_name(shown, expected):
    for kind in orvane.Kind:
        assert shown(kind) == expected(kind)


@pytest.mark.parametrize("use", [
    lambda t: t._asdict() == dict(zip(orvane.Token._fields, t)),
    lambda t: t._replace(line=t.line + 1) == orvane.Token(*t[:2], t.line + 1, *t[3:]),
    lambda t: orvane.Token(**t._asdict()) == t,
    lambda t: orvane.Token._make(list(t)) == t,
    lambda t: pickle.loads(pickle.dumps(t)) == t,
    lambda t: isinstance(t, tuple) and len(t) == len(orvane.Token._fields) == 8,
    lambda t: not __import__("gc").is_tracked(t),  # made by the million: no collector's passes
])
def test_a_token_is_the_named_tuple_its_type_says(use):
    for source in ("var x : 4;", "é ??=define", b"1 . 5"):
        for token in orvane.tokenize(source) + orvane.steps(source)[0][1]:
            assert use(token)


@pytest.mark.parametrize("source, ends", [
    ("var xy", [(1, 4), (1, 7)]),
    ('a "b\ncd" e', [(1, 2), (2, 4), (2, 6)]),
    ("é €\n\U0001d11e", [(1, 2), (1, 4), (2, 2)]),  # characters of a str
    ("é €\n\U0001d11e".encode(), [(1, 3), (1, 7), (2, 5)]),  # bytes of bytes
    ("1 .\n 5 x", [(2, 3), (2, 5)]),  # a merge ends where its last piece does
    ("??=define", [(1, 4), (1, 10)]),  # a trigraph as written
])
def test_end_line_and_end_column_stand_just_past_the_token(source, ends):
    for tokens in (orvane.tokenize(source), list(orvane.stream(source))):
        assert [(t.end_line, t.end_column) for t in tokens] == ends
        for t in tokens:
            line_start = source[:t.end].rfind(b"\n" if isinstance(source, bytes) else "\n") + 1
            assert (t.end_line, t.end_column) == (source[:t.end].count(
                b"\n" if isinstance(source, bytes) else "\n") + 1, t.end - line_start + 1)


def test_end_of_text_is_one_value_that_pickles_as_itself():
    assert orvane.END_OF_TEXT is orvane.EndOfText.END_OF_TEXT and len(orvane.EndOfText) == 1
    assert pickle.loads(pickle.dumps(orvane.END_OF_TEXT)) is orvane.END_OF_TEXT
    assert repr(orvane.END_OF_TEXT) == str(orvane.END_OF_TEXT) == "orvane.END_OF_TEXT"


@pytest.mark.parametrize("source, spans", [
    (b"??=define X", [b"??=", b"define", b"X"]),
    (b"x = 1 . 5;", [b"x", b"=", b"1 . 5", b";"]),
    (b"a < < = b", [b"a", b"< < =", b"b"]),
    (b"1/**/.5 2E + 10", [b"1/**/.5", b"2E + 10"]),
    (b'"s??/"" t', [b'"s??/""', b"t"]),
    (b"a\x00b", [b"a"]),
    ("é = 1".encode(), ["é".encode(), b"=", b"1"]),
    # A str is indexed by characters.
    ("é = 1", ["é", "=", "1"]),
    ('char *u = "héllo"; int x;', ["char", "*", "u", "=", '"héllo"', ";", "int", "x", ";"]),
    ("??=define \U0001d11e €", ["??=", "define", "\U0001d11e", "€"]),
])
def test_spans_are_the_tokens_as_written(source, spans):
    assert [source[t.start:t.end] for t in orvane.tokenize(source)] == spans


# Text of the language's pieces, with trigraphs, comments and odd bytes.
PIECES = st.sampled_from(["var", "x", " ", "\n", "\t", "1", ".", "5", "e", "E", "+", "-", "<", "=",
                          "%:", "??=", "??/", "??", "/*", "*/", "//", '"', "'", "L", "\\", "é",
                          ":", ";", "0x1F", "\x0b"])
TEXTS = st.lists(PIECES, max_size=40).map("".join)


@settings(max_examples=300, deadline=None)
@given(TEXTS)
def test_spans_increase_and_only_dropped_bytes_lie_outside(text):
    source = text.encode()
    tokens = orvane.tokenize(source)
    end = source.find(b"\0") if b"\0" in source else len(source)
    done = 0
    for t in tokens:
        assert done <= t.start < t.end <= end
        between = source[done:t.start]
        # Only white space and comments are dropped between tokens.
        assert re.fullmatch(rb"(\s|//[^\n]*|/\*.*?(\*/|$))*", between, re.S), between
        done = t.end
    assert list(orvane.stream(source)) == tokens


# Text with characters of two, three and four bytes.
WIDE_TEXTS = st.lists(PIECES | st.sampled_from(["ж", "€", "\U0001d11e", "\u00a0"]),
                      max_size=40).map("".join)


def same_token_in_characters(text, in_bytes, in_characters):
    """The token of a str source is the token of its UTF-8 bytes, placed in
    characters."""
    source = text.encode()
    assert (in_characters.kind, in_characters.text, in_characters.line) == \
        (in_bytes.kind, in_bytes.text, in_bytes.line)
    assert text[in_characters.start:in_characters.end].encode() == \
        source[in_bytes.start:in_bytes.end]
    line_start = text.rfind("\n", 0, in_characters.start) + 1
    assert in_characters.column == in_characters.start - line_start + 1
    assert len(text[:in_characters.start].encode()) == in_bytes.start


@settings(max_examples=300, deadline=None)
@given(WIDE_TEXTS)
def test_a_str_is_placed_in_characters(text):
    in_bytes = orvane.tokenize(text.encode())
    in_characters = orvane.tokenize(text)
    assert len(in_characters) == len(in_bytes)
    for b, c in zip(in_bytes, in_characters):
        same_token_in_characters(text, b, c)
    assert list(orvane.stream(text)) == in_characters
    assert orvane.steps(text)[-1][1] == in_characters
    stop, stop_in_bytes = orvane.parse(text).stop, orvane.parse(text.encode()).stop
    if isinstance(stop, orvane.Token):
        same_token_in_characters(text, stop_in_bytes, stop)
    else:
        assert stop is stop_in_bytes


# The steps' names, as the pass table names them.
STEP_NAMES = ["InitialScanner", "PruneWhitespaceNodes", "RefineRawNodes", "RefineSymbols",
              "MunchFloats", "MunchScientificNotation", "MunchTokens", "IdentifyTokens"]


@settings(max_examples=100, deadline=None)
@given(TEXTS)
def test_steps_end_with_the_tokens(text):
    steps = orvane.steps(text)
    assert [name for name, _ in steps] == STEP_NAMES
    assert steps[-1][1] == orvane.tokenize(text)


def test_the_stub_states_the_kinds_of_the_table():
    # Kind is made from the front end's table: the stub must say the same.
    stub = ast.parse((ROOT / "python" / "src" / "orvane" / "_native.pyi").read_text())
    kind = next(node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Kind")
    members = [(node.targets[0].id, node.value.value) for node in kind.body
               if isinstance(node, ast.Assign)]
    assert members == [(kind.name, kind.value) for kind in orvane.Kind]
    assert [kind.value for kind in orvane.Kind] == [1 << bit for bit in range(len(members))]


def test_parse():
    ok = orvane.parse("var count : 4;\nvar y : 8;")
    assert ok == orvane.Parsed([b"Defined variable 'count' with size 4 bytes.",
                                b"Defined variable 'y' with size 8 bytes."], None)
    stopped = orvane.parse("var a : 4;\nvar c z 8;")
    assert stopped.lines[-1] == b"Syntax Error: Expected ':', but found 'z'"
    assert (stopped.stop.text, stopped.stop.line, stopped.stop.column) == (b"z", 2, 7)
    assert orvane.parse("var x :").stop is orvane.END_OF_TEXT
    # A line for each thing found, however many line feeds its token holds.
    assert orvane.parse(b'x "a\nb" var').lines == [
        b"Unknown token: x", b'Unknown token: "a\nb"',
        b"Syntax Error: Expected 'specific type', but found 'EOF'"]


@pytest.mark.parametrize("source, words, start, end, text", [
    ("var a : 4;\nvar c z 8;", "Expected ':', but found 'z'", (2, 7), (2, 8), "var c z 8;"),
    ("var x :", "Expected 'specific type', but found 'EOF'", (1, 8), (1, 8), "var x :"),
    # Columns in characters of the text shown, whatever the source, as
    # Python's are, so that the caret stands under the token.
    ("é\nvar €€ : 4;", "Expected 'specific type', but found '€€'", (2, 5), (2, 7),
     "var €€ : 4;"),
    ("é\nvar €€ : 4;".encode(), "Expected 'specific type', but found '€€'", (2, 5), (2, 7),
     "var €€ : 4;"),
    ("/* é */ var x z 4;".encode(), "Expected ':', but found 'z'", (1, 15), (1, 16),
     "/* é */ var x z 4;"),
    (b"var \xff : 4;", "Expected 'specific type', but found '\ufffd'", (1, 5), (1, 6),
     "var \ufffd : 4;"),
    ("var \udcff : 4;", "Expected 'specific type', but found '\ufffd'", (1, 5), (1, 6),
     "var \udcff : 4;"),
    # A token over two lines ends on the second.
    ('var q : "a\nbc";', "Expected 'specific type', but found '\"a\nbc\"'", (1, 9), (2, 4),
     'var q : "a'),
    ('var q : "é\néb";'.encode(), "Expected 'specific type', but found '\"é\néb\"'", (1, 9),
     (2, 4), 'var q : "é'),
])
def test_check_raises_the_syntax_error_with_its_place(source, words, start, end, text):
    with pytest.raises(orvane.ParseError) as raised:
        orvane.check(source, filename="decls.orv")
    error = raised.value
    assert isinstance(error, SyntaxError)
    assert (error.msg, error.filename, error.text) == (words, "decls.orv", text)
    assert (error.lineno, error.offset, error.end_lineno, error.end_offset) == start + end
    assert error.token == orvane.parse(source).stop
    assert orvane.parse(source).lines[-1].decode("utf-8", "replace") == "Syntax Error: " + words
    # It pickles as itself, as a process pool sends it back.
    copied = pickle.loads(pickle.dumps(error))
    assert type(copied) is orvane.ParseError and copied.args == error.args
    assert [getattr(copied, name) == getattr(error, name) for name in (
        "msg", "filename", "lineno", "offset", "end_lineno", "end_offset", "text", "token",
        "expected")] == [True] * 9
    assert traceback.format_exception_only(orvane.ParseError, copied) == \
        traceback.format_exception_only(orvane.ParseError, error)


def test_check():
    assert orvane.check("var count : 4;\nvar y : 8;") is None
    with pytest.raises(orvane.ParseError) as raised:
        orvane.check("var x :")
    assert raised.value.filename is None and raised.value.token is orvane.END_OF_TEXT
    assert raised.value.expected == "specific type"
    with pytest.raises(orvane.ParseError) as raised:
        orvane.check("var c z 8;", "decls.orv")
    # A traceback shows the place as it shows Python's own syntax errors'.
    assert traceback.format_exception_only(orvane.ParseError, raised.value) == [
        '  File "decls.orv", line 1\n', "    var c z 8;\n", "          ^\n",
        "orvane.ParseError: Expected ':', but found 'z'\n"]


def test_separate_calls_on_separate_threads():
    texts = [("var v%d : %d; 1.5e-3 ??=x <<= y;\n" % (i, i)) * 300 for i in range(8)]
    expected = [orvane.tokenize(t) for t in texts]
    got = [None] * len(texts)

    def work(i):
        for _ in range(5):
            got[i] = (orvane.tokenize(texts[i]), list(orvane.stream(texts[i])), orvane.report(texts[i]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, text in enumerate(texts):
        assert got[i] == (expected[i], expected[i], orvane.report(text))


@pytest.mark.parametrize("bad, error", [
    (42, TypeError), (None, TypeError), (["var"], TypeError), ("\ud800", UnicodeEncodeError),
])
def test_bad_input(bad, error):
    for call in (orvane.tokenize, orvane.stream, orvane.report, orvane.steps, orvane.parse,
                 orvane.check):
        with pytest.raises(error):
            call(bad)



@pytest.mark.parametrize("source, declarations", [
    ("var count : 4;\nvar y : 0x10;", [("count", "4", "var count : 4;"), ("y", "0x10", "var y : 0x10;")]),
    ("x var a:2 ; var b", [("a", "2", "var a:2 ;")]),
    ("é ж var ab : 8 ;", [("ab", "8", "var ab : 8 ;")]),  # after characters of two bytes
    ("var q : 3 var r : 4;", [("q", "3", "var q : 3")]),  # stopped where its ";" should be
    ("var\n  w\n  :\n  2\n;", [("w", "2", "var\n  w\n  :\n  2\n;")]),
    ("??=define N\nvar n : 1;", [("n", "1", "var n : 1;")]),
    ("", []),
])
def test_parse_gives_the_declarations_with_their_spans(source, declarations):
    for text in (source, source.encode()):
        parsed = orvane.parse(text)
        found = [(d.name.text, d.size.text, text[d.start:d.end]) for d in parsed.declarations]
        assert found == [(n.encode(), s.encode(), w if isinstance(text, str) else w.encode())
                         for n, s, w in declarations]
        for d in parsed.declarations:
            assert d.name in orvane.tokenize(text) and d.size in orvane.tokenize(text)
        defined = [line for line in parsed.lines if line.startswith(b"Defined variable")]
        assert defined == [b"Defined variable '%s' with size %s bytes." % (d.name.text, d.size.text)
                           for d in parsed.declarations]


def test_declarations_are_made_as_tokens_are():
    # By the million from a long text: out of the collector's passes, as
    # tokens are, and of the type the package names.
    parsed = orvane.parse("var x : 4; var yy : 0x10;" * 10)
    assert all(type(d) is orvane.Declaration for d in parsed.declarations)
    assert not any(gc.is_tracked(d) for d in parsed.declarations)
    assert parsed.declarations[1] == orvane.Declaration(*parsed.declarations[1])
    assert pickle.loads(pickle.dumps(parsed.declarations)) == parsed.declarations

@settings(max_examples=200, deadline=None)
@given(st.lists(st.sampled_from(["var", "x", "é", ":", "4", ";", " ", "\n", "1 . 5", "/**/"]),
                max_size=30).map("".join))
def test_the_error_as_data_is_the_one_check_raises(text):
    for source in (text, text.encode()):
        parsed = orvane.parse(source)
        assert parsed.stop == (None if parsed.error is None else parsed.error.found)
        if parsed.error is None:
            assert orvane.check(source) is None
            assert not any(line.startswith(b"Syntax Error: ") for line in parsed.lines)
            continue
        error = parsed.error
        with pytest.raises(orvane.ParseError) as raised:
            orvane.check(source)
        assert (error.message, error.expected, error.found, error.line_text) == \
            (raised.value.msg, raised.value.expected, raised.value.token, raised.value.text)
        # ParseError's columns count characters, a bytes source's tokens' bytes.
        with pytest.raises(orvane.ParseError) as in_characters:
            orvane.check(text)
        assert (in_characters.value.lineno, in_characters.value.offset,
                in_characters.value.end_lineno, in_characters.value.end_offset) == \
            (raised.value.lineno, raised.value.offset, raised.value.end_lineno,
             raised.value.end_offset)
        if isinstance(source, str):
            assert (error.line, error.column, error.end_line, error.end_column) == \
                (raised.value.lineno, raised.value.offset, raised.value.end_lineno,
                 raised.value.end_offset)
        assert parsed.lines[-1] == b"Syntax Error: " + error.message.encode()
        if error.found is orvane.END_OF_TEXT:
            assert error.start == error.end == len(source)
        else:
            assert (error.start, error.end) == (error.found.start, error.found.end)
            assert (error.line, error.column) == (error.found.line, error.found.column)


def test_parsed_is_the_pair_it_was():
    parsed = orvane.parse("var a : 4;")
    lines, stop = parsed
    assert (lines, stop) == ([b"Defined variable 'a' with size 4 bytes."], None)
    assert parsed == orvane.Parsed(lines, stop) and len(parsed) == 2
    copied = pickle.loads(pickle.dumps(parsed))
    assert (copied, copied.declarations, copied.error) == \
        (parsed, parsed.declarations, parsed.error)


def test_parsed_made_again_as_a_pair_is_one_whole():
    parsed = orvane.parse("var a : 4; var b 8;")
    made = {
        "_replace": (parsed._replace(lines=[]), [], parsed.stop, parsed.declarations, parsed.error),
        "_make": (orvane.Parsed._make(parsed), parsed.lines, parsed.stop, [], None),
        "copy": (copy.copy(parsed), parsed.lines, parsed.stop, parsed.declarations, parsed.error),
    }
    for name, (again, *expected) in made.items():
        assert type(again) is orvane.Parsed, name
        assert [again.lines, again.stop, again.declarations, again.error] == expected, name


@pytest.mark.parametrize("source, comments", [
    ("a // one\nb", ["// one"]),
    ("/* x */a/* y\n z */ b //", ["/* x */", "/* y\n z */", "//"]),
    ("1/**/.5 c", ["/**/"]),  # inside a merged token: just after it
    ("é /* € */ ж", ["/* € */"]),
    ('"no // comment" /* unclosed', ["/* unclosed"]),
    ("x", []),
])
def test_comments_come_on_request_in_their_places(source, comments):
    for text in (source, source.encode()):
        plain = orvane.tokenize(text)
        with_comments = orvane.tokenize(text, comments=True)
        assert list(orvane.stream(text, comments=True)) == with_comments
        assert list(orvane.stream(text)) == plain
        assert [t for t in with_comments if t.kind != orvane.Kind.COMMENT] == plain
        found = [t for t in with_comments if t.kind == orvane.Kind.COMMENT]
        as_written = [c if isinstance(text, str) else c.encode() for c in comments]
        assert [text[t.start:t.end] for t in found] == as_written
        assert [t.text for t in found] == [c.encode() for c in comments]
        # In order of their starts, but a comment inside a merged token after it.
        for before, after in zip(with_comments, with_comments[1:]):
            assert before.start <= after.start


SOURCE = ("var count : 4; /* é */\n??=define N 1 . 5\nvar x z\n").encode()


def non_contiguous(data):
    """A view of every other byte of a buffer twice as long: `data`, with gaps."""
    doubled = bytearray(len(data) * 2)
    doubled[::2] = data
    return memoryview(doubled)[::2]


def written(tmp_path, data):
    path = tmp_path / "written.orv"
    path.write_bytes(data)
    return path


def mapped(tmp_path, data):
    with open(written(tmp_path, data), "rb") as file:
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)


def at_its_place(data):
    """A file object that stands after a head it has read."""
    file = io.BytesIO(b"head " + data)
    file.read(5)
    return file


# Each way of giving SOURCE, made afresh for each call.
INPUTS = {
    "bytes": lambda tmp_path, data: data,
    "bytearray": lambda tmp_path, data: bytearray(data),
    "memoryview": lambda tmp_path, data: memoryview(data),
    "memoryview of a part": lambda tmp_path, data: memoryview(b"xx" + data + b"yy")[2:-2],
    "memoryview with gaps": lambda tmp_path, data: non_contiguous(data),
    "mmap": mapped,
    "array of bytes": lambda tmp_path, data: array.array("B", data),
    "path": lambda tmp_path, data: written(tmp_path, data),
    "file opened": lambda tmp_path, data: open(written(tmp_path, data), "rb"),
    "file at its place": lambda tmp_path, data: at_its_place(data),
}
CALLS = [
    lambda source: orvane.tokenize(source, comments=True),
    lambda source: orvane.tokens(source, comments=True),
    lambda source: list(orvane.stream(source)),
    lambda source: orvane.report(source, positions=True),
    lambda source: orvane.steps(source),
    lambda source: (lambda parsed: (parsed, parsed.declarations, parsed.error))(
        orvane.parse(source)),
]


@pytest.mark.parametrize("make", INPUTS.values(), ids=INPUTS.keys())
def test_every_input_is_read_as_its_bytes(make, tmp_path):
    for call in CALLS:
        assert call(make(tmp_path, SOURCE)) == call(SOURCE)


# A path is read, not mapped: a mapped file cut short meanwhile is a SIGBUS.
@pytest.mark.parametrize("make", [INPUTS[name] for name in ("bytearray", "memoryview", "mmap",
                                                           "array of bytes")])
def test_a_buffer_or_a_path_is_read_in_place(make, tmp_path):
    # A text of 8 MiB; what Python allocates while it is read stays far below.
    source = make(tmp_path, b" " * (8 << 20) + b"var x : 4;")
    tracemalloc.start()
    try:
        parsed = orvane.parse(source)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert parsed.declarations[0].name.text == b"x" and peak < 1 << 20


@pytest.mark.parametrize("source, error", [
    (lambda tmp_path: tmp_path / "none.orv", FileNotFoundError),
    (lambda tmp_path: tmp_path, IsADirectoryError),
    (lambda tmp_path: io.StringIO("var x : 4;"), TypeError),
    (lambda tmp_path: array.array("i", [1, 2]), None),  # any buffer: its bytes
    (lambda tmp_path: written(tmp_path, b""), None),  # too short to map
])
def test_paths_and_files_that_fail(source, error, tmp_path):
    if error is None:
        made = source(tmp_path)
        assert orvane.tokenize(made) == orvane.tokenize(
            made.tobytes() if isinstance(made, array.array) else made.read_bytes())
        return
    for call in CALLS:
        with pytest.raises(error):
            call(source(tmp_path))
