"""orvane.steps, every step against the chain run up to it alone and against
what each step must leave, on the golden files and on generated text: the
scanner's pieces and the comments it dropped make up the text; each later
step cuts or merges the tokens of the one before and drops only white space
and comments; the last is tokenize. CI runs this file under valgrind as
well."""
import re

import pytest
from hypothesis import given

import orvane
from conftest import sources
from test_orvane import STEP_NAMES, TEXTS

_TRIGRAPHS = dict(zip(b"=/'()!<>-", b"#\\^[]|{}~"))
COMMENTS = re.compile(rb"(//[^\n]*|/\*.*?(\*/|\Z))*", re.S)
BLANKS = re.compile(rb"(\s|//[^\n]*|/\*.*?(\*/|\Z))*", re.S)
_DROPPED = re.compile(rb"\s+|//[^\n]*|/\*.*?(\*/|\Z)", re.S)


def replaced(written: bytes) -> bytes:
    """Written bytes with their trigraphs replaced ("??=" is "#")."""
    return re.sub(rb"\?\?([=/'()!<>-])", lambda m: bytes([_TRIGRAPHS[m.group(1)[0]]]), written)


def assert_step_places(source: bytes, k: int, tokens):
    """Tokens in order inside the text; between them only what step k may
    have dropped; each token's text is its bytes as written, trigraphs
    replaced, less what a merge dropped between its pieces."""
    end = source.find(b"\0") if b"\0" in source else len(source)
    dropped = COMMENTS if k == 0 else BLANKS
    done = 0
    for t in tokens:
        assert done <= t.start < t.end <= end, (STEP_NAMES[k], t)
        assert dropped.fullmatch(replaced(source[done:t.start])), (STEP_NAMES[k], t)
        written = replaced(source[t.start:t.end])
        # A merge's pieces may hold white space of their own ("1\x0b" in "1 .1\x0b").
        assert t.text == written or (k > 0 and _DROPPED.sub(b"", t.text) == _DROPPED.sub(b"", written)), \
            (STEP_NAMES[k], t, written)
        done = t.end
    assert dropped.fullmatch(replaced(source[done:end])), (STEP_NAMES[k], source[done:end])


def assert_cut_or_merged(before, after, name):
    """Each token of `after` lies inside one token of `before` (a cut), or
    runs from the start of one to the end of one (a merge)."""
    starts = {t.start for t in before}
    ends = {t.end for t in before}
    at = 0
    for t in after:
        while at < len(before) and before[at].end <= t.start:
            at += 1
        inside = at < len(before) and before[at].start <= t.start and t.end <= before[at].end
        assert inside or (t.start in starts and t.end in ends), (name, t)


def assert_steps_hold(source: bytes):
    steps = orvane.steps(source)
    assert [name for name, _ in steps] == STEP_NAMES
    for k, (name, tokens) in enumerate(steps):
        # Run up to this step alone, its tokens are made last, with every text alive.
        assert orvane.steps(source, through=name) == steps[:k + 1], name
        assert_step_places(source, k, tokens)
        if k > 0:
            assert_cut_or_merged(steps[k - 1][1], tokens, name)
    assert steps[-1][1] == orvane.tokenize(source)


@pytest.mark.parametrize("path", sources(), ids=lambda p: p.name)
def test_every_step_of_the_golden_files(path):
    assert_steps_hold(path.read_bytes())


@pytest.mark.parametrize("source", [
    b"var x : 4; 1 . 5",               # the scanner's one piece, then cut, then merged
    b"a " * 100000,                    # once ended the interpreter
    b"??=define N 1/**/.5 // c\n2E + 10 a < < = b \"s??/\"\" ??",
])
def test_every_step_of_texts_that_read_freed_memory(source):
    assert_steps_hold(source)


@given(TEXTS)
def test_every_step_of_generated_text(text):
    assert_steps_hold(text.encode())


@pytest.mark.parametrize("through", ["", "LexSource", "initialscanner", "IdentifyTokens ",
                                     "InitialScanner\0", "\ud800", "Munch\udcc3Floats"])
def test_a_step_of_no_name_is_refused(through):
    # Named as given, whatever the str holds.
    with pytest.raises(ValueError, match="no step is named %s$" % re.escape(repr(through))):
        orvane.steps(b"var x;", through=through)
