#!/usr/bin/env python3
"""Whole-program comparison, every program writing to /dev/null.

orvanec on mimalloc (as shipped), orvanec on the platform allocator and the
two peers a user would write instead, the re2c scanner in bench/re2c and the
flex scanner in bench/flex (their reports checked equal first), run in turn
on the corpora (realistic and real C at 10 MB, real C at 100 MB): time, MB/s and the median of the per-run ratios
to each peer; instructions per input byte counted by callgrind; peak resident
memory and what it holds beside the text, with and without --positions; the stream with a consumer that keeps nothing;
time(2n)/time(n) for every input family, in time and in
instructions. With an SVG path, the results are also drawn: throughput per
corpus, and time against input size for every family on log-log axes.

Run bench/run first (it builds the programs and the corpus), or pass the
paths: compare.py ORVANEC ORVANEC_PLATFORM_MALLOC FLEXSCAN RE2CSCAN CORPUS_DIR [SVG [COUNT_TOKENS]].
With ORVANE_BENCH_BEFORE set to the path of an earlier build of orvanec, that
build takes its turn beside the others ("before"), so that a change is
measured before and after in the same run.
"""
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_corpus import FAMILY_SIZES  # noqa: E402

CORPORA = [("realistic", 11), ("c", 11), ("c100", 9)]  # name, runs of each program
CALLGRIND_SLICE = 1 << 20  # bytes of each corpus that callgrind counts


def run_time(program, path):
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        subprocess.run([program, path], stdout=sink, check=True)
        return time.perf_counter() - start


# Growth is read from the fastest of several runs: on a shared machine the
# fastest run is the one least disturbed by others.
def best_time(program, path, runs):
    return min(run_time(program, path) for _ in range(runs))


def instructions(program, path):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name, program,
                        path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in open(out.name):
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no instruction count for " + path)


def peak_rss_bytes(program, path, options=()):
    with open(os.devnull, "wb") as sink:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", program, *options, path], stdout=sink,
                                stderr=subprocess.PIPE, check=True, text=True)
    return int(result.stderr.strip().splitlines()[-1]) * 1024


def token_count(program, path):
    out = subprocess.run([program, path], stdout=subprocess.PIPE, check=True).stdout
    return out.count(b"\n[0x")


def report_digest(program, path):
    digest = hashlib.sha256()
    with subprocess.Popen([program, path], stdout=subprocess.PIPE) as child:
        for block in iter(lambda: child.stdout.read(1 << 20), b""):
            digest.update(block)
    if child.returncode != 0:
        raise RuntimeError("%s failed on %s" % (program, path))
    return digest.hexdigest()


def check_peers_agree(peers, path):
    """The peers must print the same report, or the comparison compares
    unlike work: a mismatch is an error of the benchmark."""
    digests = {label: report_digest(program, path) for label, program in peers}
    if len(set(digests.values())) != 1:
        raise RuntimeError("the peers' reports differ on %s: %s" % (path, digests))


def ratio_columns(programs, peers):
    return [(label, peer) for label, _ in programs if label not in dict(peers) for peer, _ in peers]


def speed(programs, peers, corpus):
    """Median time of each program and median of its per-round ratio to each
    peer, the programs taking turns round after round."""
    ratio_pairs = ratio_columns(programs, peers)
    print("| corpus | MB | tokens | " + " | ".join("%s s | %s MB/s" % (n, n) for n, _ in programs)
          + " | " + " | ".join("%s/%s" % pair for pair in ratio_pairs) + " |")
    print("|---" * (3 + 2 * len(programs) + len(ratio_pairs)) + "|")
    results = {}
    for name, runs in CORPORA:
        path = os.path.join(corpus, name + ".src")
        if not os.path.exists(path):
            continue
        check_peers_agree(peers, path)
        mb = os.path.getsize(path) / 1e6
        times = {label: [] for label, _ in programs}
        # Each round starts one program further on: the run after a long
        # one (flex on 100 MB) is slower, whatever runs there.
        for round in range(runs):
            start = round % len(programs)
            for label, program in programs[start:] + programs[:start]:
                times[label].append(run_time(program, path))
        medians = {label: statistics.median(t) for label, t in times.items()}
        ratios = {(label, peer): statistics.median(a / b for a, b in zip(times[label], times[peer]))
                  for label, peer in ratio_pairs}
        tokens = token_count(programs[0][1], path)
        results[name] = {"mb": mb, "medians": medians, "ratios": ratios, "tokens": tokens,
                         "times": times}
        print("| %s | %.1f | %d | " % (name, mb, tokens)
              + " | ".join("%.3f | %.1f" % (medians[l], mb / medians[l]) for l, _ in programs)
              + " | " + " | ".join("%.2f" % ratios[pair] for pair in ratio_pairs) + " |")
    if "before" in dict(programs):
        print()
        print("orvanec+mimalloc/before, median of the per-round ratios: "
              + ", ".join("%s %.2f" % (name, statistics.median(
                  a / b for a, b in zip(r["times"]["orvanec+mimalloc"], r["times"]["before"])))
                  for name, r in results.items()))
    return results


def instructions_per_byte(programs, peers, corpus):
    print("Instructions per input byte (callgrind, first %d KiB of each corpus):"
          % (CALLGRIND_SLICE >> 10))
    ratio_pairs = ratio_columns(programs, peers)
    print("| corpus | " + " | ".join(n for n, _ in programs) + " | "
          + " | ".join("%s/%s" % pair for pair in ratio_pairs) + " |")
    print("|---" * (1 + len(programs) + len(ratio_pairs)) + "|")
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("realistic", "c"):
            with open(os.path.join(corpus, name + ".src"), "rb") as f:
                data = f.read(CALLGRIND_SLICE)
            path = os.path.join(scratch, name + ".src")
            with open(path, "wb") as f:
                f.write(data)
            per_byte = {label: instructions(program, path) / len(data) for label, program in programs}
            print("| %s | " % name + " | ".join("%.1f" % per_byte[l] for l, _ in programs) + " | "
                  + " | ".join("%.2f" % (per_byte[l] / per_byte[p]) for l, p in ratio_pairs) + " |")


def memory(programs, corpus, results):
    print("| corpus | tokens | " + " | ".join("%s peak RSS MB | %s peak minus the text MB" % (n, n)
                                                for n, _ in programs)
          + " | --positions peak RSS MB |")
    print("|---" * (3 + 2 * len(programs)) + "|")
    for name, _ in CORPORA:
        if name not in results:
            continue
        path = os.path.join(corpus, name + ".src")
        tokens = results[name]["tokens"]
        cells = []
        for _, program in programs:
            rss = peak_rss_bytes(program, path)
            cells.append("%.1f | %.1f" % (rss / 1e6, (rss - os.path.getsize(path)) / 1e6))
        positions = peak_rss_bytes(programs[0][1], path, ["--positions"])
        print("| %s | %d | %s | %.1f |" % (name, tokens, " | ".join(cells), positions / 1e6))


def stream(count_tokens, corpus, results):
    """The stream with a consumer that keeps nothing (the count_tokens
    example): time and peak memory beside the size of the text."""
    print("| corpus | MB | stream s | MB/s | peak RSS MB | peak minus text MB |")
    print("|---|---|---|---|---|---|")
    for name, runs in CORPORA:
        if name not in results:
            continue
        path = os.path.join(corpus, name + ".src")
        seconds = statistics.median(run_time(count_tokens, path) for _ in range(runs))
        rss = peak_rss_bytes(count_tokens, path)
        mb = results[name]["mb"]
        print("| %s | %.1f | %.3f | %.1f | %.1f | %.1f |"
              % (name, mb, seconds, mb / seconds, rss / 1e6, rss / 1e6 - mb))


def growth(orvanec, corpus):
    families = sorted(f[len("family-"):-len("-n.src")] for f in os.listdir(corpus)
                      if f.startswith("family-") and f.endswith("-n.src"))
    print("| family | " + " | ".join("time(%s) s" % label for label, _ in FAMILY_SIZES)
          + " | time(2n)/time(n) |")
    print("|---" * (2 + len(FAMILY_SIZES)) + "|")
    curves = {}
    for family in families:
        points = []
        for label, factor in FAMILY_SIZES:
            path = os.path.join(corpus, "family-%s-%s.src" % (family, label))
            points.append((os.path.getsize(path), best_time(orvanec, path, 5)))
        curves[family] = points
        by_label = dict(zip((label for label, _ in FAMILY_SIZES), points))
        print("| %s | %s | %.2f |" % (family, " | ".join("%.3f" % t for _, t in points),
                                      by_label["2n"][1] / by_label["n"][1]))

    print()
    print("Instructions (callgrind, repeatable on a shared machine) at n = 256 KiB:")
    print("| family | instructions(n) | instructions(2n) | ratio |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory() as small_corpus:
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "gen_corpus.py"),
                        "--size", "1", "--no-large", "--family-size", str(256 << 10),
                        "--out", small_corpus], check=True)
        for family in families:
            counts = [instructions(orvanec, os.path.join(small_corpus, "family-%s-%s.src"
                                                         % (family, size)))
                      for size in ("n", "2n")]
            print("| %s | %d | %d | %.2f |" % (family, counts[0], counts[1], counts[1] / counts[0]))
    return curves


def draw(svg, programs, results, curves):
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker
    matplotlib.rcParams["svg.hashsalt"] = "orvanec"  # the same drawing gives the same file

    fig, (bars, lines) = plt.subplots(1, 2, figsize=(13, 5.5))
    names = list(results)
    width = 0.8 / len(programs)
    for i, (label, _) in enumerate(programs):
        rates = [results[n]["mb"] / results[n]["medians"][label] for n in names]
        bars.bar([x + i * width for x in range(len(names))], rates, width, label=label)
    bars.set_xticks([x + width * (len(programs) - 1) / 2 for x in range(len(names))])
    bars.set_xticklabels(["%s\n%.0f MB" % (n, results[n]["mb"]) for n in names])
    bars.set_ylabel("MB/s (median, higher is faster)")
    bars.set_title("Throughput, report to /dev/null")
    bars.legend()

    # More families than colours: past ten, the colours come again with
    # another marker, so that no two curves look alike.
    palette = plt.get_cmap("tab10")
    for i, (family, points) in enumerate(sorted(curves.items())):
        lines.loglog([size / 1e6 for size, _ in points], [t for _, t in points],
                     marker="os^"[i // palette.N % 3], color=palette(i % palette.N), label=family)
    lo = min(size for points in curves.values() for size, _ in points) / 1e6
    hi = max(size for points in curves.values() for size, _ in points) / 1e6
    top = max(t for points in curves.values() for _, t in points)
    lines.loglog([lo, hi], [top * lo / hi, top], "k--", linewidth=1, label="slope 1 (linear)")
    sizes = sorted({size / 1e6 for points in curves.values() for size, _ in points})
    lines.set_xticks(sizes, ["%.3g" % size for size in sizes])
    lines.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    lines.set_xlabel("input MB")
    lines.set_ylabel("seconds (fastest of 5)")
    lines.set_title("orvanec: time against input size per family")
    lines.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(svg, metadata={"Date": None})
    print()
    print("drawn: " + svg)


def main():
    orvanec, orvanec_platform, flexscan, re2cscan, corpus = sys.argv[1:6]
    svg = sys.argv[6] if len(sys.argv) > 6 else None
    count_tokens = sys.argv[7] if len(sys.argv) > 7 else None
    programs = [("orvanec+mimalloc", orvanec), ("orvanec+platform", orvanec_platform)]
    if os.environ.get("ORVANE_BENCH_BEFORE"):
        programs.append(("before", os.environ["ORVANE_BENCH_BEFORE"]))
    peers = [("re2c", re2cscan), ("flex", flexscan)]
    programs += peers
    results = speed(programs, peers, corpus)
    print()
    instructions_per_byte(programs, peers, corpus)
    print()
    memory(programs[:-len(peers)], corpus, results)
    print()
    if count_tokens:
        stream(count_tokens, corpus, results)
        print()
    curves = growth(orvanec, corpus)
    if svg:
        draw(svg, programs, results, curves)


if __name__ == "__main__":
    main()
