"""A user of every documented operation of orvane, for mypy --strict: the
types it states are checked with assert_type, so that a stub that says
less (Any) or otherwise than the runtime fails here. It runs as well."""
import array
import io
import pathlib
import sys
from typing import Any, Dict, Iterator, List, Literal, Optional, Sequence, Tuple, Union

if sys.version_info >= (3, 11):
    from typing import assert_type
else:
    from typing_extensions import assert_type

import orvane
from orvane import (END_OF_TEXT, Declaration, EndOfText, Kind, Parsed, ParseError,
                    ParseFailure, Token, Tokens)


def places(source: orvane.Source) -> List[Tuple[int, int, int, int]]:
    return [(t.line, t.column, t.end_line, t.end_column) for t in orvane.tokenize(source)]


def kinds() -> Dict[str, int]:
    named = {str(kind): int(kind) for kind in Kind}
    assert_type(Kind.KEYWORD, Kind)
    assert_type(Kind["NUMBER"], Kind)
    assert_type(Kind(0x80), Kind)
    assert f"{Kind.KEYWORD}" == Kind.KEYWORD.name == "KEYWORD" and int(Kind.KEYWORD) == 0x80
    return named


def tokens(source: Union[str, bytes, bytearray, memoryview]) -> List[Token]:
    listed = orvane.tokenize(source)
    assert_type(listed, List[Token])
    streamed = orvane.stream(source)
    assert_type(streamed, Iterator[Token])
    assert list(streamed) == listed
    for token in listed:
        assert_type(token.kind, Kind)
        assert_type(token.text, bytes)
        assert_type((token.line, token.column, token.start, token.end), Tuple[int, int, int, int])
        assert_type((token.end_line, token.end_column), Tuple[int, int])
        fields = token._asdict()
        assert_type(fields, Dict[str, Any])
        moved = token._replace(line=token.line + 1)
        assert_type(moved, Token)
        assert Token(**token._asdict()) == token and Token._make(token) == token
        kind, text, line, column, start, end, end_line, end_column = token
        assert_type(kind, Kind)
        assert_type(text, bytes)
    return listed


def lazy(source: orvane.Source) -> Tokens:
    made = orvane.tokens(source, comments=True)
    assert_type(made, Tokens)
    assert_type(len(made), int)
    assert_type(made[0], Token)
    assert_type(made[-1].kind, Kind)
    assert_type(made[1:], List[Token])
    assert_type(made[::-1], List[Token])
    assert_type(iter(made), Iterator[Token])
    for backwards in reversed(made):
        assert_type(backwards, Token)
    assert_type(made.index(made[0]), int)
    assert_type(made.count(made[0]), int)
    assert_type(made[0] in made, bool)
    sequence: Sequence[Token] = made
    assert made == orvane.tokenize(source, comments=True) == list(sequence)
    assert list(reversed(made)) == made[::-1] and made != made[1:]
    return made


def where_it_stopped(source: str) -> Optional[Tuple[int, int]]:
    parsed = orvane.parse(source)
    assert_type(parsed, Parsed)
    assert_type(parsed.lines, List[bytes])
    stop = parsed.stop
    if stop is None:
        return None
    if stop is END_OF_TEXT:
        assert_type(stop, Literal[EndOfText.END_OF_TEXT])
        return (-1, -1)
    assert_type(stop, Token)
    return (stop.line, stop.column)


def declared(source: str) -> List[Tuple[bytes, bytes, str]]:
    parsed = orvane.parse(source)
    found = [(d.name.text, d.size.text, source[d.start:d.end]) for d in parsed.declarations]
    assert_type(parsed.declarations, List[Declaration])
    error = parsed.error
    assert_type(error, Optional[ParseFailure])
    if error is not None:
        assert_type((error.message, error.expected, error.line_text), Tuple[str, str, str])
        assert_type((error.line, error.column, error.end_line, error.end_column),
                    Tuple[int, int, int, int])
        assert_type((error.start, error.end), Tuple[int, int])
        assert_type(error.found, Union[Token, EndOfText])
    return found


def comments(source: str) -> List[bytes]:
    listed = orvane.tokenize(source, comments=True)
    streamed = orvane.stream(source, comments=True)
    assert list(streamed) == listed
    return [t.text for t in listed if t.kind is Kind.COMMENT]


def checked(source: str, filename: Optional[str]) -> Optional[str]:
    try:
        orvane.check(source, filename)
    except ParseError as error:
        assert isinstance(error, SyntaxError)
        assert_type(error.lineno, int)
        assert_type(error.offset, int)
        assert_type(error.end_lineno, int)
        assert_type(error.end_offset, int)
        assert_type(error.expected, str)
        assert_type(error.text, str)
        found = error.token
        if found is not END_OF_TEXT:
            assert_type(found, Token)
        return error.msg
    return None


def reports(source: bytes) -> Tuple[bytes, bytes]:
    return orvane.report(source), orvane.report(source, positions=True)


def steps(source: str) -> List[str]:
    named = orvane.steps(source, through="MunchFloats")
    assert_type(named, List[Tuple[str, List[Token]]])
    return [name for name, _ in orvane.steps(source)]


def main() -> None:
    assert orvane.__version__.count(".") == 2
    assert kinds()["KEYWORD"] == 0x80
    assert tokens("var é : 4;")[1].text == tokens(bytearray(b"var \xc3\xa9 : 4;"))[1].text
    assert places("a\nbc") == [(1, 1, 1, 2), (2, 1, 2, 3)]
    assert where_it_stopped("var x :") == (-1, -1) and where_it_stopped("var x z") == (1, 7)
    assert checked("var x :", "d.orv") is not None and checked("var x : 4;", None) is None
    assert reports(b"var x : 4;")[0] != reports(b"var x : 4;")[1]
    assert steps("1 . 5")[-1] == "IdentifyTokens"
    assert declared("var a : 4; var b") == [(b"a", b"4", "var a : 4;")]
    assert orvane.tokenize(io.BytesIO(b"a b")) == orvane.tokenize(array.array("B", b"a b"))
    assert orvane.tokenize(pathlib.Path(__file__)) == orvane.tokenize(open(__file__, "rb"))
    assert comments("a /* b */ c // d") == [b"/* b */", b"// d"]
    assert [t.text for t in lazy("var x /* c */ : 4;")] == [b"var", b"x", b"/* c */", b":",
                                                              b"4", b";"]


if __name__ == "__main__":
    main()
