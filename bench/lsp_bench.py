#!/usr/bin/env python3
"""orvanec-lsp's latency, as an editor sees it over pipes, on the figures an
editor user feels:
- typing: 100,000 lines of CORPUS, 50 one-character changes 55 ms apart (18
  keys a second): from the last change to the diagnostics of the last
  version, and a request sent in the middle to its answer;
- a file of 10,000 lines of 230,000 tokens: semantic tokens full of the
  unchanged document, and a one-character change to its diagnostics;
- one line of 160 KB with 40,000 tokens, in UTF-16: semantic tokens and
  diagnostics;
- 100,000 lines of CORPUS: didOpen to the first diagnostics;
and 10,000 changes in a row, their diagnostics read as they come, with the
server's memory before and after. Medians of ROUNDS rounds (21), request to
the response's last byte.
Usage: lsp_bench.py ORVANEC_LSP CORPUS"""
import json
import os
import statistics
import sys
import threading
import time

SERVER, CORPUS = sys.argv[1:3]  # read before the test module takes its own argument
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import lsp_test  # noqa: E402
from lsp_test import Client  # noqa: E402

lsp_test.SERVER = SERVER
URI = lsp_test.URI
ROUNDS = int(os.environ.get("ORVANE_LSP_ROUNDS", 21))
CHANGES = int(os.environ.get("ORVANE_LSP_CHANGES", 10_000))
DENSE = "var n : 4; int f(void) { return 1.5 + x[2] <<= 3; } /* c */\n"


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def read_message(client):
    """The next message's body, unparsed."""
    length = None
    while True:
        line = client.process.stdout.readline().strip()
        if not line:
            break
        name, _, value = line.partition(b":")
        if name.lower() == b"content-length":
            length = int(value)
    return client.process.stdout.read(length)


def insert(version, line, text="x"):
    return {"textDocument": {"uri": URI, "version": version},
            "contentChanges": [{"range": {"start": {"line": line, "character": 0},
                                          "end": {"line": line, "character": 0}}, "text": text}]}


def corpus_lines(count):
    lines = open(CORPUS, encoding="utf-8", errors="replace").read().split("\n")[:count]
    return "\n".join(lines) + "\n"


def ms(seconds):
    return "median %.1f ms (min %.1f, max %.1f)" % (
        1e3 * statistics.median(seconds), 1e3 * min(seconds), 1e3 * max(seconds))


def tokens_full(client, rounds=ROUNDS):
    """Request to the response's last byte, the document unchanged."""
    times = []
    for k in range(rounds):
        client.next_id += 1
        start = time.perf_counter()
        client.send({"jsonrpc": "2.0", "id": client.next_id, "method": "textDocument/semanticTokens/full",
                     "params": {"textDocument": {"uri": URI}}})
        while b'"id":%d,' % client.next_id not in read_message(client)[:40]:
            pass
        times.append(time.perf_counter() - start)
    return times


def change_to_diagnostics(client, line, first_version, rounds=ROUNDS):
    times = []
    for version in range(first_version, first_version + rounds):
        start = time.perf_counter()
        client.notify("textDocument/didChange", insert(version, line))
        while client.diagnostics()["version"] != version:
            pass
        times.append(time.perf_counter() - start)
    return times


def typing(text, keys=50, gap=0.055):
    """Keys sent `gap` apart with a reader that times what comes back: the
    last version's diagnostics after the last key, and a hover sent after
    half the keys."""
    client = Client()
    client.open(text)
    arrived = {}
    done = threading.Event()

    def read():
        while not done.is_set():
            message = client.read()
            now = time.perf_counter()
            if message.get("method") == "textDocument/publishDiagnostics":
                arrived[("version", message["params"]["version"])] = now
                if message["params"]["version"] == 1 + keys:
                    done.set()
            elif message.get("id") == "middle":
                arrived["middle"] = now

    reader = threading.Thread(target=read)
    reader.start()
    sent = {}
    for key in range(keys):
        client.notify("textDocument/didChange", insert(2 + key, 50_000))
        sent[key] = time.perf_counter()
        if key == keys // 2:
            client.send({"jsonrpc": "2.0", "id": "middle", "method": "textDocument/hover",
                         "params": {"textDocument": {"uri": URI},
                                    "position": {"line": 50_000, "character": 0}}})
            sent["middle"] = time.perf_counter()
        time.sleep(gap)
    reader.join()
    published = len(arrived) - 1
    client.close()
    return (arrived[("version", 1 + keys)] - sent[keys - 1], arrived["middle"] - sent["middle"], published)


def open_to_diagnostics(text, rounds=5):
    times = []
    for _ in range(rounds):
        client = Client()
        start = time.perf_counter()
        found = client.open(text)
        times.append(time.perf_counter() - start)
        client.close()
    return times, len(found["diagnostics"])


def main():
    big = corpus_lines(100_000)
    late, middle, published = typing(big)
    print("100,000 lines (%d bytes), 50 changes 55 ms apart: the last version's diagnostics "
          "%.1f ms after the last change, a hover sent in the middle answered in %.1f ms; "
          "%d publishes" % (len(big.encode()), 1e3 * late, 1e3 * middle, published))
    times, count = open_to_diagnostics(big)
    print("100,000 lines, didOpen to the first diagnostics: %s, %d diagnostics" % (ms(times), count))

    dense = DENSE * 10_000
    client = Client()
    client.open(dense)
    print("10,000 lines of %r: semantic tokens full, unchanged: %s" % (DENSE.strip(), ms(tokens_full(client))))
    print("  one-character change to diagnostics: %s" % ms(change_to_diagnostics(client, 5000, 2)))
    client.close()

    line = "a\u00e9 " * 40_000  # 4 bytes, one token, 3 UTF-16 units each
    for encodings in (None, ["utf-8"]):
        client = Client(encodings)
        start = time.perf_counter()
        client.open(line)
        opened = time.perf_counter() - start
        name = "UTF-8" if encodings else "UTF-16"
        print("one line of %d bytes, %s: didOpen to diagnostics %.1f ms; semantic tokens full: %s; "
              "one-character change to diagnostics: %s"
              % (len(line.encode()), name, 1e3 * opened, ms(tokens_full(client, 5)),
                 ms(change_to_diagnostics(client, 0, 2, 5))))
        client.close()

    text = corpus_lines(10_000)
    client = Client()
    client.open(text)
    print("10,000 lines of CORPUS (%d bytes): semantic tokens full: %s" % (len(text.encode()), ms(tokens_full(client))))
    print("  one-character change to diagnostics: %s" % ms(change_to_diagnostics(client, 5000, 2)))
    before = rss_kib(client.process.pid)
    start = time.perf_counter()
    # The answers are read as they come, as an editor reads them: a client
    # that only wrote would fill the pipes both ways and wait for ever.
    versions = []

    def read():
        while not versions or versions[-1] != 99 + CHANGES:
            versions.append(client.diagnostics()["version"])

    reader = threading.Thread(target=read)
    reader.start()
    for version in range(100, 100 + CHANGES):
        client.notify("textDocument/didChange", insert(version, 7000))
    reader.join()
    many = time.perf_counter() - start
    after = rss_kib(client.process.pid)
    client.close()
    print("  %d changes in a row: %.1f s, %d publishes, versions rising: %s; server RSS %.1f MB "
          "before, %.1f MB after" % (CHANGES, many, len(versions), versions == sorted(set(versions)),
                                     before / 1024, after / 1024))


if __name__ == "__main__":
    main()
