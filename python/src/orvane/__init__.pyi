import enum
from typing import Iterator, List, NamedTuple, Optional, Tuple, Union

__version__: str

Source = Union[bytes, bytearray, memoryview, str]

class Kind(enum.IntFlag):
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

class Token(NamedTuple):
    kind: Kind
    text: bytes
    line: int
    column: int
    start: int
    end: int

class _EndOfText: ...

END_OF_TEXT: _EndOfText

class Parsed(NamedTuple):
    lines: List[bytes]
    stop: Union[Token, _EndOfText, None]

class ParseError(SyntaxError):
    end_lineno: int
    end_offset: int
    token: Union[Token, _EndOfText]
    expected: str
    def __init__(self, msg: str, filename: Optional[str], start: Tuple[int, int],
                 end: Tuple[int, int], text: str, token: Union[Token, _EndOfText],
                 expected: str) -> None: ...

def tokenize(source: Source) -> List[Token]: ...
def stream(source: Source) -> Iterator[Token]: ...
def report(source: Source, positions: bool = ...) -> bytes: ...
def steps(source: Source, through: Optional[str] = ...) -> List[Tuple[str, List[Token]]]: ...
def parse(source: Source) -> Parsed: ...
def check(source: Source, filename: Optional[str] = ...) -> None: ...
