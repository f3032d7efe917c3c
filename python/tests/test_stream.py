"""stream and tokenize give exactly the document's tokens, places and
comments, however the text is laid out: they read the library's stream
and place each token from the one before (tokenize a long text's on a
thread of its own, ahead of its objects), where tokens reads a whole
document."""
import mmap
import os
import subprocess
import sys
import textwrap
import threading

import pytest
from hypothesis import given, settings, strategies as st

import orvane

# Pieces that move places: trigraphs (three bytes for one), tokens merged
# around comments, every line end, characters of two to four bytes, bytes
# that are no UTF-8, and a zero byte that ends the text.
PIECES = st.sampled_from([
    "var", "x", " ", "\t", "\n", "\r", "\r\n", "1", ".", "5", "E", "+", "??=", "??/", "??(", "???",
    "?", "/*", "*/", "//", "/* c */", "1 /**/ . 5", "2E /*q*/ + 10", '"', "'", "L", "\\", "é",
    "€", "\U0001d11e", "\udcff", "\udcc3", ";", "%:", "<:", "\x00"])
TEXTS = st.lists(PIECES, max_size=60).map("".join)
# The same texts repeated past the windows of lines a stream places from.
LONG_TEXTS = st.builds(lambda text, times: text * times, TEXTS, st.integers(1, 4000))


def sources(text):
    """A str, and its bytes as a str source is lexed."""
    return [text, text.encode("utf-8", "surrogateescape")]


@settings(max_examples=300, deadline=None)
@given(st.one_of(TEXTS, LONG_TEXTS), st.booleans())
def test_stream_is_tokenize(text, comments):
    for source in sources(text):
        tokenized = orvane.tokenize(source, comments=comments)
        assert list(orvane.stream(source, comments=comments)) == tokenized
        assert orvane.tokens(source, comments=comments) == tokenized


WINDOW = 64 << 10  # some windows' length or more, whatever the stream's is

# Texts that cross many windows, and windows that end inside what they hold.
ACROSS = {
    "a line longer than a window": "x" * (5 * WINDOW) + " é = 1;\nvar y",
    "lines by the hundred thousand": "\n" * 300000 + "var x",
    "a merged token across a window's end": "ab\n" * (WINDOW // 3 - 1) + "1 /* c\n\n */ . 5 x",
    "a comment across many windows": "a /*" + "é\n" * (3 * WINDOW) + "*/ b // end",
    "trigraphs all along": "??= x ??/\n" * 30000 + "??",
    "carriage returns": "x\r\ny\r" * 60000,
    "wide characters across ends": "\U0001d11e€\n" * 50000 + "€" * WINDOW + "x",
    "bytes that are no UTF-8": "\udcc3\n\udca9 x" * 40000,
}


@pytest.mark.parametrize("text", ACROSS.values(), ids=ACROSS.keys())
def test_stream_is_tokenize_across_windows(text):
    for source in sources(text):
        streamed = list(orvane.stream(source, comments=True))
        assert streamed == orvane.tokenize(source, comments=True)
        assert orvane.tokens(source, comments=True) == streamed
        assert streamed[-1].end <= len(source)


def test_a_buffer_is_read_as_it_was_when_the_stream_began(tmp_path):
    text = b"var x : 4; // one\n" * 10000
    changed = bytearray(text)
    path = tmp_path / "text.orv"
    path.write_bytes(text)
    with open(path, "r+b") as file, mmap.mmap(file.fileno(), 0) as mapped:
        streams = [orvane.stream(changed), orvane.stream(mapped)]
    changed[:] = b"y" * 7  # and the map is closed
    for streamed in streams:
        assert list(streamed) == orvane.tokenize(text)


def test_a_stream_read_by_threads_at_once_gives_each_token_once_or_refuses():
    text = b"var x : 4; // one\n" * 100000
    native = orvane._native.Stream(text, comments=True)
    batches = []
    refused = []

    def read():
        while True:
            try:
                batch = native.batch()
            except ValueError as error:
                refused.append(str(error))
                continue
            if not batch:
                return
            batches.append(batch)

    readers = [threading.Thread(target=read) for _ in range(4)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    read_tokens = sorted((t for batch in batches for t in batch), key=lambda t: t.start)
    assert read_tokens == orvane.tokenize(text, comments=True)
    assert set(refused) <= {"orvane.stream: the stream is already being read"}


# The text of a path or a file is read once, into the buffer the stream
# reads: its peak memory is the text's once, not read and then copied.
READ_SOURCES = {
    "a path": "pathlib.Path(sys.argv[1])",
    "a file": "open(sys.argv[1], 'rb')",
}


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="no /proc")
@pytest.mark.parametrize("source", READ_SOURCES.values(), ids=READ_SOURCES.keys())
def test_a_path_or_a_file_is_streamed_from_one_read_of_its_text(source, tmp_path):
    path = tmp_path / "long.orv"
    path.write_bytes(b"var x : 4; y = 1.5; // c\n" * ((64 << 20) // 26))
    # The peak of the process's own memory: getrusage's is its parent's
    # where that was higher.
    script = textwrap.dedent("""
        import pathlib, sys
        import orvane
        def peak():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) << 10 for line in status
                            if line.startswith("VmHWM:"))
        before = peak()
        count = sum(1 for _ in orvane.stream({source}))
        grown = peak() - before
        print(count == len(orvane.tokens(pathlib.Path(sys.argv[1]))), grown)
    """).format(source=source)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, check=True)
    same, grown = done.stdout.split()
    assert same == "True"
    assert int(grown) < 1.5 * path.stat().st_size
