"""orvane.tokens is tokenize's list as a sequence that makes each token
when it is asked for: every operation of a read-only sequence gives what
the same operation gives on the list."""
import collections.abc
import copy
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import tracemalloc

import pytest

import orvane

# Texts whose tokens move: comments inside merged tokens, trigraphs, every
# line end, wide characters, bytes that are no UTF-8, a zero byte, and more
# tokens than one batch holds.
TEXTS = {
    "empty": "",
    "declarations": "var x : 4;\nvar y : 8;",
    "merged around comments": "x = 1 /* a */ . /* b */ 5 // c\n2E /*q*/ + 10 /* end",
    "trigraphs": "??=define N ??/\n??( 1 ??) ???= ??",
    "line ends": "a\r\nb\rc\n\nd \r\n",
    "wide characters": "char *u = \"h\u00e9llo\"; int \U0001d11e = '\u20ac';",
    "bytes that are no UTF-8": "\udcc3 x \udca9\udcff y",
    "a zero byte": "var a\0 var b",
    "many batches": "var x : 4; // c\n/* d */ 1 . 5 ??= \u00e9\r\n" * 3000,
    # Read back from places on the same line: cut characters stand at theirs.
    "one line of many batches":
        "( \u00e9 \udce2\udc82 x/* c\u20ac */\U0001d11e 1 /**/ . 5 ??= \udc82\u00e9 " * 1500,
}


class Index:
    """An index that is no int, as numpy's are."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def operations(listed, probe):
    """Every operation of a sequence, by name; `listed` is tokenize's list and
    `probe` one of its tokens (None when it has none)."""
    absent = orvane.Token(orvane.Kind.NONE, b"?", 0, 0, 0, 0, 0, 0)
    return {
        "len": len,
        "bool": bool,
        "every index": lambda s: [s[i] for i in range(len(s))],
        "every negative index": lambda s: [s[-i] for i in range(1, len(s) + 1)],
        "index objects": lambda s: [s[Index(i)] for i in (0, -1)] if s else [],
        "backwards, one at a time": lambda s: [s[i] for i in range(len(s) - 1, -1, -7)],
        "iteration": list,
        "reversed": lambda s: list(reversed(s)),
        "slices": lambda s: [s[a:b] for a in (None, 0, 3, -5, 10 ** 9) for b in (None, 2, -1)],
        "slices with steps": lambda s: [s[::k] for k in (1, 2, 5000, -1, -3)] + [s[7:2:-2]],
        "in": lambda s: (probe in s, absent in s, "x" in s, None in s),
        "index": lambda s: (s.index(probe), s.index(probe, 1) if s.count(probe) > 1 else None)
        if probe else None,
        "index of an absent token": lambda s: s.index(absent),
        "count": lambda s: (s.count(probe), s.count(absent)),
        "equal to the list": lambda s: (s == listed, listed == s, s != listed, s == listed[1:]),
        "unequal to another": lambda s: (s == [absent], s != [], s == tuple(s), s == "x"),
    }


def outcome(operation, sequence):
    """What an operation gives, or the type of what it raises."""
    try:
        return operation(sequence)
    except Exception as error:  # compared by type: the words are the sequence's own
        return type(error)


@pytest.mark.parametrize("comments", [False, True])
@pytest.mark.parametrize("text", TEXTS.values(), ids=TEXTS.keys())
def test_every_operation_is_the_lists(text, comments):
    for source in (text, text.encode("utf-8", "surrogateescape")):
        listed = orvane.tokenize(source, comments=comments)
        lazy = orvane.tokens(source, comments=comments)
        probe = listed[len(listed) // 2] if listed else None
        for name, operation in operations(listed, probe).items():
            assert outcome(operation, lazy) == outcome(operation, listed), name


def test_tokens_is_a_read_only_sequence_of_tokens():
    lazy = orvane.tokens("var x : 4;")
    assert isinstance(lazy, collections.abc.Sequence)
    assert not isinstance(lazy, collections.abc.MutableSequence)
    assert all(type(t) is orvane.Token for t in lazy)
    assert orvane.tokenize("var x : 4;") == lazy == orvane.tokens(b"var x : 4;")
    assert lazy != orvane.tokens("var x : 5;")
    with pytest.raises(TypeError):
        hash(lazy)
    with pytest.raises(TypeError):
        lazy[0] = lazy[1]
    assert repr(lazy) == "<orvane.Tokens: 5 tokens>"


@pytest.mark.parametrize("index, error", [
    (5, IndexError), (-6, IndexError), (10 ** 30, IndexError), (-10 ** 30, IndexError),
    ("1", TypeError), (1.0, TypeError), (None, TypeError),
])
def test_a_bad_index_raises_as_a_lists_does(index, error):
    listed = orvane.tokenize("var x : 4;")
    lazy = orvane.tokens("var x : 4;")
    for sequence in (listed, lazy):
        with pytest.raises(error):
            sequence[index]
    with pytest.raises(error, match="orvane.Tokens"):
        lazy[index]


def test_threads_read_one_tokens_in_turn():
    text = TEXTS["many batches"]
    lazy = orvane.tokens(text, comments=True)
    expected = orvane.tokenize(text, comments=True)
    got = [None] * 4
    # Each thread reads from another place: the places asked go back and forth.
    readers = [threading.Thread(target=lambda i=i: got.__setitem__(i, lazy[i * 997:] + lazy[:i * 997]))
               for i in range(4)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    assert got == [expected[i * 997:] + expected[:i * 997] for i in range(4)]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
def test_a_child_forked_while_another_thread_reads_reads_the_same_tokens():
    text = "var x : 4;\n" * 200_000
    lazy = orvane.tokens(text)
    expected = orvane.tokenize(text[:40]) + orvane.tokenize(text[-40:])
    reading = True

    def read_backwards():
        while reading:
            lazy[-1:-50_000:-1]

    reader = threading.Thread(target=read_backwards)
    reader.start()
    try:
        for _ in range(10):
            child = os.fork()
            if child == 0:
                signal.alarm(60)  # a guard against a hang only
                got = lazy[:10] + lazy[-10:]
                os._exit(0 if [t.text for t in got] == [t.text for t in expected[:10] + expected[-10:]]
                         else 1)
            _, status = os.waitpid(child, 0)
            assert os.waitstatus_to_exitcode(status) == 0
    finally:
        reading = False
        reader.join()
    assert lazy[:10] == expected[:10]


# Code that runs inside a reading on the thread that reads: a collector's
# callback, a finalizer of an object the reading frees.
REENTERING = {
    "collector's callback": """
        gc.callbacks.append(lambda phase, info: seen.append(lazy[phase == "stop"]))
        gc.set_threshold(1)
    """,
    "finalizer": """
        class Reads:
            def __del__(self):
                seen.append(lazy[1])
                cycle = Reads()
                cycle.self = cycle
        cycle = Reads()
        cycle.self = cycle
        del cycle
        gc.set_threshold(1)
    """,
}


@pytest.mark.parametrize("hook", REENTERING.values(), ids=REENTERING.keys())
def test_code_run_inside_a_reading_reads_the_same_tokens(hook):
    script = textwrap.dedent("""
        import gc, orvane
        lazy = orvane.tokens("x y " * 3000)
        seen = []
    """) + textwrap.dedent(hook) + textwrap.dedent("""
        got = lazy[:]
        gc.callbacks.clear()
        gc.set_threshold(700)
        assert got == orvane.tokenize("x y " * 3000)
        assert seen and all(t.text in (b"x", b"y") for t in seen), seen
        print("read", len(got))
    """)
    # The timeout is a guard against a hang only.
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "read 6000\n", "")


def test_tokens_takes_what_tokenize_takes(tmp_path):
    path = tmp_path / "text.orv"
    path.write_bytes(b"var x : 4; // c")
    assert orvane.tokens(path, comments=True) == orvane.tokenize(path, comments=True)
    with pytest.raises(TypeError, match="orvane.tokens: comments is True or False"):
        orvane.tokens("x", comments="yes")
    with pytest.raises(TypeError, match="a source is a str"):
        orvane.tokens(3)


@pytest.mark.parametrize("step", [10_007, -10_007, 3, -2])
def test_a_slice_keeps_only_the_tokens_it_takes(step):
    # Tokens a step apart are read and dropped between: memory is the
    # slice's and a batch's (some 200 bytes a token), not every token's
    # between its ends.
    text = "x " * 300_000
    taken = slice(5, None, step) if step > 0 else slice(-5, None, step)
    lazy = orvane.tokens(text)
    expected = orvane.tokenize(text)[taken]
    tracemalloc.start()
    try:
        got = lazy[taken]
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert got == expected
    held = len(got) + 2 * orvane._native.BATCH
    assert peak < 300 * held, "%d bytes for %d tokens" % (peak, len(got))


@pytest.mark.parametrize("comments", [False, True])
@pytest.mark.parametrize("text", TEXTS.values(), ids=TEXTS.keys())
def test_tokens_pickle_as_their_text_and_copy_as_themselves(text, comments):
    for source in (text, text.encode("utf-8", "surrogateescape")):
        lazy = orvane.tokens(source, comments=comments)
        unpickled = pickle.loads(pickle.dumps(lazy))
        assert type(unpickled) is orvane.Tokens and unpickled is not lazy
        # Places count as the source's did: characters of a str, bytes of bytes.
        assert unpickled == orvane.tokenize(source, comments=comments)
        assert copy.copy(lazy) is lazy and copy.deepcopy([lazy])[0] is lazy


@pytest.mark.parametrize("made_of", ["var x", b"var x", None, orvane.tokenize("var x")])
def test_tokens_are_made_by_the_function_not_the_class(made_of):
    with pytest.raises(TypeError, match=r"made by orvane\.tokens\(source"):
        orvane.Tokens(made_of)
