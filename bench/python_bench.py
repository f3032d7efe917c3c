#!/usr/bin/env python3
"""orvane from Python against its targets. Run with the environment of
scripts/python-env:
    build-python/venv/bin/python bench/python_bench.py \\
        bench/corpus/c.src bench/corpus/realistic.src bench/corpus/c100.src

1. On the first MiB of real C and of the language: orvane.tokenize and
   OrvaneLexer.get_tokens_unprocessed beside Pygments' own C lexer, taking
   turns, fastest of several rounds (targets: 25 and 12 times the C lexer).
2. Four threads each on its own 4 MiB of real C against one thread doing
   the four in turn, for tokenize, tokens (made, and every kind read),
   stream, report and parse (target: 2.5 times one thread).
3. In children of their own, over the large file: tokenize and tokens
   (peak memory, target within 4 times the text; tokens also with every
   kind read) and stream keeping nothing (per-token time at most 3 times
   tokenize's; peak within twice the text + 16 MB).
"""
import subprocess
import sys
import threading
import time

import orvane
from orvane.pygments_lexer import OrvaneLexer
from pygments.lexers import CLexer

SLICE = 1 << 20
ROUNDS = 7
THREADS = 4
THREAD_SLICE = 4 << 20


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def against_pygments(corpus):
    data = open(corpus, "rb").read(SLICE)
    text = data.decode("utf-8", "replace")
    runs = {
        "`orvane.tokenize`": lambda: orvane.tokenize(data),
        "`OrvaneLexer.get_tokens_unprocessed`":
            lambda: list(OrvaneLexer().get_tokens_unprocessed(text)),
        "Pygments' `CLexer.get_tokens_unprocessed`":
            lambda: list(CLexer().get_tokens_unprocessed(text)),
    }
    best = {name: float("inf") for name in runs}
    for _ in range(ROUNDS):
        for name, call in runs.items():
            best[name] = min(best[name], seconds(call))
    pygments_time = best["Pygments' `CLexer.get_tokens_unprocessed`"]
    print("| on 1 MiB of %s | seconds | MiB/s | times Pygments' C lexer |" % corpus)
    print("|---|---|---|---|")
    for name, t in best.items():
        print("| %s | %.4f | %.1f | %.1f |" % (name, t, SLICE / (1 << 20) / t, pygments_time / t))
    print()


def in_threads(corpus):
    # The corpus repeated to length: four inputs of the same size, so that
    # the threads can run at up to four times one (a corpus of 10 MiB cut in
    # four of 4 MiB gave 4, 4, 2 and 0 MiB, and at most 2.5 times).
    data = open(corpus, "rb").read(THREADS * THREAD_SLICE)
    big = data * (THREADS * THREAD_SLICE // len(data) + 1)
    inputs = [big[i * THREAD_SLICE:(i + 1) * THREAD_SLICE] for i in range(THREADS)]

    def one_thread(call):
        for text in inputs:
            call(text)

    def threads(call):
        running = [threading.Thread(target=call, args=(text,)) for text in inputs]
        for thread in running:
            thread.start()
        for thread in running:
            thread.join()

    calls = {
        "`tokenize`": orvane.tokenize,
        "`tokens`": orvane.tokens,
        "`tokens`, every kind read": lambda text: sum(1 for t in orvane.tokens(text) if t.kind),
        "`stream`": lambda text: sum(1 for _ in orvane.stream(text)),
        "`report`": orvane.report,
        "`parse`": orvane.parse,
    }
    print("| %d inputs of %d MiB of real C | one thread, s | %d threads, s | speed-up |"
          % (THREADS, THREAD_SLICE >> 20, THREADS))
    print("|---|---|---|---|")
    for name, call in calls.items():
        alone = min(seconds(lambda: one_thread(call)) for _ in range(3))
        together = min(seconds(lambda: threads(call)) for _ in range(3))
        print("| %s | %.3f | %.3f | %.2f |" % (name, alone, together, alone / together))
    print()


# The child's peak is its own VmHWM: ru_maxrss keeps, across exec, the
# resident size of the process forked, here the bench with its threads' tokens.
CHILD = """
import orvane, sys, time
data = open(sys.argv[1], "rb").read()
start = time.perf_counter()
if sys.argv[2] == "tokenize":
    count = len(orvane.tokenize(data))
elif sys.argv[2] == "tokens":
    count = len(orvane.tokens(data))
elif sys.argv[2] == "tokens, every kind read":
    count = sum(1 for t in orvane.tokens(data) if t.kind)
else:
    count = sum(1 for _ in orvane.stream(data))
took = time.perf_counter() - start
status = open("/proc/self/status").read()
peak = int(status.split("VmHWM:")[1].split()[0]) * 1024
print(count, len(data), took, peak)
"""


def over_large(large):
    found = {}
    for call in ("tokenize", "tokens", "tokens, every kind read", "stream"):
        out = subprocess.run([sys.executable, "-c", CHILD, large, call], stdout=subprocess.PIPE,
                             text=True, check=True).stdout.split()
        found[call] = (int(out[0]), int(out[1]), float(out[2]), int(out[3]))
    print("| over %s | tokens | seconds | ns a token | peak, MB | peak / text |" % large)
    print("|---|---|---|---|---|---|")
    for call, (count, size, took, peak) in found.items():
        print("| `%s` | %d | %.2f | %.0f | %.1f | %.2f |"
              % (call, count, took, took / count * 1e9, peak / 1e6, peak / size))
    (count, size, tokenize_took, _), (_, _, stream_took, stream_peak) = \
        found["tokenize"], found["stream"]
    print()
    print("stream's time a token: %.2f times tokenize's; stream's peak minus twice the text: "
          "%.1f MB" % (stream_took / tokenize_took, (stream_peak - 2 * size) / 1e6))


def main():
    c_corpus, language_corpus, large = sys.argv[1:4]
    for corpus in (c_corpus, language_corpus):
        against_pygments(corpus)
    in_threads(c_corpus)
    over_large(large)


if __name__ == "__main__":
    main()
