"""How a source is read: a path is read, not mapped, up to its first zero
byte, and a file cut short meanwhile is an OSError; any object whose
read() gives bytes-like data is a file; a str with lone surrogates is the
bytes surrogateescape made them of."""
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

import pytest

import orvane
from orvane.pygments_lexer import OrvaneLexer

SOURCE = b"var x : 4; // \xc3\xa9\nvar y : 8;\n"

CALLS = {
    "tokenize": lambda source: orvane.tokenize(source, comments=True),
    "tokens": lambda source: list(orvane.tokens(source)),
    "stream": lambda source: list(orvane.stream(source)),
    "report": lambda source: orvane.report(source, positions=True),
    "steps": orvane.steps,
    "parse": lambda source: (lambda parsed: (parsed, parsed.declarations, parsed.error))(
        orvane.parse(source)),
    "check": orvane.check,
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_file_cut_short_while_it_is_read_is_an_os_error(call, tmp_path, monkeypatch):
    path = tmp_path / "cut.orv"
    path.write_bytes(SOURCE * 1000)
    fstat = os.fstat

    def cut_after_the_size_is_known(fd):
        opened = fstat(fd)
        os.truncate(path, 10)
        return opened
    monkeypatch.setattr(os, "fstat", cut_after_the_size_is_known)
    with pytest.raises(OSError, match="cannot read '%s': the file is shorter than its size"
                       % path):
        call(path)


def test_a_file_cut_short_by_another_thread_never_gives_a_signal(tmp_path):
    # Long enough that the cut, 5 ms in, finds every call still reading.
    path = tmp_path / "cut.orv"
    child = textwrap.dedent("""
        import os, pathlib, sys, threading, time
        import orvane
        path = pathlib.Path(sys.argv[1])
        text = b"var x : 4; y = 1.5;\\n" * ((64 << 20) // 20)
        for call in (orvane.report, orvane.tokenize, lambda p: list(orvane.stream(p)),
                     orvane.parse, orvane.check):
            path.write_bytes(text)
            cut = threading.Timer(0.005, os.truncate, (path, 10))
            cut.start()
            try:
                call(path)
            except OSError as error:
                assert "shorter than its size" in str(error), error
            cut.join()
        print("read")
    """)
    done = subprocess.run([sys.executable, "-c", child, str(path)], capture_output=True)
    assert (done.returncode, done.stdout) == (0, b"read\n"), done.stderr


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_file_is_read_up_to_its_first_zero_byte(call, tmp_path):
    path = tmp_path / "zero.orv"
    path.write_bytes(SOURCE + b"\0" + SOURCE)
    with open(path, "rb") as file:
        assert call(path) == call(file) == call(SOURCE)
    assert call(pathlib.Path("/dev/zero")) == call(b"")
    with open("/dev/zero", "rb") as endless:
        assert call(endless) == call(b"")


class Reader:
    """An object that has nothing of io's but read(), giving `pieces` in turn."""

    def __init__(self, *pieces):
        self.pieces = list(pieces)

    def read(self, size=-1):
        return self.pieces.pop(0) if self.pieces else b""


# Each file-like object holding SOURCE.
FILES = {
    "NamedTemporaryFile": lambda: tempfile.NamedTemporaryFile(),
    "SpooledTemporaryFile": lambda: tempfile.SpooledTemporaryFile(),
    "SpooledTemporaryFile on disk": lambda: tempfile.SpooledTemporaryFile(max_size=1),
}


@pytest.mark.parametrize("make", FILES.values(), ids=FILES.keys())
def test_any_binary_file_object_is_read(make):
    with make() as file:
        file.write(SOURCE)
        for call in CALLS.values():
            file.seek(0)
            assert call(file) == call(SOURCE)


@pytest.mark.parametrize("pieces", [
    (SOURCE,),
    (bytearray(SOURCE),),
    (memoryview(SOURCE[:7]), bytearray(SOURCE[7:])),
    (SOURCE[:11], b"", SOURCE[11:]),  # an empty piece is the end, as for read()
])
def test_a_read_giving_any_bytes_like_pieces_is_read(pieces):
    expected = SOURCE if b"" not in pieces else SOURCE[:11]
    for call in CALLS.values():
        assert call(Reader(*pieces)) == call(expected)


@pytest.mark.parametrize("piece, error, words", [
    (None, BlockingIOError, "no data ready"),
    ("var x : 4;", TypeError, "read in binary mode"),
    (42, TypeError, "bytes-like data, not int"),
])
def test_a_read_giving_no_bytes_says_so(piece, error, words):
    for call in CALLS.values():
        with pytest.raises(error, match=words):
            call(Reader(piece))


@pytest.mark.parametrize("data", [
    b"var \xff : 4;",
    b"var x : \xe9\x80;  y",
    b'var \xc3\xa9 : 4; "\x80\xc3"\n\xbf',
])
def test_a_str_with_lone_surrogates_is_the_bytes_they_escape(data):
    text = data.decode("utf-8", "surrogateescape")
    assert [t[:2] for t in orvane.tokenize(text)] == [t[:2] for t in orvane.tokenize(data)]
    assert orvane.report(text) == orvane.report(data)
    for t in orvane.tokenize(text):
        assert text[t.start:t.end].encode("utf-8", "surrogateescape") == t.text


@pytest.mark.parametrize("text", ["var \ud800 : 4;", "x \udc7f", "\udfff"])
def test_a_lone_surrogate_of_no_byte_is_refused_as_compile_refuses_it(text):
    # Only surrogateescape's own stand for bytes; the lexer shows any text.
    for call in CALLS.values():
        with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
            call(text)
    assert "".join(value for _, value in OrvaneLexer().get_tokens(text)) == text


@pytest.mark.parametrize("call, words", [
    (lambda: orvane.steps("var", through=3), "orvane.steps: through is the name of a step"),
    (lambda: orvane.tokenize("x", comments="yes"), "orvane.tokenize: comments is True or False"),
    (lambda: orvane.stream("x", comments=b""), "orvane.stream: comments is True or False"),
    (lambda: orvane.report("x", positions="yes"), "orvane.report: positions is True or False"),
    (lambda: orvane.report("x", positions=None), "orvane.report: positions is True or False"),
])
def test_a_wrong_argument_says_so_in_the_packages_words(call, words):
    with pytest.raises(TypeError, match=words):
        call()


def test_a_flag_given_as_an_int_is_taken():
    assert orvane.tokenize("x /* c */", comments=1) == orvane.tokenize("x /* c */", comments=True)
    assert orvane.report("x", positions=0) == orvane.report("x")
