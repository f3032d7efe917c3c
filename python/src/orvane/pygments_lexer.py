"""A Pygments lexer that highlights with the real front end.

Every token of the front end becomes a Pygments token over its characters
as written (trigraphs as written, a float merged from "1 . 5" as one span);
the front end's comments are comments, the other characters between tokens,
which it dropped, are white space, and after a zero byte, which ends the
text it reads, the rest is text. The values joined are exactly the text
the lexer is given; Pygments' get_tokens gives it a text whose line ends
are line feeds (it turns "\\r\\n" and a lone "\\r" into "\\n" first, and
adds a last "\\n" unless ``ensurenl=False``), so a text with carriage
returns comes back joined with line feeds instead.
"""
# Pygments has no types: its token types are Any here, and the lexer's base.
# mypy: disallow-subclassing-any=False
import array
import codecs
import itertools
import re
import struct
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Tuple

from pygments.lexer import Lexer  # type: ignore[import]
from pygments.token import (Comment, Error, Keyword, Literal,  # type: ignore[import]
                            Name, Number, Operator, Punctuation, String, Text, Whitespace)
from pygments.util import get_choice_opt  # type: ignore[import]

from orvane import Kind, _native

__all__ = ["OrvaneLexer"]

# The brackets and separators as written: plain, as digraphs, as trigraphs.
_PUNCTUATION = frozenset([";", ",", "(", ")", "[", "]", "{", "}", "<:", ":>", "<%", "%>",
                          "??(", "??)", "??<", "??>"])
_TYPE_KEYWORDS = frozenset(["int", "float", "void"])
# An escape inside a literal: a backslash, written as one or as its trigraph,
# and what it escapes: a character, hex digits after an x, or up to three
# octal digits.
_ESCAPE = re.compile(r"(?:\\|\?\?/)(?:x[0-9A-Fa-f]+|[0-7]{1,3}|.)", re.S)

_WHITE_SPACE = 0  # the kind of the white space between two pieces
_BATCH = 4096  # pieces made into Pygments' triples at once
_COMMENT = int(Kind.COMMENT)
_STRING = int(Kind.STRING)

#: A Pygments token type (pygments.token._TokenType).
TokenType = Any
#: What get_tokens_unprocessed yields: index, type, value.
Piece = Tuple[int, TokenType, str]


def _keyword(value: str) -> TokenType:
    return Keyword.Type if value in _TYPE_KEYWORDS else Keyword


def _operator(value: str) -> TokenType:
    return Punctuation if value in _PUNCTUATION else Operator


def _preprocess(value: str) -> TokenType:
    # The operators that begin with "%" are preprocessor tokens to the front
    # end; to a reader "%>" is a brace and "%=" an assignment.
    if value in _PUNCTUATION:
        return Punctuation
    return Operator if value == "%=" else Comment.Preproc


def _number(value: str) -> TokenType:
    if value[:2] in ("0x", "0X"):
        return Number.Hex
    if "." in value or "e" in value or "E" in value:
        return Number.Float
    return Number.Integer


def _string(value: str) -> TokenType:
    return String.Char if value.startswith(("'", "L'")) else String


def _raw(value: str) -> TokenType:
    # What fits no rule of the front end: a lone "/" or "\\" is ordinary code.
    return Operator if value in ("/", "\\") else Text


def _raw_error(value: str) -> TokenType:
    return Error


#: The Pygments type of each kind of the front end's table, as a function
#: of the token as written.
_TYPES: Dict[Kind, Callable[[str], TokenType]] = {
    Kind.KEYWORD: _keyword,
    Kind.IDENTIFIER: lambda value: Name,
    Kind.NUMBER: _number,
    Kind.STRING: _string,
    Kind.OPERATOR: _operator,
    Kind.PREPROCESS: _preprocess,
    Kind.RAW: _raw,
    # No pass gives these three to a token the chain hands out; mapped all
    # the same, so that every kind has its type.
    Kind.NONE: lambda value: Text,
    Kind.LITERAL: lambda value: Literal,
    Kind.COMMENT: lambda value: Comment,
}


def _literal(start: int, type_: TokenType, value: str) -> Iterator[Piece]:
    """A string or character literal, its escapes as String.Escape."""
    at = 0
    for escape in _ESCAPE.finditer(value):
        if escape.start() > at:
            yield start + at, type_, value[at:escape.start()]
        yield start + escape.start(), String.Escape, escape.group()
        at = escape.end()
    if at < len(value):
        yield start + at, type_, value[at:]


def _lone_surrogates(error: UnicodeError) -> Tuple[bytes, int]:
    """Each lone surrogate (which UTF-8 cannot encode) as the byte 0xff: no
    part of any character, so the front end counts it as one code point, as
    the str counts it as one character."""
    if not isinstance(error, UnicodeEncodeError):
        raise error
    return b"\xff" * (error.end - error.start), error.end


codecs.register_error("orvane.lone_surrogates", _lone_surrogates)


class OrvaneLexer(Lexer):
    """The orvane language, lexed by the orvane front end itself.

    Option ``rawtoken``: ``"text"`` (the default) gives what fits no rule of
    the front end as ``Operator`` for a lone "/" or "\\" and ``Text``
    otherwise, so that Sphinx's ``raiseonerror`` keeps the highlighting;
    ``"error"`` gives it as ``Error``, for those who want it shown.

    ``url`` is relative to the project's source tree (its README's section
    on Python): the project has no address of its own."""

    name = "Orvane"
    aliases = ["orvane"]
    filenames = ["*.orv"]
    mimetypes = ["text/x-orvane"]
    # The project has no address of its own: its README's section on
    # Python, relative to the project's source tree.
    url = "README.md#python"

    # A declaration "var NAME : SIZE;" at the start of a line, and a
    # preprocessor line written with a trigraph or a digraph.
    _DECLARATION = re.compile(r"^[ \t]*var[ \t]+[A-Za-z_]\w*[ \t]*:[ \t]*\w+[ \t]*;", re.M)
    _PREPROCESSOR = re.compile(r"^[ \t]*(?:\?\?=|%:)[ \t]*(?:include|define)\b", re.M)

    def __init__(self, **options: Any) -> None:
        # The front end's tokens are kept exactly: nothing stripped or added.
        options.setdefault("stripnl", False)
        options.setdefault("ensurenl", False)
        super().__init__(**options)
        raw = get_choice_opt(options, "rawtoken", ["text", "error"], "text")
        self._types: Dict[int, Callable[[str], TokenType]] = {
            int(kind): type_ for kind, type_ in _TYPES.items()}
        if raw == "error":
            self._types[int(Kind.RAW)] = _raw_error

    def analyse_text(text: str) -> float:  # Pygments calls it on the class, as a function
        score = 0.0
        if OrvaneLexer._DECLARATION.search(text):
            score += 0.7
        if OrvaneLexer._PREPROCESSOR.search(text):
            score += 0.3
        return score

    def _type(self, kind: int, value: str) -> TokenType:
        """The type of a piece of kind `kind` (0 for white space) and text
        `value`."""
        if kind == _WHITE_SPACE:
            return Whitespace
        if kind == _COMMENT:
            return Comment.Single if value.startswith("//") else Comment.Multiline
        return self._types[kind](value)

    def get_tokens_unprocessed(self, text: str) -> Iterator[Piece]:
        try:
            data, exact = text.encode("utf-8"), True
        except UnicodeEncodeError:  # lone surrogates: pieces of the same bytes may differ
            data, exact = text.encode("utf-8", "orvane.lone_surrogates"), False
        # Places come in characters of the str: in a text of ASCII, bytes are
        # characters already.
        end, starts, ids, kinds, firsts, literals = _native.pieces(data, len(data) != len(text))
        # Each distinct piece worked out once; a literal with escapes has no
        # type of its own, and is cut into its parts where it stands.
        values = [text[first:stop] for first, stop in struct.iter_unpack("<QQ", firsts)]
        types: List[Optional[TokenType]] = [
            None if kind == _STRING and _ESCAPE.search(value) else self._type(kind, value)
            for (kind,), value in zip(struct.iter_unpack("<I", kinds), values)]
        id_array = array.array("I", ids)
        start_array = array.array("Q", starts)
        escaped = [at for at in array.array("Q", literals) if types[id_array[at]] is None]
        if exact:
            def run(first: int, last: int) -> Iterable[Piece]:
                # Made in C a batch at a time, from each distinct piece's type and value.
                return itertools.chain.from_iterable(
                    _native.triples(starts, ids, types, values, at, min(at + _BATCH, last))
                    for at in range(first, last, _BATCH))
        else:
            stop_array = start_array[1:] + array.array("Q", [end])

            def run(first: int, last: int) -> Iterable[Piece]:
                # Each piece's value from where it stands: pieces of one id may differ.
                return zip(start_array[first:last], map(types.__getitem__, id_array[first:last]),
                           map(text.__getitem__,
                               map(slice, start_array[first:last], stop_array[first:last])))
        # The pieces run through in C, stopping only at the literals with escapes.
        return itertools.chain.from_iterable(
            self._parts(run, len(id_array), start_array, escaped, end, text))

    def _parts(self, run: Callable[[int, int], Iterable[Piece]], count: int,
               start_array: "array.array[int]", escaped: Iterable[int], end: int,
               text: str) -> Iterator[Iterable[Piece]]:
        """The runs of the `count` pieces between the literals with escapes
        (the indices `escaped`), each of those cut into its parts, and after
        a zero byte the rest of the text."""
        done = 0
        for at in escaped:
            yield run(done, at)
            start = start_array[at]
            value = text[start:start_array[at + 1] if at + 1 < count else end]
            yield _literal(start, self._types[_STRING](value), value)
            done = at + 1
        yield run(done, count)
        if end < len(text):
            yield ((end, Text, text[end:]),)
