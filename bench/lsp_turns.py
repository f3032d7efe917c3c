#!/usr/bin/env python3
"""orvanec-lsp's time for one didChange of many changes, from its first byte
sent to the diagnostics of its version, on a document of SIZE bytes of
declarations: the changes alternate between two places of the text (a
one-byte insertion near its top, then one near its bottom, each pair a line
further in), go down it (one a line) or are one whole new text; a single
change gives the time of the rest (the analysis that follows). Medians of
ORVANE_TURNS_ROUNDS rounds (3), on the clock and of the server's processor time.
Usage: lsp_turns.py ORVANEC_LSP [SIZE...] (default 1 MB and 10 MB; changes
as ORVANE_TURNS, default 1000,10000,100000; ORVANE_TURNS_TIMEOUT seconds a
run, 600)"""
import os
import statistics
import sys
import threading
import time

# Read before the test module takes its own argument.
SERVER, SIZES = sys.argv[1], [int(s) for s in sys.argv[2:]] or [1_000_000, 10_000_000]
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import lsp_test  # noqa: E402
from lsp_test import Client, URI, insertion  # noqa: E402

lsp_test.SERVER = SERVER
COUNTS = [int(n) for n in os.environ.get("ORVANE_TURNS", "1000,10000,100000").split(",")]
TIMEOUT = float(os.environ.get("ORVANE_TURNS_TIMEOUT", 600))
ROUNDS = int(os.environ.get("ORVANE_TURNS_ROUNDS", 3))
LINE = "var count%07d : %07d;\n"  # 28 bytes


def document(size):
    lines = size // len(LINE % (0, 0))
    return "".join(LINE % (n, n) for n in range(lines)), lines


def alternating(count, lines):
    return [insertion(k // 2 % lines if k % 2 == 0 else lines - 1 - k // 2 % lines, 0, "y")
            for k in range(count)]


def down(count, lines):
    """One a line or, with more changes than lines, each after the last."""
    changes, last, column = [], -1, 0
    for k in range(count):
        line = k * lines // count
        column = column + 2 if line == last else 4
        last = line
        changes.append(insertion(line, column, "y"))
    return changes


def cpu_seconds(pid):
    """The time the process has run on a processor (less swayed than the
    time on the clock by other work on the machine)."""
    with open("/proc/%d/schedstat" % pid) as stat:
        return int(stat.read().split()[0]) / 1e9


def timed(text, changes):
    """Seconds from the didChange to its diagnostics, and the server's
    processor time in them, or None past TIMEOUT."""
    client = Client(options=("--max-message=268435456", "--max-document=268435456"))
    client.open(text)
    done = threading.Event()
    start, ran = time.perf_counter(), cpu_seconds(client.process.pid)
    timer = threading.Timer(TIMEOUT, lambda: done.is_set() or client.process.kill())
    timer.start()
    try:
        client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2},
                                                 "contentChanges": changes})
        while client.diagnostics()["version"] != 2:
            pass
        seconds = time.perf_counter() - start, cpu_seconds(client.process.pid) - ran
        done.set()
    except (EOFError, BrokenPipeError):
        return None
    finally:
        timer.cancel()
    client.close()
    return seconds


def median(text, changes):
    """The medians of ROUNDS runs, or None when one runs past TIMEOUT."""
    times = []
    for _ in range(ROUNDS):
        seconds = timed(text, changes)
        if seconds is None:
            return None
        times.append(seconds)
    return [statistics.median(column) for column in zip(*times)]


def shown(seconds):
    if seconds is None:
        return "> %g s" % TIMEOUT
    return "%8.3f s (%.3f s of the server's processor time)" % tuple(seconds)


def main():
    for size in SIZES:
        text, lines = document(size)
        print("%d bytes, %d lines:" % (len(text), lines))
        print("  one change:          %s" % shown(median(text, alternating(1, lines))))
        print("  one whole new text:  %s" % shown(median(text, [{"text": text[:-1] + "\n"}])))
        for count in COUNTS:
            for name, changes in (("alternating", alternating), ("down", down)):
                print("  %7d %-11s  %s" % (count, name, shown(median(text, changes(count, lines)))),
                      flush=True)

if __name__ == "__main__":
    main()
