"""The types the compiled part makes its values of: defined here, in
Python, so that they are what their annotations say they are; and how it
frees what an interrupted call made."""
import enum
import threading
import time
from typing import TYPE_CHECKING, List, NamedTuple

if TYPE_CHECKING:
    from ._native import Kind


class NamedIntEnum(enum.IntEnum):
    """An IntEnum shown by its name, as a report column shows a kind:
    ``str(Kind.KEYWORD)`` and ``f"{Kind.KEYWORD:>8}"`` give the name, where
    IntEnum gives the number."""

    def __str__(self) -> str:
        return self.name

    def __format__(self, pattern: str) -> str:
        return format(self.name, pattern)


class Token(NamedTuple):
    """One token of the front end. ``kind`` is a :class:`Kind`, ``text`` its
    text as the front end stores it (bytes, trigraphs replaced, a merge's
    pieces joined); ``line`` and ``column`` (from 1) are where its first
    byte or character stands, as ``orvanec --positions`` prints them for a
    bytes source, and ``end_line`` and ``end_column`` where the first one
    past it stands; ``start`` and ``end`` index the source so that
    ``source[start:end]`` is the token as written. Columns and indices count
    bytes of a bytes source and characters of a ``str``. A token merged
    from pieces that stood apart spans from its first piece to its last."""

    kind: "Kind"
    text: bytes
    line: int
    column: int
    start: int
    end: int
    end_line: int
    end_column: int


Token.__module__ = "orvane"


class EndOfText(enum.Enum):
    """The type of :data:`orvane.END_OF_TEXT`, its one value: an ``is`` test
    against it narrows a type as a test against ``None`` does."""

    END_OF_TEXT = "END_OF_TEXT"

    def __repr__(self) -> str:
        return "orvane.END_OF_TEXT"

    def __str__(self) -> str:
        return repr(self)


EndOfText.__module__ = "orvane"


class Declaration(NamedTuple):
    """A declaration the parser accepted: its ``name`` and ``size`` tokens,
    and ``start`` and ``end``, such that ``source[start:end]`` is the whole
    declaration as written, from its ``var`` to its ``;`` (to its size when
    the ``;`` is missing, and the parser stopped there)."""

    name: Token
    size: Token
    start: int
    end: int


Declaration.__module__ = "orvane"


# Objects freed at once: some tenths of a millisecond, after which the
# thread freeing them lets any other thread run first.
_FREED = 4096


def discard(made: List[object]) -> None:
    """Frees the objects of `made`, which a call interrupted by Ctrl-C
    leaves, on a thread of its own, a few thousand at a time, so that the
    KeyboardInterrupt comes at once rather than after millions are freed."""
    def free() -> None:
        while made:
            del made[-_FREED:]
            time.sleep(0)
    threading.Thread(target=free, name="orvane: freeing an interrupted call's objects",
                     daemon=True).start()
