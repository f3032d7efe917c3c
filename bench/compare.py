#!/usr/bin/env python3
"""Whole-program comparison: orvanec against the flex scanner in bench/flex,
both writing to /dev/null, on the two 10 MB corpora (median of several runs,
as a ratio measured in the same run); time(2n)/time(n) for every input family;
and peak resident memory per token.

Run bench/run first (it builds both programs and the corpus), or pass the
paths: compare.py ORVANEC FLEXSCAN CORPUS_DIR.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_times(program, path, runs):
    times = []
    for _ in range(runs):
        with open(os.devnull, "wb") as sink:
            start = time.perf_counter()
            subprocess.run([program, path], stdout=sink, check=True)
            times.append(time.perf_counter() - start)
    return times


# Growth is read from the fastest of several runs: on a shared machine the
# fastest run is the one least disturbed by others.
def best_time(program, path, runs):
    return min(run_times(program, path, runs))


def instructions(program, path):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name, program,
                        path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in open(out.name):
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no instruction count for " + path)


def peak_rss_kb(program, path):
    with open(os.devnull, "wb") as sink:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", program, path], stdout=sink,
                                stderr=subprocess.PIPE, check=True, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def token_count(program, path):
    out = subprocess.run([program, path], stdout=subprocess.PIPE, check=True).stdout
    return out.count(b"\n[0x")


def main():
    orvanec, flexscan, corpus = sys.argv[1:4]
    runs = int(os.environ.get("RUNS", "7"))
    print("| corpus | MB | orvanec s | orvanec MB/s | flex s | flex MB/s | orvanec/flex time |")
    print("|---|---|---|---|---|---|---|")
    for name in ("realistic", "c"):
        path = os.path.join(corpus, name + ".src")
        mb = os.path.getsize(path) / 1e6
        # Alternate the two programs, so that a disturbance hits both alike.
        ours, theirs = [], []
        for _ in range(runs):
            ours += run_times(orvanec, path, 1)
            theirs += run_times(flexscan, path, 1)
        ours, theirs = statistics.median(ours), statistics.median(theirs)
        print("| %s | %.1f | %.3f | %.1f | %.3f | %.1f | %.2f |"
              % (name, mb, ours, mb / ours, theirs, mb / theirs, ours / theirs))

    print()
    print("| family | time(n) s | time(2n) s | time(2n)/time(n) |")
    print("|---|---|---|---|")
    families = sorted(f[len("family-"):-len("-n.src")] for f in os.listdir(corpus)
                      if f.startswith("family-") and f.endswith("-n.src"))
    for family in families:
        small = best_time(orvanec, os.path.join(corpus, "family-%s-n.src" % family), 5)
        large = best_time(orvanec, os.path.join(corpus, "family-%s-2n.src" % family), 5)
        print("| %s | %.3f | %.3f | %.2f |" % (family, small, large, large / small))

    print()
    print("Instructions (callgrind, repeatable on a shared machine) at n = 256 KiB:")
    print("| family | instructions(n) | instructions(2n) | ratio |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory() as small_corpus:
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "gen_corpus.py"),
                        "--size", "1", "--family-size", str(256 << 10), "--out", small_corpus],
                       check=True)
        for family in families:
            counts = [instructions(orvanec, os.path.join(small_corpus, "family-%s-%s.src" % (family, size)))
                      for size in ("n", "2n")]
            print("| %s | %d | %d | %.2f |" % (family, counts[0], counts[1], counts[1] / counts[0]))

    print()
    print("| corpus | tokens | peak RSS MB | bytes per token |")
    print("|---|---|---|---|")
    for name in ("realistic", "c"):
        path = os.path.join(corpus, name + ".src")
        tokens = token_count(orvanec, path)
        rss = peak_rss_kb(orvanec, path) * 1024
        print("| %s | %d | %.1f | %.1f |" % (name, tokens, rss / 1e6, rss / tokens))


if __name__ == "__main__":
    main()
