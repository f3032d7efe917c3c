#!/usr/bin/env python3
"""orvanec-lsp's latency, as an editor sees it over pipes: semantic tokens
of a 10,000-line file from request to response, diagnostics after a
one-character change to it, and 10,000 changes in a row answered in order,
with the server's memory before and after. Medians of 21 rounds.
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

LINES = 10_000
CHANGES = int(os.environ.get("ORVANE_LSP_CHANGES", 10_000))


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def read_body(client):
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


def main():
    lines = open(CORPUS, encoding="utf-8", errors="replace").read().split("\n")[:LINES]
    text = "\n".join(lines) + "\n"
    client = Client()
    client.open(text)
    uri = lsp_test.URI
    # Request to the last byte of the response; the client's own parsing of
    # it is timed apart.
    full = []
    parse = []
    for k in range(21):
        start = time.perf_counter()
        client.send({"jsonrpc": "2.0", "id": 1000 + k, "method": "textDocument/semanticTokens/full",
                     "params": {"textDocument": {"uri": uri}}})
        body = read_body(client)
        full.append(time.perf_counter() - start)
        start = time.perf_counter()
        assert json.loads(body)["id"] == 1000 + k
        parse.append(time.perf_counter() - start)
    change = []
    for version in range(2, 23):
        start = time.perf_counter()
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": {"line": 5000, "character": 0},
                                          "end": {"line": 5000, "character": 0}}, "text": " "}]})
        client.diagnostics()
        change.append(time.perf_counter() - start)
    before = rss_kib(client.process.pid)
    start = time.perf_counter()
    # The answers are read as they come, as an editor reads them: a client
    # that only wrote would fill the pipes both ways and wait for ever.
    versions = []
    reader = threading.Thread(target=lambda: versions.extend(
        client.diagnostics()["version"] for _ in range(CHANGES)))
    reader.start()
    for version in range(100, 100 + CHANGES):
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": {"line": 7000, "character": 0},
                                          "end": {"line": 7000, "character": 0}}, "text": "x"}]})
    reader.join()
    many = time.perf_counter() - start
    after = rss_kib(client.process.pid)
    client.close()
    print("%d lines, %d bytes" % (len(lines), len(text.encode())))
    print("semanticTokens/full, request to the response's last byte: median %.1f ms (min %.1f, "
          "max %.1f); the client's json.loads of it: median %.1f ms"
          % (1e3 * statistics.median(full), 1e3 * min(full), 1e3 * max(full),
             1e3 * statistics.median(parse)))
    print("one-character change to diagnostics: median %.1f ms (min %.1f, max %.1f)"
          % (1e3 * statistics.median(change), 1e3 * min(change), 1e3 * max(change)))
    print("%d changes in a row: %.1f s, answered in order: %s; server RSS %.1f MB before, %.1f MB after"
          % (CHANGES, many, versions == list(range(100, 100 + CHANGES)), before / 1024, after / 1024))


if __name__ == "__main__":
    main()
