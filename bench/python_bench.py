#!/usr/bin/env python3
"""orvane from Python beside Pygments' own C lexer, on the same 1 MiB of
real C: orvane.tokenize, OrvaneLexer.get_tokens_unprocessed and CLexer's,
taking turns, fastest of several rounds; then orvane.stream over a large
file keeping nothing, in a child of its own: its peak memory beside the
text. Run with the environment of scripts/python-env:
    build-python/venv/bin/python bench/python_bench.py bench/corpus/c.src bench/corpus/c100.src
"""
import resource
import subprocess
import sys
import time

import orvane
from orvane.pygments_lexer import OrvaneLexer
from pygments.lexers import CLexer

SLICE = 1 << 20
ROUNDS = 7


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    corpus, large = sys.argv[1], sys.argv[2]
    data = open(corpus, "rb").read(SLICE)
    text = data.decode("utf-8", "replace")
    runs = {
        "orvane.tokenize": lambda: orvane.tokenize(data),
        "OrvaneLexer.get_tokens_unprocessed": lambda: list(OrvaneLexer().get_tokens_unprocessed(text)),
        "Pygments CLexer.get_tokens_unprocessed": lambda: list(CLexer().get_tokens_unprocessed(text)),
    }
    best = {name: float("inf") for name in runs}
    for _ in range(ROUNDS):
        for name, call in runs.items():
            best[name] = min(best[name], seconds(call))
    mib = len(data) / (1 << 20)
    pygments_time = best["Pygments CLexer.get_tokens_unprocessed"]
    print("| on %.0f MiB of real C | seconds | MiB/s | times Pygments' C lexer |" % mib)
    print("|---|---|---|---|")
    for name, t in best.items():
        print("| %s | %.4f | %.1f | %.1f |" % (name, t, mib / t, pygments_time / t))
    print("(tokens: orvane %d, Pygments' C lexer %d)" % (len(orvane.tokenize(data)),
                                                       len(runs["Pygments CLexer.get_tokens_unprocessed"]())))

    child = ("import orvane, resource, sys\n"
             "data = open(sys.argv[1], 'rb').read()\n"
             "count = sum(1 for _ in orvane.stream(data))\n"
             "print(count, len(data), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n")
    count, size, peak_kib = map(int, subprocess.run([sys.executable, "-c", child, large],
                                                    stdout=subprocess.PIPE, text=True,
                                                    check=True).stdout.split())
    peak = peak_kib * 1024
    print()
    print("orvane.stream over %s keeping nothing: %d tokens, text %.1f MB, peak %.1f MB, "
          "peak minus twice the text %.1f MB" % (large, count, size / 1e6, peak / 1e6,
                                                  (peak - 2 * size) / 1e6))


if __name__ == "__main__":
    main()
