"""A Pygments lexer that highlights with the real front end.

Every token of the front end becomes a Pygments token over its characters
as written (trigraphs as written, a float merged from "1 . 5" as one span);
the front end's comments are comments, the other characters between tokens,
which it dropped, are white space, and after a zero byte, which ends the
text it reads, the rest is text. The values joined are the input exactly.
"""
import codecs
import collections
import struct

from pygments.lexer import Lexer
from pygments.token import (Comment, Error, Keyword, Literal, Name, Number, Operator, String, Text,
                            Whitespace)

from orvane import Kind, _native

__all__ = ["OrvaneLexer"]

#: The Pygments type of each kind of the front end's table.
_TYPES = {
    Kind.KEYWORD: Keyword,
    Kind.IDENTIFIER: Name,
    Kind.NUMBER: Number,
    Kind.STRING: String,
    Kind.OPERATOR: Operator,
    Kind.PREPROCESS: Comment.Preproc,
    # RAW is what fits no rule of the front end ("a/", a backslash, a word of
    # bytes above 0x7f): Error lets a style show the writer where that is.
    Kind.RAW: Error,
    # No pass gives these three to a token the chain hands out; mapped all
    # the same, so that every kind has its type.
    Kind.NONE: Text,
    Kind.LITERAL: Literal,
    Kind.COMMENT: Comment,
}

# By the flag's plain value, as the packed spans carry it.
_TYPES_BY_VALUE = {int(kind): type_ for kind, type_ in _TYPES.items()}


def _lone_surrogates(error):
    """Each lone surrogate (which UTF-8 cannot encode) as the byte 0xff: no
    part of any character, so the front end counts it as one code point, as
    the str counts it as one character."""
    if not isinstance(error, UnicodeEncodeError):
        raise error
    return b"\xff" * (error.end - error.start), error.end


codecs.register_error("orvane.lone_surrogates", _lone_surrogates)


def _dropped(text, start, end, comments):
    """The characters [start, end) between two tokens: the comments of
    `comments` (a deque of the spans still to come, in order) that lie
    there, and white space around them. A comment inside a merged token's
    span is part of the token, and passed."""
    while comments and comments[0][0] < start:
        comments.popleft()
    at = start
    while comments and comments[0][0] < end:
        begin, stop = comments.popleft()
        if begin > at:
            yield at, Whitespace, text[at:begin]
        single = text.startswith("//", begin)
        yield begin, Comment.Single if single else Comment.Multiline, text[begin:stop]
        at = stop
    if end > at:
        yield at, Whitespace, text[at:end]


class OrvaneLexer(Lexer):
    """The orvane language, lexed by the orvane front end itself."""

    name = "orvane"
    aliases = ["orvane"]
    filenames = ["*.orv"]
    mimetypes = ["text/x-orvane"]
    url = "https://example.invalid/orvane"

    def __init__(self, **options):
        # The front end's tokens are kept exactly: nothing stripped or added.
        options.setdefault("stripnl", False)
        options.setdefault("ensurenl", False)
        super().__init__(**options)

    def get_tokens_unprocessed(self, text):
        data = text.encode("utf-8", "orvane.lone_surrogates")
        # Spans come in characters of the str: in a text of ASCII, bytes are
        # characters already.
        end, tokens, comments = _native.spans(data, len(data) != len(text))
        comments = collections.deque(struct.iter_unpack("<QQ", comments))
        types = _TYPES_BY_VALUE
        done = 0
        for kind, start, stop in struct.iter_unpack("<IQQ", tokens):
            if start > done:
                if comments and comments[0][0] < start:
                    yield from _dropped(text, done, start, comments)
                else:  # the common gap: white space alone
                    yield done, Whitespace, text[done:start]
            yield start, types[kind], text[start:stop]
            done = stop
        yield from _dropped(text, done, end, comments)
        if end < len(text):
            yield end, Text, text[end:]
