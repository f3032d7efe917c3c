from typing import Any, Iterator, List, Optional, Tuple

from _typeshed import ReadableBuffer

from ._types import Declaration, NamedIntEnum, Token

VERSION: str
STEPS_LIMIT: int
BATCH: int

class Kind(NamedIntEnum):
    NONE = 0x001
    RAW = 0x002
    STRING = 0x004
    LITERAL = 0x008
    OPERATOR = 0x010
    PREPROCESS = 0x020
    COMMENT = 0x040
    KEYWORD = 0x080
    IDENTIFIER = 0x100
    NUMBER = 0x200

# The parser's syntax error: its words, what it expected, the token it
# stopped on (None at the end), where that begins and ends as (line,
# column) and as (start, end) offsets, and the texts of the lines it
# begins and ends on.
SyntaxErrorFound = Tuple[bytes, str, Optional[Token], Tuple[int, int], Tuple[int, int],
                         Tuple[int, int], bytes, bytes]

def tokenize(source: ReadableBuffer, code_points: bool = ..., comments: bool = ...) -> List[Token]: ...
def pieces(source: ReadableBuffer,
           code_points: bool = ...) -> Tuple[int, bytes, bytes, bytes, bytes, bytes]: ...
def triples(starts: bytes, ids: bytes, types: List[Any], values: List[str], start: int,
            stop: int) -> List[Tuple[int, Any, str]]: ...
def steps(source: ReadableBuffer, through: Optional[str] = ...,
          code_points: bool = ...) -> List[Tuple[str, List[Token]]]: ...
def report(source: ReadableBuffer, positions: bool) -> bytes: ...
def parse(source: ReadableBuffer, code_points: bool = ...
          ) -> Tuple[List[bytes], List[Declaration], Optional[SyntaxErrorFound]]: ...
def wait_for_works() -> None: ...
def stop_calls_at_exit() -> None: ...
def syntax_error(source: ReadableBuffer, code_points: bool = ...) -> Optional[SyntaxErrorFound]: ...

class Tokens:
    def __init__(self, source: ReadableBuffer, code_points: bool = ...,
                 comments: bool = ...) -> None: ...
    def count(self) -> int: ...
    def made(self) -> Tuple[bytes, bool, bool]: ...
    def range(self, start: int, stop: int) -> List[Token]: ...

class Stream:
    def __init__(self, source: ReadableBuffer, code_points: bool = ...,
                 comments: bool = ...) -> None: ...
    def batch(self) -> List[Token]: ...
