"""What the package does at the edges of its resources: memory that runs
out, the cyclic collector of other threads, and texts past 4 GiB."""
import gc
import io
import os
import subprocess
import sys
import threading

import pytest

import orvane

# A text of 33 MB, made into tokens, needs more than 900 MB; the child's
# first throw on a thread (here the MemoryError) must not need memory then.
OUT_OF_MEMORY = """
import resource, sys, threading, orvane
resource.setrlimit(resource.RLIMIT_AS, (900 << 20, 900 << 20))
text = b"a " * (33 << 19)
def keep(tokens):
    # In a list made first: memory runs out while the stream makes tokens, not
    # while the caller's list grows.
    kept = [None] * len(text)
    for i, token in enumerate(tokens):
        kept[i] = token
def changeable(times):
    grown = bytearray(text)
    grown *= times
    return grown
call = {"tokenize": orvane.tokenize, "stream": lambda t: keep(orvane.stream(t)),
        # The longest text steps takes holds more than 900 MB of steps.
        "steps": lambda t: orvane.steps(t[:orvane.STEPS_LIMIT]),
        "parse": orvane.parse, "report": orvane.report,
        # A text whose document itself cannot be made (check makes no more).
        "document": lambda t: orvane.parse(t * 8),
        # A buffer that may change, which the stream copies, too long to copy.
        "copy": lambda t: next(orvane.stream(changeable(22))),
        "check": lambda t: orvane.check(t * 8)}[sys.argv[1]]
def run():
    try:
        call(text)
        print("no error")
    except MemoryError as error:
        # In the package's words, not the library's nor Python's own (none).
        print("MemoryError" if str(error).startswith("orvane: memory ran out") else repr(error))
if sys.argv[2] == "thread":
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
else:
    run()
print("alive", len(orvane.tokenize("var x;")))
"""


@pytest.mark.parametrize("where", ["main", "thread"])
@pytest.mark.parametrize("call", ["tokenize", "stream", "steps", "parse", "check", "report",
                                  "document", "copy"])
def test_memory_that_runs_out_is_a_memory_error(call, where):
    # In a fresh child whose address space is limited, so that this one keeps its.
    child = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, call, where],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert (child.returncode, child.stdout) == (0, "MemoryError\nalive 3\n"), child.stderr


def test_the_collector_stays_on_for_other_threads_while_tokenize_runs():
    text = b"var x : 4; 1 . 5 ??= 2E + 10\n" * 100000
    assert gc.isenabled()
    samples = {True: 0, False: 0}  # counted: a list of them would take gigabytes
    done = threading.Event()

    def sample():
        while not done.is_set():
            samples[gc.isenabled()] += 1

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        for _ in range(3):
            orvane.tokenize(text)
    finally:
        done.set()
        sampler.join()
    assert samples[True] > 0 and samples[False] == 0, \
        "off in %d samples of %d" % (samples[False], sum(samples.values()))
    # Made by the million, tokens stay out of the collector's passes.
    assert not any(gc.is_tracked(t) for t in orvane.tokenize(text[:1000]))


GAP = 1 << 32


def spaced(head: bytes, tail: bytes) -> bytes:
    """head, GAP spaces, tail, made in one block: a concatenation would hold
    two texts of 4 GiB at once."""
    text = io.BytesIO()
    text.write(head)
    chunk = b" " * (1 << 24)
    for _ in range(GAP // len(chunk)):
        text.write(chunk)
    text.write(tail)
    return text.getvalue()


def shifted(token, by):
    """The token moved `by` bytes on along its line."""
    return token._replace(column=token.column + by, start=token.start + by, end=token.end + by,
                          end_column=token.end_column + by)


@pytest.mark.skipif(os.environ.get("ORVANE_HUGE_TESTS") != "1",
                    reason="set ORVANE_HUGE_TESTS=1 to lex texts of over 4 GiB (minutes, 13 GB)")
def test_places_past_four_gibibytes_are_whole():
    # The places of the same text without the gap, moved on by it.
    short = b"a bb 1 . 5 cc"
    expected = orvane.tokenize(short)
    expected = expected[:1] + [shifted(t, GAP) for t in expected[1:]]
    source = spaced(b"a", b" bb 1 . 5 cc")
    for tokens in (orvane.tokenize(source), list(orvane.stream(source))):
        assert tokens == expected
        assert [source[t.start:t.end] for t in tokens] == [b"a", b"bb", b"1 . 5", b"cc"]
    del source, tokens

    # Steps take texts a person reads: refused before any work.
    source = spaced(b"a /*", b"*/ bb 1 . 5 cc")
    with pytest.raises(ValueError, match="STEPS_LIMIT"):
        orvane.steps(source)
    del source

    # The parser stops at "1 . 5", past 4 GiB.
    source = spaced(b"var", b" bb 1 . 5 cc")
    stop = orvane.parse(source).stop
    assert stop == shifted(orvane.parse(b"var bb 1 . 5 cc").stop, GAP)
    assert source[stop.start:stop.end] == b"1 . 5"


# Texts about the longest steps takes, mostly a comment, so that the steps
# themselves are cheap: (the text, whether steps takes it).
LIMIT = orvane.STEPS_LIMIT
LONG_STEPS = {
    "the limit": (b"a /*" + b" " * (LIMIT - 6) + b"*/", True),
    "a byte over": (b"a /*" + b" " * (LIMIT - 5) + b"*/", False),
    "over, with a zero byte at the limit": (b"a /*" + b" " * (LIMIT - 6) + b"*/\0 b", True),
    "over before a zero byte": (b"a /*" + b" " * (LIMIT - 3) + b"\0*/", False),
    "a str of fewer characters, more bytes": ("/*" + "é" * (LIMIT // 2) + "*/", False),
}


@pytest.mark.parametrize("text, taken", LONG_STEPS.values(), ids=LONG_STEPS.keys())
def test_steps_refuses_a_text_over_its_limit(text, taken, tmp_path):
    path = tmp_path / "long.orv"
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    for source in (text, path):
        if taken:
            assert orvane.steps(source)[-1][1] == orvane.tokenize(source)
        else:
            with pytest.raises(ValueError, match=r"over %d bytes \(orvane.STEPS_LIMIT\)" % LIMIT):
                orvane.steps(source)


def test_steps_reads_of_a_long_file_only_what_its_refusal_needs():
    # An endless file of spaces: the refusal, not a read that never ends.
    class Endless(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            buffer[:] = b" " * len(buffer)
            return len(buffer)
    with pytest.raises(ValueError, match="STEPS_LIMIT"):
        orvane.steps(Endless())
