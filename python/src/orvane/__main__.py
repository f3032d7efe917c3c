"""python -m orvane FILE: the report of orvanec for FILE, byte for byte."""
import argparse
import sys
from typing import List, Optional

from orvane import report


def _arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m orvane",
        description="Prints the token stream of the source file FILE as a table, as orvanec "
                    "does. With FILE -, reads standard input.")
    parser.add_argument("file", metavar="FILE")
    parser.add_argument("--positions", action="store_true",
                        help="begin each row with the token's LINE:COL in FILE")
    return parser.parse_args(argv)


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
        sys.stdout.buffer.write(report(source, positions=arguments.positions))
        sys.stdout.buffer.flush()
    except OSError as error:
        print("python -m orvane: cannot write the report: %s" % error.strerror, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
