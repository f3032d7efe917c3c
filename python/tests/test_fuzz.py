"""Properties of every door over generated input of any bytes: nothing
crashes, tokenize is the stream and the lazy tokens, every step holds and the last is tokenize,
places lie inside the text, and the Pygments lexer's values joined give back
the input. A normal run tries a few examples; CI fuzzes with the profile
"fuzz" (conftest.py) for about two minutes."""
import array
import struct

from hypothesis import given, strategies as st

import orvane
from orvane import _native
from orvane.pygments_lexer import OrvaneLexer
from test_orvane import TEXTS
from test_steps import assert_steps_hold

# The language's pieces, then any bytes, then any text but lone surrogates,
# then the pieces repeated into texts of up to some hundred kilobytes, where
# lists get long (b"a " * 100000 once ended the interpreter).
SOURCES = st.one_of(TEXTS.map(str.encode), st.binary(max_size=300),
                    st.text(st.characters(blacklist_categories=["Cs"]), max_size=100).map(str.encode),
                    st.builds(lambda text, times: text.encode() * times, TEXTS, st.integers(2, 3000)))


def assert_pieces_hold(source, tokens):
    """The highlighter's pieces cover the text read, one after another:
    the tokens, comments and white space between them; pieces of one id
    are of one kind and the same bytes."""
    end, starts, ids, kinds, firsts, literals = _native.pieces(source)
    assert end == (source.index(b"\0") if b"\0" in source else len(source))
    kinds = [kind for (kind,) in struct.iter_unpack("<I", kinds)]
    firsts = list(struct.iter_unpack("<QQ", firsts))
    pieces = [(kinds[id_], start, start + firsts[id_][1] - firsts[id_][0], id_)
              for start, id_ in zip(array.array("Q", starts), array.array("I", ids))]
    ends = [stop for _, _, stop, _ in pieces]
    assert [start for _, start, _, _ in pieces] == [0, *ends][:len(pieces)]
    assert (pieces[-1][2] if pieces else 0) == end
    for kind, start, stop, id_ in pieces:
        assert source[start:stop] == source[firsts[id_][0]:firsts[id_][1]]
        if kind == orvane.Kind.COMMENT:
            assert source[start:start + 2] in (b"//", b"/*")
        elif kind == 0:
            assert source[start:stop].isspace()
    assert [(kind, start, stop) for kind, start, stop, _ in pieces
            if kind not in (0, orvane.Kind.COMMENT)] == [(t.kind, t.start, t.end) for t in tokens]
    assert list(array.array("Q", literals)) == [
        index for index, piece in enumerate(pieces) if piece[0] == orvane.Kind.STRING]


@given(SOURCES)
def test_tokens_stream_spans_and_steps(source):
    tokens = orvane.tokenize(source)
    assert list(orvane.stream(source)) == tokens
    with_comments = orvane.tokenize(source, comments=True)
    lazy = orvane.tokens(source, comments=True)
    assert lazy == with_comments and list(reversed(lazy)) == with_comments[::-1]
    assert [lazy[i] for i in range(-1, -len(lazy) - 1, -3)] == with_comments[::-3]
    assert_pieces_hold(source, tokens)
    assert_steps_hold(source)  # places inside the text, each step as it must be, the last tokenize
    parsed = orvane.parse(source)
    assert parsed.stop is None or parsed.stop is orvane.END_OF_TEXT or parsed.stop in tokens
    try:
        orvane.check(source)
        assert parsed.stop is None
    except orvane.ParseError as error:
        assert error.token is parsed.stop or error.token == parsed.stop
        assert (error.lineno, error.offset) <= (error.end_lineno, error.end_offset)


@given(SOURCES.map(lambda b: b.decode("utf-8", "surrogateescape")))
def test_pygments_values_joined_are_the_input(text):
    tokens = list(OrvaneLexer().get_tokens_unprocessed(text))
    assert "".join(value for _, _, value in tokens) == text
    at = 0
    for index, _, value in tokens:
        assert index == at
        at += len(value)
