"""python -m orvane FILE: the report of orvanec for FILE, byte for byte; or,
with --json, one JSON object a token."""
import argparse
import errno
import json
import os
import sys
from typing import BinaryIO, List, Optional

from orvane import Source, _read_file, report, stream


def _arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m orvane",
        description="Prints the token stream of the source file FILE as a table, as orvanec "
                    "does. With FILE -, reads standard input.")
    parser.add_argument("file", metavar="FILE")
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument("--positions", action="store_true",
                       help="begin each row with the token's LINE:COL in FILE")
    shown.add_argument("--json", action="store_true",
                       help="print one JSON object a line for each token instead: its kind, "
                            "text, line, column, end_line and end_column (columns in bytes, "
                            "from 1; a text that is no UTF-8 has its bytes as lone surrogates, "
                            "as Python's surrogateescape gives them)")
    return parser.parse_args(argv)


def _write(out: BinaryIO, data: bytes) -> None:
    """Writes all of `data`: a buffered write to a pipe whose reader has
    gone may take a part of it and say so, rather than fail."""
    with memoryview(data) as left:
        while left:
            written = out.write(left)
            if not written:
                raise OSError(errno.EPIPE, os.strerror(errno.EPIPE))
            left = left[written:]


def _json_lines(source: Source, out: BinaryIO) -> None:
    for t in stream(source):
        _write(out, json.dumps({
            "kind": t.kind.name, "text": t.text.decode("utf-8", "surrogateescape"),
            "line": t.line, "column": t.column, "end_line": t.end_line,
            "end_column": t.end_column}).encode("ascii") + b"\n")


def _read(path: str) -> bytearray:
    """FILE's text, read up to its first zero byte, as the program reads it:
    an endless file (/dev/zero) ends there."""
    if path == "-":
        if sys.stdin is None:
            raise OSError(errno.EBADF, "standard input is closed")
        return _read_file(sys.stdin.buffer)[0]
    with open(path, "rb") as file:
        return _read_file(file)[0]


def main(argv: Optional[List[str]] = None) -> int:
    """Writes the report and gives the exit status: 0 when it was written
    whole, 1 when FILE cannot be read or the report cannot be written, 130
    after Ctrl-C, as a shell gives for a program SIGINT ended."""
    arguments = _arguments(argv)
    try:
        return _report(arguments)
    except KeyboardInterrupt:
        return 130


def _report(arguments: argparse.Namespace) -> int:
    try:
        source = _read(arguments.file)
    except OSError as error:
        print("python -m orvane: cannot read %r: %s" % (arguments.file, error.strerror),
              file=sys.stderr)
        return 1
    if sys.stdout is None:
        print("python -m orvane: cannot write the report: standard output is closed",
              file=sys.stderr)
        return 1
    out = sys.stdout.buffer
    try:
        if arguments.json:
            _json_lines(source, out)
        else:
            _write(out, report(source, positions=arguments.positions))
        out.flush()
    except OSError as error:
        print("python -m orvane: cannot write the report: %s" % error.strerror, file=sys.stderr)
        # What is left in the buffer cannot be written either: the flush at
        # the interpreter's exit must not try again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
