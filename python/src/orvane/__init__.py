"""The orvane front end from Python.

The same front end as the orvanec program, compiled into this package:
trigraphs are replaced, the chain of passes cuts the text into classified
tokens, and each token knows where it stands in the source as written.

    >>> import orvane
    >>> [(t.kind.name, t.text) for t in orvane.tokenize("var x : 4;")]
    [('KEYWORD', b'var'), ('IDENTIFIER', b'x'), ('OPERATOR', b':'), ('NUMBER', b'4'), ('OPERATOR', b';')]

A source is a ``str``, lexed as its UTF-8 bytes (a lone surrogate, as
``surrogateescape`` decodes a byte that is no UTF-8 and as ``python -m
orvane --json`` writes one, is that byte again); ``bytes`` or any other
object with a buffer (``bytearray``, ``memoryview``, ``mmap``,
``array``), read in place where the buffer is contiguous (the library
copies it once, as it reads any text); a path (``os.PathLike``), whose
file is read, not mapped (a file cut short while it is read raises
OSError); or any object whose ``read()`` gives bytes-like data (a binary
file, tempfile's files), read from where it stands. A token's ``start``, ``end`` and ``column`` count
bytes of a source in bytes and characters of a ``str``, so that
``source[t.start:t.end]`` is the token as written either way. As the
program reads a file, a zero byte ends the text, and a file is read up to
its first one (``/dev/zero`` is an empty text). Every call releases the GIL while the front end runs, and separate
calls on separate threads are safe. Memory that runs out raises
MemoryError. Tokens are left out of the cyclic collector's passes: they
hold only bytes, ints and a member of :class:`Kind`, so no cycle can be
garbage through one.
"""
import atexit
import contextlib
import errno
import io
import os
import stat
import operator
from typing import (IO, TYPE_CHECKING, Any, Final, Iterable, Iterator, List, NamedTuple, Optional,
                    Sequence, Tuple, Union, overload)

from . import _native
from ._native import Kind
from ._types import Declaration, EndOfText, Token

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer
else:
    # For typing.get_type_hints at run time: the buffers most often given.
    ReadableBuffer = Union[bytes, bytearray, memoryview]

__all__ = ["Kind", "Token", "EndOfText", "END_OF_TEXT", "Parsed", "Declaration", "ParseFailure",
           "ParseError", "Source", "STEPS_LIMIT", "Tokens",
           "tokenize", "tokens", "stream", "report", "steps", "parse", "check", "__version__"]

__version__: Final = _native.VERSION

# A call interrupted by Ctrl-C leaves the front end to finish its work
# alone; the interpreter's exit waits for it. A call on another thread (a
# daemon's) stops for good where it would take the GIL back, which a
# finalizing interpreter refuses it by unwinding its stack.
atexit.register(_native.stop_calls_at_exit)

#: The longest text :func:`steps` takes, in bytes.
STEPS_LIMIT: Final[int] = _native.STEPS_LIMIT

#: Where the parser stopped when it ran out of tokens.
END_OF_TEXT: Final = EndOfText.END_OF_TEXT

#: What every call reads: a text, a buffer, a path, or a binary file.
Source = Union[str, "ReadableBuffer", "os.PathLike[str]", "os.PathLike[bytes]", io.RawIOBase,
               io.BufferedIOBase, IO[bytes]]


# Files are read a piece at a time, so that the read stops at the text's
# end (its first zero byte) and signals are taken between pieces.
_PIECE = 1 << 20


def _read_piece(file: object) -> bytes:
    """The next piece a file object's read() gives, empty at its end."""
    piece = file.read(_PIECE)  # type: ignore[attr-defined]
    if isinstance(piece, bytes):
        return piece
    if piece is None:
        raise BlockingIOError(errno.EAGAIN, "orvane: the file object has no data ready (its "
                                            "read() gave None): give a blocking file")
    if isinstance(piece, str):
        raise TypeError("orvane: a file object is read in binary mode (open it with \"rb\"), "
                        "but its read() gave a str")
    try:
        return bytes(memoryview(piece))
    except TypeError:
        raise TypeError("orvane: a file object's read() gives bytes-like data, not %s"
                        % type(piece).__name__) from None


def _read_file(file: object, most: Optional[int] = None) -> Tuple[bytearray, bool]:
    """What a file object holds from where it stands up to its first zero
    byte, as the program reads a file (an endless one, /dev/zero, ends
    there), or past `most` bytes, and whether the read came to the file's
    end."""
    text = bytearray()
    while most is None or len(text) <= most:
        piece = _read_piece(file)
        zero = piece.find(0)
        if zero >= 0:
            text += piece[:zero]
            return text, False
        if not piece:
            return text, True
        text += piece
    return text, False


def _read_path(path: "Union[os.PathLike[str], os.PathLike[bytes]]",
               most: Optional[int] = None) -> bytearray:
    """The text of the file at `path` (or its first `most` bytes and more),
    read rather than mapped, so that a file cut short while it is read is
    an OSError, never a signal: a regular file that ends before the size
    it had when opened, as the program finds it."""
    with open(path, "rb", buffering=0) as file:
        opened = os.fstat(file.fileno())
        text, whole = _read_file(file, most)
        if whole and stat.S_ISREG(opened.st_mode) and len(text) < opened.st_size:
            raise OSError(errno.EIO, "orvane: cannot read %r: the file is shorter than its size"
                          % os.fsdecode(path))
    return text


@contextlib.contextmanager
def _memory_in_words() -> Iterator[None]:
    """Memory that runs out while Python's objects are made raises a
    MemoryError with no words: these say what ran out."""
    try:
        yield
    except MemoryError as error:
        if error.args:
            raise
        raise MemoryError("orvane: memory ran out for the text's tokens") from None


@contextlib.contextmanager
def _text(source: Source, most: Optional[int] = None) -> Iterator[Tuple["ReadableBuffer", bool]]:
    """The bytes of `source` while a call reads them (of a path or a file,
    no more than a piece past `most`), and whether places count characters
    (of a str) rather than bytes."""
    with _memory_in_words(), _bytes_of(source, most) as read:
        yield read


@contextlib.contextmanager
def _bytes_of(source: Source, most: Optional[int]) -> Iterator[Tuple["ReadableBuffer", bool]]:
    if isinstance(source, str):
        # Lone surrogates are the bytes that surrogateescape made them of.
        yield source.encode("utf-8", "surrogateescape"), True
    elif isinstance(source, os.PathLike):
        yield _read_path(source, most), False
    elif isinstance(source, bytes):
        # Never changes: a stream reads it in place as long as it goes on.
        yield source, False
    elif _is_buffer(source):
        with memoryview(source) as view:  # type: ignore[arg-type]
            # A buffer with gaps is copied whole; any other is read in place.
            yield (view if view.c_contiguous else view.tobytes()), False
    elif callable(getattr(source, "read", None)):
        yield _read_file(source, most)[0], False
    else:
        raise TypeError("orvane: a source is a str, a bytes-like object, a path or a binary "
                        "file, not %s" % type(source).__name__)


def _is_buffer(source: object) -> bool:
    try:
        memoryview(source).release()  # type: ignore[arg-type]
    except TypeError:
        return False
    return True


def _flag(call: str, name: str, value: object) -> bool:
    """A yes-or-no argument, True, False or an int, as the caller gave it."""
    if not isinstance(value, int):
        raise TypeError("orvane.%s: %s is True or False, not %s"
                        % (call, name, type(value).__name__))
    return bool(value)


def tokenize(source: Source, comments: bool = False) -> List[Token]:
    """Every token of ``source``, exactly the rows ``orvanec`` prints for a
    file holding it, in order. With ``comments``, the comments too, as
    tokens of kind ``Kind.COMMENT`` with their text as written, each in its
    place among the others, as Python's ``tokenize`` gives its ``COMMENT``
    tokens (a comment inside a token merged around it comes just after
    that token)."""
    comments = _flag("tokenize", "comments", comments)
    with _text(source) as (data, code_points):
        return _native.tokenize(data, code_points=code_points, comments=comments)


class Tokens(Sequence[Token]):
    """The tokens of :func:`tokenize`, as a read-only sequence that makes a
    :class:`Token` only when one is asked for: beside the text, memory is a
    few bytes a token. Indexing (negative indices too) gives a Token,
    slicing a list of them; ``len``, iteration, ``reversed``, ``in``,
    ``index`` and ``count`` are a sequence's, and a Tokens equals another
    Tokens or a list of the same tokens. Reading in order costs one walk
    over the text, and so does reading backwards (``reversed``, indices
    going down): an index before the one asked last on the same line
    costs a walk back over the text between, one on an earlier line a
    walk from the start of its line. Threads may share one: they read it
    in turn. Made by :func:`tokens`; it never changes, so a copy is itself,
    and it pickles as its text, read again when unpickled."""

    __slots__ = ("_native",)
    # Unhashable, as a list is: it compares equal to one.
    __hash__ = None  # type: ignore[assignment]

    def __init__(self, native: _native.Tokens) -> None:
        if not isinstance(native, _native.Tokens):
            raise TypeError("orvane.Tokens is made by orvane.tokens(source, comments=False), "
                            "not of %s" % type(native).__name__)
        self._native = native

    def __copy__(self) -> "Tokens":
        return self

    def __deepcopy__(self, memo: object) -> "Tokens":
        return self

    def __reduce__(self) -> Tuple[object, Tuple[bytes, bool, bool]]:
        return _tokens_again, self._native.made()

    def __len__(self) -> int:
        return self._native.count()

    @overload
    def __getitem__(self, index: int) -> Token: ...

    @overload
    def __getitem__(self, index: slice) -> List[Token]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Token, List[Token]]:
        if isinstance(index, slice):
            return self._slice(index)
        try:
            at = operator.index(index)
        except TypeError:
            raise TypeError("orvane.Tokens indices must be integers or slices, not %s"
                            % type(index).__name__) from None
        count = len(self)
        if at < 0:
            at += count
        if not 0 <= at < count:
            raise IndexError("orvane.Tokens index out of range")
        return self._read(at, at + 1)[0]

    def _slice(self, index: slice) -> List[Token]:
        taken = range(len(self))[index]
        ascending = taken if taken.step > 0 else taken[::-1]
        # Read in order, a batch's span of tokens at a time, so that only the
        # tokens taken are kept: tokens far apart are each read alone.
        per_read = max(1, _native.BATCH // ascending.step)
        picked: List[Token] = []
        for at in range(0, len(ascending), per_read):
            part = ascending[at:at + per_read]
            picked += self._read(part[0], part[-1] + 1)[::ascending.step]
        if taken.step < 0:
            picked.reverse()
        return picked

    def _read(self, start: int, stop: int) -> List[Token]:
        with _memory_in_words():
            return self._native.range(start, stop)

    def _batches(self, start: int = 0, stop: Optional[int] = None) -> Iterator[List[Token]]:
        end = len(self) if stop is None else stop
        for at in range(start, end, _native.BATCH):
            yield self._read(at, min(at + _native.BATCH, end))

    def __iter__(self) -> Iterator[Token]:
        for batch in self._batches():
            yield from batch

    def __reversed__(self) -> Iterator[Token]:
        for stop in range(len(self), 0, -_native.BATCH):
            yield from reversed(self._read(max(stop - _native.BATCH, 0), stop))

    def __contains__(self, value: object) -> bool:
        return any(token is value or token == value for token in self)

    def index(self, value: object, start: int = 0, stop: Optional[int] = None) -> int:
        first, last, _ = slice(start, stop).indices(len(self))
        at = first
        for batch in self._batches(first, last):
            for token in batch:
                if token is value or token == value:
                    return at
                at += 1
        raise ValueError("%r is not in orvane.Tokens" % (value,))

    def count(self, value: object) -> int:
        return sum(1 for token in self if token is value or token == value)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, (Tokens, list)):
            return NotImplemented
        return len(self) == len(other) and all(a == b for a, b in zip(self, other))

    def __repr__(self) -> str:
        return "<orvane.Tokens: %d tokens>" % len(self)


def _tokens_again(text: bytes, code_points: bool, comments: bool) -> Tokens:
    """Tokens unpickled: made from the text they were read from."""
    return Tokens(_native.Tokens(text, code_points=code_points, comments=comments))


def tokens(source: Source, comments: bool = False) -> Tokens:
    """The tokens of ``tokenize(source, comments)`` as :class:`Tokens`: the
    front end reads the text with the GIL released, and no Python object is
    made for a token until it is asked for, so that threads reading texts
    of their own run at once and a long text costs a few bytes a token."""
    comments = _flag("tokens", "comments", comments)
    with _text(source) as (data, code_points):
        return Tokens(_native.Tokens(data, code_points=code_points, comments=comments))


def stream(source: Source, comments: bool = False) -> Iterator[Token]:
    """The tokens of ``tokenize(source, comments)`` one at a time, made as
    they are asked for from the text read once, a few thousand at a time:
    beside the text, memory stays the same however many are asked for (a
    ``bytes`` or ``str`` source is read in place, as is the text of a path
    or a file, read once; any other buffer copied first, and a text with
    trigraphs copied with them replaced)."""
    comments = _flag("stream", "comments", comments)
    with _text(source) as (data, code_points):
        native = _native.Stream(data, code_points=code_points, comments=comments)
    return _batches(native)


def _batches(native: _native.Stream) -> Iterator[Token]:
    # A batch of a few thousand tokens made at once, then handed out one at a time.
    while True:
        with _memory_in_words():
            batch = native.batch()
        if not batch:
            return
        yield from batch


def report(source: Source, positions: bool = False) -> bytes:
    """Exactly what ``orvanec FILE`` (or ``orvanec --positions FILE``) writes on
    standard output for a file holding ``source``."""
    positions = _flag("report", "positions", positions)
    with _text(source) as (data, _):
        return _native.report(data, positions)


def steps(source: Source, through: Optional[str] = None) -> List[Tuple[str, List[Token]]]:
    """The token list after the scanner and after each pass, each named as in
    the pass table (``"InitialScanner"``, ``"PruneWhitespaceNodes"``, ...), as
    the playground shows them; with ``through``, only the steps up to the one
    of that name (ValueError for a name that is none of them). Each token's
    ``start`` and ``end`` are its span as written. Every step is kept at
    once, some 250 bytes a token a step with the objects, for texts a
    person reads: a text over :data:`STEPS_LIMIT` bytes (1 MiB, up to its
    first zero byte) raises ValueError before any work."""
    if through is not None and not isinstance(through, str):
        raise TypeError("orvane.steps: through is the name of a step (a str) or None, not %s"
                        % type(through).__name__)
    # A long file is read only as far as its refusal needs.
    with _text(source, most=STEPS_LIMIT) as (data, code_points):
        return _native.steps(data, through, code_points=code_points)


class ParseFailure(NamedTuple):
    """Where the parser stopped on a syntax error: ``message``, its own words
    (``"Expected ':', but found 'z'"``); ``expected``, the text it wanted (or
    ``"specific type"``); ``found``, the token it stood on or
    :data:`END_OF_TEXT`; ``line`` and ``column`` (from 1) where that token
    begins and ``end_line`` and ``end_column`` just past it, ``start`` and
    ``end`` its offsets (the text's end, twice, at :data:`END_OF_TEXT`);
    ``line_text``, the text of the line it begins on. Places count as the
    tokens' do."""

    message: str
    expected: str
    found: Union[Token, EndOfText]
    line: int
    column: int
    end_line: int
    end_column: int
    start: int
    end: int
    line_text: str


class _Lines(NamedTuple):
    lines: List[bytes]
    stop: Union[Token, EndOfText, None]


class Parsed(_Lines):
    """What the declaration parser made of a source: the lines it prints,
    one for each thing it found (bytes, without their line feeds; a token's
    text may hold a line feed of its own, and stays in its line) and, after
    a syntax error, the token where it stopped, or :data:`END_OF_TEXT`;
    ``None`` without an error. A pair, equal to another of the same lines
    and stop, as it has always been; and beside the pair, the same facts as
    data: ``declarations``, each :class:`Declaration` accepted, in order,
    and ``error``, the :class:`ParseFailure` (``None`` without one)."""

    declarations: List[Declaration]
    error: Optional[ParseFailure]

    def __new__(cls, lines: List[bytes], stop: Union[Token, EndOfText, None],
                declarations: Optional[List[Declaration]] = None,
                error: Optional[ParseFailure] = None) -> "Parsed":
        parsed = super().__new__(cls, lines, stop)
        parsed.declarations = [] if declarations is None else declarations
        parsed.error = error
        return parsed

    # mypy gives a NamedTuple's _make two arguments that the runtime's has not.
    @classmethod
    def _make(cls, iterable: Iterable[Any]) -> "Parsed":  # type: ignore[override]
        # A pair's own would make one with neither of the facts as data.
        lines, stop = iterable
        return cls(lines, stop)

    def _replace(self, **changes: Any) -> "Parsed":
        # The pair changed, the facts as data kept.
        pair = super()._replace(**changes)
        return Parsed(pair.lines, pair.stop, self.declarations, self.error)


def _decoded(line: bytes, code_points: bool) -> str:
    """A line of the text as Python shows it: a str source's own (its lone
    surrogates again), a bytes source's with U+FFFD for what is no UTF-8."""
    return line.decode("utf-8", "surrogateescape" if code_points else "replace")


def _failure(found: "_native.SyntaxErrorFound", code_points: bool) -> ParseFailure:
    words, expected, token, start, end, offsets, line, _ = found
    return ParseFailure(words.decode("utf-8", "replace"), expected,
                        END_OF_TEXT if token is None else token, *start, *end, *offsets,
                        _decoded(line, code_points))


def parse(source: Source) -> Parsed:
    """Runs the declaration parser (``var`` NAME ``:`` SIZE ``;``) over the
    tokens of ``source``, as the embedding example ``parse_decls`` does."""
    with _text(source) as (data, code_points):
        lines, declarations, found = _native.parse(data, code_points=code_points)
    error = None if found is None else _failure(found, code_points)
    return Parsed(lines, None if error is None else error.found, declarations, error)


class ParseError(SyntaxError):
    """The parser's syntax error, with its place as Python's own syntax errors
    have it, so that tracebacks and editors show where it is: ``msg`` is
    the parser's words (``"Expected ':', but found 'z'"``), ``lineno`` and
    ``offset`` (from 1) where the token it stopped on begins,
    ``end_lineno`` and ``end_offset`` just past it (the text's end, twice,
    at :data:`END_OF_TEXT`), ``text`` that token's line, ``filename`` the
    name given; columns count characters of the lines' text, as Python's
    do, whatever the source (a bytes source's tokens count bytes), so that
    the caret stands under the token. ``token`` is the token it stopped on
    or :data:`END_OF_TEXT`, ``expected`` what it expected. It pickles, as
    a process pool sends it back."""

    # Always set, where a SyntaxError's may be None.
    lineno: int
    offset: int
    end_lineno: int
    end_offset: int
    text: str

    def __init__(self, msg: str, filename: Optional[str], start: Tuple[int, int],
                 end: Tuple[int, int], text: str, token: Union[Token, EndOfText],
                 expected: str) -> None:
        super().__init__(msg, (filename, start[0], start[1], text))
        # Set here, as SyntaxError takes them only from Python 3.10 on.
        self.end_lineno, self.end_offset = end
        self.token = token
        self.expected = expected

    def __reduce__(self) -> Tuple[type, Tuple[object, ...]]:
        return type(self), (self.msg, self.filename, (self.lineno, self.offset),
                            (self.end_lineno, self.end_offset), self.text, self.token,
                            self.expected)


def check(source: Source, filename: Optional[str] = None) -> None:
    """Runs the declaration parser over ``source`` as :func:`parse` does, and
    raises :class:`ParseError` where it stopped on a syntax error."""
    with _text(source) as (data, code_points):
        found = _native.syntax_error(data, code_points=code_points)
    if found is None:
        return
    error = _failure(found, code_points)
    line, end_line = found[6:]
    raise ParseError(error.message, filename,
                     (error.line, _column_in(line, error.column, code_points)),
                     (error.end_line, _column_in(end_line, error.end_column, code_points)),
                     error.line_text, error.found, error.expected)


def _column_in(line: bytes, column: int, code_points: bool) -> int:
    """A column (from 1) as characters of the line's text as Python shows
    it, where a bytes source's column counts bytes."""
    if code_points:
        return column
    return len(_decoded(line[:column - 1], False)) + 1
