"""A Pygments lexer that highlights with the real front end.

Every token of the front end becomes a Pygments token over its bytes as
written (trigraphs as written, a float merged from "1 . 5" as one span);
the bytes between them, which the front end dropped, are white space and
comments, and are given as such. The values joined are the input exactly.
"""
from pygments.lexer import Lexer
from pygments.token import Comment, Error, Keyword, Name, Number, Operator, String, Text, Whitespace

import struct

import orvane
from orvane import _native

__all__ = ["OrvaneLexer"]

_TYPES = {
    orvane.Kind.KEYWORD: Keyword,
    orvane.Kind.IDENTIFIER: Name,
    orvane.Kind.NUMBER: Number,
    orvane.Kind.STRING: String,
    orvane.Kind.OPERATOR: Operator,
    orvane.Kind.PREPROCESS: Comment.Preproc,
    # RAW is what fits no rule of the front end ("a/", a backslash, a word of
    # bytes above 0x7f): Error lets a style show the writer where that is.
    orvane.Kind.RAW: Error,
}


# By the flag's plain value, as the packed spans carry it.
_TYPES_BY_VALUE = {int(kind): type_ for kind, type_ in _TYPES.items()}


def _gap(text, start, end):
    """The dropped text between two tokens: runs of white space, comments,
    and after a zero byte, the rest, which the front end never read."""
    i = start
    while i < end:
        c = text[i]
        if c.isspace():
            j = i
            while j < end and text[j].isspace():
                j += 1
            yield i, Whitespace, text[i:j]
        elif text.startswith("//", i):
            j = text.find("\n", i, end)
            j = end if j < 0 else j
            yield i, Comment.Single, text[i:j]
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2, end)
            j = end if j < 0 else j + 2
            yield i, Comment.Multiline, text[i:j]
        else:
            j = end if c == "\0" else i + 1
            yield i, Text, text[i:j]
        i = j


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
        data = text.encode("utf-8", "surrogatepass")
        # Token spans are byte indices; in a text of ASCII they are indices
        # of characters too, else they are mapped.
        if len(data) == len(text):
            at = None
        else:
            at = [0] * (len(data) + 1)
            b = 0
            for i, c in enumerate(text):
                n = len(c.encode("utf-8", "surrogatepass"))
                for k in range(n):
                    at[b + k] = i
                b += n
            at[len(data)] = len(text)
        done = 0
        types = _TYPES_BY_VALUE
        # Kinds and spans only, packed: no token object is made.
        for kind, start, end in struct.iter_unpack("<IQQ", _native.spans(data)):
            if at is not None:
                start, end = at[start], at[end]
            if start > done:
                gap = text[done:start]
                if gap.isspace():  # the common gap: no comment in it
                    yield done, Whitespace, gap
                else:
                    yield from _gap(text, done, start)
            yield start, types.get(kind, Error), text[start:end]
            done = end
        if done < len(text):
            yield from _gap(text, done, len(text))
