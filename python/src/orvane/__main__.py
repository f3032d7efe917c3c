"""python -m orvane FILE: the report of orvanec for FILE, byte for byte; or,
with --json, one JSON object a token."""
import argparse
import json
import sys
from typing import BinaryIO, List, Optional

from orvane import Source, report, stream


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


def _json_lines(source: Source, out: BinaryIO) -> None:
    for t in stream(source):
        out.write(json.dumps({
            "kind": t.kind.name, "text": t.text.decode("utf-8", "surrogateescape"),
            "line": t.line, "column": t.column, "end_line": t.end_line,
            "end_column": t.end_column}).encode("ascii") + b"\n")


def _read(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as file:
        return file.read()


def main(argv: Optional[List[str]] = None) -> int:
    """Writes the report and gives the exit status: 0 when it was written
    whole, 1 when FILE cannot be read or the report cannot be written."""
    arguments = _arguments(argv)
    try:
        source = _read(arguments.file)
    except OSError as error:
        print("python -m orvane: cannot read %r: %s" % (arguments.file, error.strerror),
              file=sys.stderr)
        return 1
    try:
        if arguments.json:
            _json_lines(source, sys.stdout.buffer)
        else:
            sys.stdout.buffer.write(report(source, positions=arguments.positions))
        sys.stdout.buffer.flush()
    except OSError as error:
        print("python -m orvane: cannot write the report: %s" % error.strerror, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
