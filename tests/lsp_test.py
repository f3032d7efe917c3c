#!/usr/bin/env python3
"""orvanec-lsp driven over pipes as an editor drives it: the lifecycle, each
request and notification, each error path, bad frames and bad bytes, and a
table of position conversions with text beyond ASCII, in UTF-16 and UTF-8.
Usage: lsp_test.py ORVANEC_LSP"""
import bisect
import json
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import unittest

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/orvanec-lsp"
URI = "file:///project/decls.orv"
KEYWORD, VARIABLE, NUMBER, STRING, OPERATOR, MACRO, COMMENT, UNCLASSIFIED = range(8)


def framed(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def change(version, changes, uri=URI):
    return {"jsonrpc": "2.0", "method": "textDocument/didChange",
            "params": {"textDocument": {"uri": uri, "version": version}, "contentChanges": changes}}


def insertion(line, character, text):
    return {"range": {"start": {"line": line, "character": character},
                      "end": {"line": line, "character": character}}, "text": text}


def report_row(hover):
    """A hover's last line: the token's row of the report."""
    return hover["contents"]["value"].splitlines()[-1]


def span(line, character, end_line, end_character):
    return {"start": {"line": line, "character": character},
            "end": {"line": end_line, "character": end_character}}


def at(line, character):
    return {"textDocument": {"uri": URI}, "position": {"line": line, "character": character}}


def asking(id_, method, params):
    return {"jsonrpc": "2.0", "id": id_, "method": method, "params": params}


def symbols_of(id_, uri=URI):
    return asking(id_, "textDocument/documentSymbol", {"textDocument": {"uri": uri}})


class Client:
    """A client over pipes: sends framed messages, reads framed replies."""

    def __init__(self, encodings=None, multiline=False, initialize=True, options=(), initialization=None):
        # Its log goes to a file, which no amount of it can fill and block.
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([SERVER, *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr)
        self.next_id = 0
        if initialize:
            capabilities = {"textDocument": {"semanticTokens": {"multilineTokenSupport": multiline}}}
            if encodings:
                capabilities["general"] = {"positionEncodings": encodings}
            params = {"capabilities": capabilities}
            if initialization is not None:
                params["initializationOptions"] = initialization
            self.result = self.request("initialize", params)["result"]
            self.notify("initialized", {})

    def send_raw(self, data: bytes):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        self.send_raw(framed(message))

    def burst(self, messages):
        """Sends the messages in one write, so that the server finds them all
        waiting (a pipe takes up to 4096 bytes in one piece); returns every
        message it sent up to the reply to the last, which is a request."""
        data = b"".join(framed(message) for message in messages)
        assert len(data) <= 4096, len(data)
        self.send_raw(data)
        found = []
        while not found or found[-1].get("id") != messages[-1]["id"] or "method" in found[-1]:
            found.append(self.read())
        return found

    def read(self):
        length = None
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise EOFError("the server closed its output")
            line = line.strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.lower() == b"content-length":
                length = int(value)
        return json.loads(self.process.stdout.read(length))

    def request(self, method, params=None):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params or {}})
        return self.reply(self.next_id)

    def reply(self, id_):
        while True:
            message = self.read()
            if message.get("id") == id_ and "method" not in message:
                return message

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def diagnostics(self):
        while True:
            message = self.read()
            if message.get("method") == "textDocument/publishDiagnostics":
                return message["params"]

    def open(self, text, uri=URI):
        self.notify("textDocument/didOpen",
                    {"textDocument": {"uri": uri, "languageId": "orvane", "version": 1, "text": text}})
        return self.diagnostics()

    def wait(self):
        status = self.process.wait(timeout=10)
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass  # the server is gone: what was left to send is lost
        return status

    def log(self):
        """The lines of its standard error so far."""
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace").splitlines()

    def close(self):
        self.request("shutdown")
        self.notify("exit", {})
        return self.wait()


def tokens(data):
    """The semantic tokens as absolute (line, character, length, type)."""
    line = character = 0
    found = []
    for i in range(0, len(data), 5):
        delta_line, delta_start, length, type_, _ = data[i:i + 5]
        line += delta_line
        character = character + delta_start if delta_line == 0 else delta_start
        found.append((line, character, length, type_))
    return found


def assert_in_order(test, data):
    """The protocol's rules for semantic tokens: each number a count below
    2^31 (no negative or wrapped delta), each token at or after the end of
    the one before."""
    test.assertTrue(all(0 <= n < 1 << 31 for n in data), data)
    found = tokens(data)
    for (line, start, length, _), (next_line, next_start, _, _) in zip(found, found[1:]):
        test.assertTrue(next_line > line or next_start >= start + length, found)


class Lifecycle(unittest.TestCase):
    def test_initialize_names_the_server_and_its_capabilities(self):
        client = Client()
        capabilities = client.result["capabilities"]
        self.assertEqual(client.result["serverInfo"]["name"], "orvanec-lsp")
        self.assertEqual(capabilities["positionEncoding"], "utf-16")
        self.assertEqual(capabilities["textDocumentSync"], {"openClose": True, "change": 2})
        self.assertIn("comment", capabilities["semanticTokensProvider"]["legend"]["tokenTypes"])
        for provider in ("documentSymbol", "hover", "definition", "references", "documentHighlight",
                         "foldingRange", "workspaceSymbol"):
            self.assertIs(capabilities[provider + "Provider"], True, provider)
        self.assertEqual(capabilities["codeActionProvider"], {"codeActionKinds": ["quickfix"]})
        self.assertIn("completionProvider", capabilities)
        self.assertEqual(client.close(), 0)

    def test_exit_without_shutdown_is_status_1(self):
        client = Client()
        client.notify("exit", {})
        self.assertEqual(client.wait(), 1)

    def test_the_end_of_input_ends_the_server(self):
        client = Client()
        client.process.stdin.close()
        self.assertEqual(client.wait(), 1)

    def test_error_codes(self):
        client = Client(initialize=False)
        self.assertEqual(client.request("textDocument/hover", {})["error"]["code"], -32002)
        client.request("initialize", {"capabilities": {}})
        self.assertEqual(client.request("no/such/method")["error"]["code"], -32601)
        self.assertEqual(client.request("textDocument/documentSymbol",
                                        {"textDocument": {"uri": 7}})["error"]["code"], -32602)
        self.assertEqual(client.request("textDocument/documentSymbol",
                                        {"textDocument": {"uri": "file:///not/open"}})["error"]["code"],
                         -32602)
        client.send_raw(b"Content-Length: 9\r\n\r\n{not json")
        self.assertEqual(client.read(), {"jsonrpc": "2.0", "id": None,
                                         "error": {"code": -32700, "message": "the body is not JSON"}})
        client.send({"jsonrpc": "2.0", "id": 99, "params": {}})
        self.assertEqual(client.reply(99)["error"]["code"], -32600)
        # Dropped, as the protocol says: an unknown notification, a cancel.
        client.notify("$/unknown", {})
        client.notify("$/cancelRequest", {"id": 1})
        client.request("shutdown")
        self.assertEqual(client.request("textDocument/hover", {})["error"]["code"], -32600)
        client.notify("exit", {})
        self.assertEqual(client.wait(), 0)

    def test_capabilities_of_the_wrong_shape_are_refused_in_the_protocols_words(self):
        # (the capabilities, words the refusal holds)
        cases = [
            (7, "capabilities must be an object"),
            ({"general": []}, "the general capabilities must be an object"),
            ({"general": {"positionEncodings": "utf-8"}}, "positionEncodings must be an array"),
            ({"textDocument": "x"}, "textDocument capabilities must be an object"),
            ({"textDocument": {"semanticTokens": 1}}, "semanticTokens capabilities must be an object"),
            ({"textDocument": {"semanticTokens": {"multilineTokenSupport": None}}},
             "multilineTokenSupport must be a boolean"),
        ]
        for capabilities, words in cases:
            client = Client(initialize=False)
            error = client.request("initialize", {"capabilities": capabilities})["error"]
            self.assertEqual(error["code"], -32602, capabilities)
            self.assertIn(words, error["message"], capabilities)
            # Refused, it set nothing: a sound initialize after it is served.
            result = client.request("initialize", {"capabilities": {}})["result"]
            self.assertEqual(result["capabilities"]["positionEncoding"], "utf-16", capabilities)
            self.assertEqual(client.close(), 0)

    def test_bad_frames_and_bytes_do_not_end_it(self):
        client = Client()
        # Each header it cannot read is logged and shown in the client's log;
        # the reader goes on at the next Content-Length.
        client.send_raw(b"Content-Type: text/plain\r\n\r\n")   # no length
        client.send_raw(b"Content-Length: x\r\n\r\n")
        client.send_raw(b"Content-Length: 2\r\n\r\n\xff\xfe")   # not UTF-8, not JSON
        for problem in ("a header has no Content-Length",
                        "a Content-Length is not a decimal count of bytes"):
            message = client.read()
            self.assertEqual((message["method"], message["params"]["type"]), ("window/logMessage", 2))
            self.assertIn(problem, message["params"]["message"])
        self.assertEqual(client.read()["error"]["code"], -32700)
        client.send({"jsonrpc": "2.0", "method": "textDocument/didChange", "params": 5})
        diagnostics = client.open("var a : 4; \u00e9\u00e9")
        self.assertEqual(len(diagnostics["diagnostics"]), 1)  # the RAW word of bytes above 0x7f
        big = "var x : 4;\n/* " + "x" * (50 << 20) + " */\nvar y : 8;\n"  # 50 MB, few tokens
        self.assertEqual(client.open(big, "file:///big.orv")["diagnostics"], [])
        symbols = client.request("textDocument/documentSymbol",
                                 {"textDocument": {"uri": "file:///big.orv"}})["result"]
        self.assertEqual([s["name"] for s in symbols], ["x", "y"])
        self.assertEqual(client.close(), 0)
        self.assertEqual(sum("reading on from the next Content-Length" in line for line in client.log()), 2)


CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "lsp-corpus")


def replay(name, options=()):
    """The framed bytes of fuzz/lsp-corpus/NAME sent whole: the messages the
    server wrote, its log's lines and its status."""
    with open(os.path.join(CORPUS, name), "rb") as seed:
        done = subprocess.run([SERVER, *options], input=seed.read(), capture_output=True, timeout=120)
    messages, rest = [], done.stdout
    while rest:
        header, _, rest = rest.partition(b"\r\n\r\n")
        length = int(header.split(b":")[1])
        messages.append(json.loads(rest[:length]))
        rest = rest[length:]
    return messages, done.stderr.decode(errors="replace").splitlines(), done.returncode


def answers(messages):
    """The answers by id (null ids in a list under None)."""
    found = {None: []}
    for message in messages:
        if "method" not in message:
            if message["id"] is None:
                found[None].append(message)
            else:
                found[message["id"]] = message
    return found


def sent(messages, method):
    return [message["params"] for message in messages if message.get("method") == method]


class Regressions(unittest.TestCase):
    """Each hostile input that once crashed, blocked or deafened the server,
    replayed from the fuzz seeds; the fuzz target's replay runs them too."""

    def test_bad_headers_are_each_logged_and_every_request_after_them_answered(self):
        messages, log, status = replay("bad-headers.lsp")
        found = answers(messages)
        # Each bad header (a count of -5, x, +5, 0x10, one with a zero byte,
        # one past 64 bits, two counts, no count, a line that is no header,
        # the rest of a body whose count was too small) is reported once.
        self.assertEqual(len(sent(messages, "window/logMessage")), 10)
        self.assertEqual(sum("reading on from the next Content-Length" in line for line in log), 10)
        self.assertEqual([m["error"]["code"] for m in found[None]], [-32700])  # the cut body
        for id_ in range(10, 20):
            self.assertEqual(found[id_]["error"]["code"], -32602, id_)  # no document is open
        self.assertEqual(status, 1)

    def test_nesting_past_the_limit_is_refused_before_it_is_built(self):
        found = answers(replay("deep-params.lsp")[0])   # 70,000 objects in params
        self.assertEqual(found[1]["error"], {"code": -32600,
                                             "message": "the message nests arrays and objects deeper than 64"})
        self.assertIn("capabilities", found[2]["result"])
        messages, log, _ = replay("deep-array-notification.lsp")
        self.assertIn("deeper than 64", sent(messages, "window/showMessage")[0]["message"])
        self.assertIsNone(answers(messages)[2]["result"])

    def test_a_wide_array_of_params_is_refused(self):
        found = answers(replay("empty-objects-array.lsp")[0])
        self.assertEqual(found[11]["error"]["code"], -32602)

    def test_odd_ids_are_invalid_requests_with_a_null_id(self):
        messages, log, status = replay("odd-ids.lsp")
        found = answers(messages)
        # 1.0, null, true, {}, [1], 2^64, 1.5, -1e300 and {"id":1.0,"method":"exit"}:
        # none ends the server; the shutdown after them is answered.
        self.assertEqual([m["error"]["code"] for m in found[None]], [-32600] * 9)
        self.assertIsNone(found[3]["result"])
        self.assertEqual((status, log[-1]), (1, "orvanec-lsp: the input ended before exit"))

    def test_numbers_out_of_range_are_invalid_params(self):
        messages, log, _ = replay("out-of-range-numbers.lsp")
        found = answers(messages)
        # Lines and characters of 1e300, -1e300, -5.0, 5.0, -1 and 2^63.
        for id_ in range(10, 22):
            self.assertEqual(found[id_]["error"]["code"], -32602, id_)
        # The same as versions of a didOpen and a didChange: each refused and
        # shown, the document as first opened.
        self.assertEqual(len(sent(messages, "window/showMessage")), 12)
        self.assertEqual([p["version"] for p in sent(messages, "textDocument/publishDiagnostics")], [1])
        self.assertEqual(report_row(found[99]["result"]), "[0x0100] | IDENTIFIER   | a")

    def test_params_of_the_wrong_shape_are_refused_in_the_protocols_words(self):
        doc = {"textDocument": {"uri": URI}}
        # (method, params, words the message holds)
        requests = [
            ("textDocument/hover", 1, "params must be an object"),
            ("textDocument/hover", [1], "params must be an object"),
            ("textDocument/hover", {"textDocument": 1}, "a textDocument must be an object"),
            ("textDocument/hover", doc, 'params lacks "position"'),
            ("textDocument/completion", doc, 'params lacks "position"'),
            ("textDocument/completion", {**doc, "position": "x"}, "a position must be an object"),
            ("textDocument/completion", {**doc, "position": {"line": -1, "character": 0}},
             "a line must be an integer"),
            ("textDocument/completion", {**doc, "position": {"line": 1.5, "character": 0}},
             "a line must be an integer"),
            ("textDocument/semanticTokens/range", {**doc, "range": span(0, 5, 0, 1)},
             "a range must not end before it starts"),
            ("textDocument/codeAction", {**doc, "range": span(1, 0, 0, 0), "context": {}},
             "a range must not end before it starts"),
            ("textDocument/codeAction", {**doc, "range": span(0, 0, 0, 1), "context": 7},
             "a context must be an object"),
            ("textDocument/references", {**doc, "position": {"line": 0, "character": 4},
                                         "context": 5}, "a context must be an object"),
            ("textDocument/references", {**doc, "position": {"line": 0, "character": 4},
                                         "context": {"includeDeclaration": "no"}},
             "includeDeclaration must be a boolean"),
            ("workspace/symbol", "x", "params must be an object"),
        ]
        client = Client()
        client.open("var a : 1;\nvar b : 2;\n")
        for method, params, words in requests:
            error = client.request(method, params)["error"]
            self.assertEqual(error["code"], -32602, (method, params))
            self.assertIn(words, error["message"], (method, params))
            self.assertNotIn("json.exception", error["message"], (method, params))
        # A change refused whole is shown, and the text stays as it was.
        changes = [
            ([{"range": span(1, 6, 0, 6), "text": "X"}], "a range must not end before it starts"),
            ([{"range": span(0, 0, 0, 1)}], 'a change lacks "text"'),
            ([{"range": "x", "text": "X"}], "a range must be an object"),
        ]
        for version, (change, words) in enumerate(changes, 2):
            client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": version},
                                                     "contentChanges": change})
            client.send({"jsonrpc": "2.0", "id": 99, "method": "textDocument/documentSymbol",
                         "params": doc})
            shown = []
            while (message := client.read()).get("id") != 99:
                if message.get("method") == "window/showMessage":
                    shown.append(message["params"]["message"])
            self.assertEqual([s["name"] for s in message["result"]], ["a", "b"], change)
            self.assertEqual(len(shown), 1, change)
            self.assertIn(words, shown[0], change)
            self.assertNotIn("json.exception", shown[0], change)
        self.assertEqual(client.close(), 0)

    def test_a_change_that_fails_in_part_is_refused_whole(self):
        messages, log, _ = replay("half-applied-change.lsp")
        self.assertEqual([s["name"] for s in answers(messages)[6]["result"]], ["a"])
        self.assertEqual([p["version"] for p in sent(messages, "textDocument/publishDiagnostics")], [1])
        self.assertIn("a change's text must be a string", sent(messages, "window/showMessage")[0]["message"])
        self.assertIn("orvanec-lsp: 'textDocument/didChange': a change's text must be a string", log)

    def test_a_huge_claim_ends_with_the_input(self):
        _, log, status = replay("huge-claim.lsp")
        self.assertEqual(log, ["orvanec-lsp: the input ended inside a message of 1073741824 bytes;"
                               " the input ended before exit"])
        self.assertEqual(status, 1)

    def test_diagnostics_are_capped(self):
        messages, _, _ = replay("backslash-lines.lsp")   # 200,000 lines of one RAW token
        diagnostics = sent(messages, "textDocument/publishDiagnostics")[0]["diagnostics"]
        self.assertEqual(len(diagnostics), 1001)
        self.assertEqual(diagnostics[999]["range"]["start"], {"line": 999, "character": 0})
        self.assertEqual(diagnostics[1000]["message"],
                         "199000 more tokens fit no rule: only the first 1000 are shown")
        self.assertEqual(answers(messages)[10]["result"]["range"]["start"], {"line": 199999, "character": 0})

    def test_long_lines(self):
        found = answers(replay("long-line-backslashes.lsp")[0])   # 160,000 of "\ " on one line
        self.assertEqual(tokens(found[7]["result"]["data"])[-1], (0, 2 * 159999, 1, UNCLASSIFIED))
        found = answers(replay("long-line-declarations.lsp")[0])  # 40,000 of "var a:4;"
        symbols = found[8]["result"]
        self.assertEqual(len(symbols), 40000)
        self.assertEqual(symbols[-1]["selectionRange"]["start"], {"line": 0, "character": 8 * 39999 + 4})
        self.assertEqual(tokens(found[9]["result"]["data"])[-1], (0, 8 * 40000 - 1, 1, OPERATOR))


class Protocol(unittest.TestCase):
    def test_a_second_initialize_a_late_change_and_changes_after_shutdown(self):
        client = Client()
        self.assertEqual(client.request("initialize", {"capabilities": {}})["error"]["code"], -32600)
        client.open("var a : 4;")
        change = {"range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 0}},
                  "text": " "}
        client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 3},
                                                 "contentChanges": [change]})
        self.assertEqual(client.diagnostics()["version"], 3)
        # Not above the document's: logged and dropped, the text as it was.
        for version in (2, 3):
            client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": version},
                                                     "contentChanges": [change]})
            message = client.read()
            self.assertEqual((message["method"], message["params"]["type"]), ("window/logMessage", 3))
            self.assertIn("its version %d is not above the document's 3" % version,
                          message["params"]["message"])
        symbols = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
        self.assertEqual(symbols["result"][0]["range"]["start"]["character"], 1)  # one blank only
        client.request("shutdown")
        client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 4},
                                                 "contentChanges": [change]})
        client.notify("exit", {})
        self.assertEqual(client.process.stdout.read(), b"")  # nothing published after shutdown
        self.assertEqual(client.wait(), 0)


class Coalescing(unittest.TestCase):
    """Changes that wait together are applied in order and analysed once: one
    publish, for the latest version, before the request that follows them;
    each request is answered against the text as its place in the input
    left it."""

    # (the messages after "var a : 4;\n" is opened at version 1: each change
    # is (version, changes); each request the symbols; what each request
    # answers, the versions published before each request)
    CASES = [
        ([(2, [insertion(0, 4, "b")]), (3, [insertion(0, 5, "c")]), (4, [insertion(0, 6, "d")])],
         [["bcda"]], [[4]]),
        ([(2, [insertion(1, 0, "var x : 8;\n")]), "ask", (3, [insertion(0, 4, "q")]),
          (4, [{"text": "var z : 1;"}]), "ask"],
         [["a", "x"], ["z"]], [[2], [4]]),
        # Several changes in one message, the second placed on the first's text.
        ([(2, [insertion(0, 4, "b"), insertion(0, 4, "c")]), "ask"], [["cba"]], [[2]]),
        # An empty change list and a version not above the document's change
        # nothing: nothing is analysed or published again.
        ([(2, []), (1, [insertion(0, 4, "b")]), "ask"], [["a"]], [[]]),
    ]

    def test_changes_waiting_together_cost_one_analysis(self):
        for steps, answered, published in self.CASES:
            client = Client()
            client.open("var a : 4;\n")
            messages = [symbols_of(100 + k) if step == "ask" else change(*step)
                        for k, step in enumerate(steps)]
            if messages[-1].get("id") is None:
                messages.append(symbols_of(99))
            found = client.burst(messages)
            replies = [m for m in found if "id" in m and "method" not in m]
            self.assertEqual([[s["name"] for s in r["result"]] for r in replies], answered, steps)
            before, versions = [], []
            for message in found:
                if message.get("method") == "textDocument/publishDiagnostics":
                    versions.append(message["params"]["version"])
                elif "id" in message:
                    before.append(versions)
                    versions = []
            self.assertEqual(before, published, steps)
            self.assertEqual(client.close(), 0)

    def test_every_message_ignored_is_logged_with_why(self):
        # (a message the server does not act on, why it says)
        cases = [
            ({"jsonrpc": "2.0", "method": "$/unknown", "params": {}},
             "the notification '$/unknown' is ignored: the server does not handle it"),
            ({"jsonrpc": "2.0", "method": "$/cancelRequest", "params": {"id": 1}},
             "$/cancelRequest is ignored: every request is answered as it comes"),
            ({"jsonrpc": "2.0", "method": "textDocument/didClose",
              "params": {"textDocument": {"uri": "file:///never.orv"}}},
             "the close of 'file:///never.orv' is ignored: it is not open"),
            ({"jsonrpc": "2.0", "id": 5, "result": None}, "a response is ignored: the server sends no requests"),
        ]
        client = Client()
        for message, why in cases:
            found = client.burst([message, symbols_of(1, "file:///never.orv")])
            self.assertEqual([(m["method"], m["params"]) for m in found if "method" in m],
                             [("window/logMessage", {"type": 3, "message": "orvanec-lsp: " + why})], why)
        self.assertEqual(client.close(), 0)
        for _, why in cases:
            self.assertIn("orvanec-lsp: " + why, client.log())
        # Before initialize the client's log takes nothing: only the server's.
        client = Client(initialize=False)
        client.notify("textDocument/didOpen", {"textDocument": {"uri": URI, "text": "var a : 4;"}})
        self.assertEqual(client.request("initialize", {"capabilities": {}})["id"], 1)
        client.request("shutdown")
        client.notify("exit", {})
        self.assertEqual(client.process.stdout.read(), b"")
        self.assertEqual(client.wait(), 0)
        self.assertIn("orvanec-lsp: the notification 'textDocument/didOpen' is ignored: it came before "
                      "initialize", client.log())

    def test_what_is_ignored_is_logged(self):
        client = Client()
        client.open("var a : 4;\n")
        found = client.burst([change(2, []), change(1, [insertion(0, 0, " ")]), symbols_of(7)])
        self.assertEqual([(m["method"], m["params"]["type"]) for m in found[:2]],
                         [("window/logMessage", 3)] * 2)
        self.assertIn("it changes nothing", found[0]["params"]["message"])
        self.assertIn("its version 1 is not above the document's 1", found[1]["params"]["message"])
        self.assertEqual(client.close(), 0)
        self.assertEqual(sum(" is ignored: " in line for line in client.log()), 2)


def replaced(line, character, end_character, text):
    return {"range": span(line, character, line, end_character), "text": text}


class ChangesInOneMessage(unittest.TestCase):
    """Many changes in one didChange, each placed on the text the ones before
    it left, as editors send a replace-all (down the text) or many cursors
    (up it): the text they make is the one the same changes make sent one a
    message, in either unit, whatever edges the changes cut."""

    DECLARATIONS = "".join("var count%d : %d;\n" % (n, n + 1) for n in range(40))
    # (the text opened, the changes in order)
    CASES = [
        # Down the text, the way a replace-all goes.
        (DECLARATIONS, [replaced(n, 4, 9, "cnt") for n in range(40)]),
        # Up it, the way an editor of many cursors sends them.
        (DECLARATIONS, [insertion(n, 0, "/* %d */ " % n) for n in reversed(range(40))]),
        # Down, up, down again, and past the text's end.
        (DECLARATIONS, [replaced(5, 4, 9, "a"), replaced(30, 4, 9, "b"), replaced(10, 4, 9, "c"),
                        replaced(2, 4, 9, "d"), replaced(3, 0, 0, "var e : 1;\n"),
                        replaced(38, 4, 9, "f"), insertion(99, 0, "var g : 2;"),
                        replaced(1, 99, 99, " var h : 3;")]),
        # Up, cutting the rest of the text away.
        (DECLARATIONS, [replaced(5, 4, 9, "a"), {"range": span(3, 0, 99, 0), "text": ""}]),
        # A whole new text between ranges.
        (DECLARATIONS, [replaced(3, 4, 9, "a"), {"text": "var x : 1;\nvar y : 2;\n"},
                        replaced(0, 4, 5, "z"), replaced(1, 4, 5, "w")]),
        # Up, then a whole new text and a change at its end, read past by none.
        (DECLARATIONS, [replaced(5, 4, 9, "a"), replaced(2, 4, 9, "b"), {"text": "var x : 1;"},
                        insertion(1, 0, "var y : 2;")]),
        # Line ends cut and joined: a CR before an LF, a change between them,
        # an LF after a CR, lone CRs.
        ("var a : 1;\r\nvar b : 2;\r\nvar c : 3;\rvar d : 4;\n",
         [replaced(0, 10, 10, "\r"), replaced(1, 0, 0, "\n"), replaced(3, 2, 2, "x"),
          replaced(3, 9, 10, "\r"), replaced(4, 0, 0, "var q : 5;\r"), replaced(5, 3, 3, "\n")]),
        ("var a : 1;\r\nvar b : 2;\r\nvar c : 3;\r\n",
         [replaced(2, 10, 10, "\n"), replaced(1, 10, 10, "\r"), replaced(0, 4, 5, "z\r")]),
        # Characters beyond ASCII at the edges, inside a pair of UTF-16 units
        # or a UTF-8 character.
        ("var \u00e9 : 1;\nvar \U0001F600x : 2;\nvar y\u20ac : 3;\n",
         [replaced(0, 4, 5, "\u00e8"), replaced(1, 5, 5, "y"), replaced(1, 7, 7, "\u00e9"),
          replaced(2, 5, 6, "z"), replaced(2, 6, 6, "\U0001F600")]),
        ("var \U0001F600\U0001F600 : 1;\nvar b\u00e9 : 2;\n",
         [replaced(1, 6, 6, "x"), replaced(1, 5, 5, "\u00e9"), replaced(0, 6, 7, ""),
          replaced(0, 5, 5, "q")]),
        # Many edges beside characters beyond ASCII in one pass, down and up,
        # which in UTF-8 cut some of them (a byte's column inside a character).
        ("".join("var \u00e9%d : 1; // \u4e2d\u6587\n" % n for n in range(8)),
         [replaced(n, 4, 5 + n % 3, "\u4e2d" if n % 2 else "x\u00e9") for n in range(8)]),
        ("".join("var \u4e2d%d : 1;\r\n" % n for n in range(8)),
         [insertion(n, 4 + n % 4, "\U0001F600" if n % 2 else "y") for n in reversed(range(8))]),
    ]

    @staticmethod
    def served(encodings, text, batches):
        """What the server says of the text the batches of changes make."""
        client = Client(encodings=encodings)
        client.open(text)
        for version, batch in enumerate(batches, 2):
            client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": version},
                                                     "contentChanges": batch})
        doc = {"textDocument": {"uri": URI}}
        found = [client.request(method, doc)["result"] for method in (
            "textDocument/semanticTokens/full", "textDocument/documentSymbol",
            "textDocument/foldingRange")]
        found[0] = tokens(found[0]["data"])
        client.close()
        return found

    def test_changes_in_one_message_make_the_text_they_make_one_a_message(self):
        for encodings in (None, ["utf-8"]):
            for text, changes in self.CASES:
                together = self.served(encodings, text, [changes])
                self.assertNotEqual(together, self.served(encodings, text, []), changes)
                self.assertEqual(together, self.served(encodings, text, [[c] for c in changes]),
                                 (encodings, text, changes))

def line_starts(text):
    """Where each line of `text` starts, its ends LF, CR LF or a lone CR."""
    return [0] + [end.end() for end in re.finditer("\r\n|\r|\n", text)]


def offset_of(text, position, utf8, starts=None):
    """Where a position stands in `text` (a str), as the protocol places it:
    a column past its line's text at that text's end, one inside a
    character at that character, a line past the last at the text's end."""
    starts = starts or line_starts(text)
    if position["line"] >= len(starts):
        return len(text)
    at = starts[position["line"]]
    end = len(text)
    if position["line"] + 1 < len(starts):
        end = starts[position["line"] + 1]
        end -= 2 if text[at:end].endswith("\r\n") else 1
    column = 0
    while at < end:
        units = len(text[at].encode()) if utf8 else 1 + (ord(text[at]) > 0xFFFF)
        if column + units > position["character"]:
            break
        column += units
        at += 1
    return at


def applied_one_by_one(text, changes, utf8):
    for change in changes:
        if "range" not in change:
            text = change["text"]
            continue
        starts = line_starts(text)
        start = offset_of(text, change["range"]["start"], utf8, starts)
        end = offset_of(text, change["range"]["end"], utf8, starts)
        text = text[:start] + change["text"] + text[end:]
    return text


class TurningChanges(unittest.TestCase):
    """The changes of one didChange that turn back and forth, each placed on
    the text the ones before left, make the text they make applied one by
    one to a string here: the same tokens, each of the same text, as that
    text opened. Lines of CR LF, lone CRs and characters of two, three and
    four UTF-8 bytes, close together, stand at the edges of the changes and
    of the pieces the server keeps the text in, whatever their size."""

    DENSE = "".join("var \u00e9%d : %d; /* %s*/\r%s\n" % (
        n, n, "\U0001F600\u4e2d\u00e9\r\n" * (1 + n % 3), "\u00e8" * (n % 5)) for n in range(150))
    SNIPPETS = ["", "y", "\u00e9", "\u4e2d", "\U0001F600", "\r", "\n", "\r\n", "/*", "*/", "var q",
                "\r\u00e9\n", "\U0001F600\r"]

    @staticmethod
    def seen(client, uri=URI):
        """The document's tokens, each with its text as hover gives it."""
        data = client.request("textDocument/semanticTokens/full", {"textDocument": {"uri": uri}})
        found = []
        for line, character, length, type_ in tokens(data["result"]["data"]):
            hover = client.request("textDocument/hover", {"textDocument": {"uri": uri},
                                                          "position": {"line": line, "character": character}})
            found.append((line, character, length, type_, hover["result"] and hover["result"]["contents"]))
        return found

    def assert_made(self, text, changes, encodings=None):
        """The changes sent in one didChange make the text made here."""
        expected = applied_one_by_one(text, changes, encodings == ["utf-8"])
        client = Client(encodings=encodings, multiline=True)
        client.open(text)
        client.send(change(2, changes))
        self.assertEqual(client.diagnostics()["version"], 2)
        found = self.seen(client)
        client.open(expected, uri=URI + ".expected")
        self.assertEqual(found, self.seen(client, URI + ".expected"), (encodings, changes))
        self.assertEqual(client.close(), 0)

    def turning(self, seed, count, utf8):
        """Changes that go from near the text's top to near its bottom and
        back, a line further in at each pair, some far past the text."""
        rng = random.Random(seed)
        text = self.DENSE
        changes = []
        for k in range(count):
            starts = line_starts(text)
            line = k // 2 % len(starts) if k % 2 == 0 else len(starts) - 1 - k // 2 % len(starts)
            line += rng.choice([0, 0, 0, 1, len(starts)])
            start = (line, rng.randrange(40))
            end = max(start, (line + rng.choice([0, 0, 1]), rng.randrange(40)))
            if utf8:  # a byte's column inside a character would leave bytes no JSON carries
                start, end = (self.at_character(text, starts, place) for place in (start, end))
            piece = {"range": span(*start, *end), "text": rng.choice(self.SNIPPETS)}
            changes.append(piece)
            text = applied_one_by_one(text, [piece], utf8)
        return changes

    @staticmethod
    def at_character(text, starts, place):
        """The place in bytes of the character a place stands at."""
        if place[0] >= len(starts):
            return place
        at = offset_of(text, {"line": place[0], "character": place[1]}, True, starts)
        return place[0], len(text[starts[place[0]]:at].encode())

    def test_changes_that_turn_make_the_text_made_one_by_one(self):
        for encodings in (None, ["utf-8"]):
            for seed in range(3):
                self.assert_made(self.DENSE, self.turning(seed, 600, encodings is not None), encodings)

    def test_edges_that_join_or_part_a_cr_and_an_lf(self):
        text = "var a : 1;\r\nvar b : 2;\rvar c : 3;\nvar \U0001F600 : 4;\r\n"
        # (the changes, in an order that turns)
        cases = [
            # A CR put before an LF far down, then an LF after a CR near the top.
            [replaced(2, 10, 10, "\r"), replaced(1, 10, 10, "\n"), replaced(3, 0, 0, "x")],
            # What stood between a CR and an LF taken away, up then down.
            [replaced(2, 0, 0, "\r"), {"range": span(1, 10, 2, 0), "text": ""}, replaced(4, 5, 5, "\n")],
            # A CR LF cut by the edges of a change that keeps its CR and LF.
            [replaced(3, 4, 6, "\r"), replaced(0, 10, 10, "z\r"), replaced(4, 0, 0, "\nq")],
            # Inside a pair of UTF-16 units, and columns past the line's end.
            [replaced(3, 5, 5, "\u00e9"), replaced(0, 99, 99, "\r"), replaced(3, 6, 7, ""),
             replaced(1, 99, 99, "\n"), insertion(99, 0, "\r\n")],
            # A whole new text between turning ranges.
            [replaced(3, 0, 0, "a"), replaced(0, 0, 0, "b"), {"text": "x\r\ny\r"},
             insertion(2, 0, "\n"), insertion(0, 1, "\r")],
        ]
        for changes in cases:
            self.assert_made(text, changes)

    def test_cr_and_lf_put_together_at_every_line_wherever_the_pieces_end(self):
        lines = ["var n%d : %d;%s" % (n, n, " \u00e9" * (n % 29)) for n in range(300)]
        order = [k // 2 if k % 2 == 0 else len(lines) - 1 - k // 2 for k in range(len(lines))]
        # A CR put before every LF, at the line's last column, turning.
        self.assert_made("".join(line + "\n" for line in lines),
                         [replaced(k, len(lines[k]), len(lines[k]), "\r") for k in order])
        # Each line between a lone CR and an LF taken away, turning.
        text = "".join("%s\rx%d\n" % (line, k) for k, line in enumerate(lines))
        changes = []
        for k in order:
            starts = line_starts(text)
            line = bisect.bisect(starts, text.index("\rx%d\n" % k) + 1) - 1
            changes.append({"range": span(line, 0, line, len("x%d" % k)), "text": ""})
            text = applied_one_by_one(text, changes[-1:], False)
        self.assert_made("".join("%s\rx%d\n" % (line, k) for k, line in enumerate(lines)), changes)

    def test_turning_changes_that_would_pass_the_limit_are_refused_whole(self):
        client = Client(options=("--max-document=40",))
        text = "var a : 1;\nvar b : 2;\nvar c : 3;"
        client.open(text)
        changes = [insertion(2, 0, "/**/"), insertion(0, 0, "/**/")]
        made = applied_one_by_one(text, changes, False)
        self.assertEqual(len(made), 40)
        client.send(change(2, changes))
        self.assertEqual(client.diagnostics()["version"], 2)
        # 36 bytes, 37, then 43.
        client.send(change(3, [{"range": span(1, 0, 1, 4), "text": ""}, insertion(0, 0, "x"),
                               insertion(2, 0, "/*12*/")]))
        self.assertIn("over the limit of 40 bytes (--max-document)", client.read()["params"]["message"])
        found = self.seen(client)
        client.open(made, uri=URI + ".expected")
        self.assertEqual(found, self.seen(client, URI + ".expected"))
        self.assertEqual(client.close(), 0)


class Log(unittest.TestCase):
    def test_the_log_records_every_message_in_and_out(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "lsp.log")
            client = Client(initialize=False, options=("--log", path))
            sent = [asking(1, "initialize", {"capabilities": {}}),
                    {"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
                        "uri": URI, "version": 1, "text": "var \u00e9 : 4;\nvar b 8;\n"}}},
                    symbols_of(2), asking(3, "shutdown", {})]
            received = client.burst(sent)
            client.send_raw(b"Content-Length: x\r\n\r\n")
            exit_ = {"jsonrpc": "2.0", "method": "exit"}
            client.send(exit_)
            self.assertEqual(client.wait(), 0)
            with open(path, "rb") as log:
                data = log.read()
        entries = []
        while data:
            head, _, data = data.partition(b"\n")
            way, length = head.split(b"] ")[1].split(b" ")[:2]
            entries.append((way.decode(), head.split(b" bytes", 1)[1].decode(), data[:int(length)]))
            self.assertEqual(data[int(length):int(length) + 1], b"\n")
            data = data[int(length) + 1:]
        ins = [(note, json.loads(body)) for way, note, body in entries if way == "<--" and body]
        outs = [json.loads(body) for way, _, body in entries if way == "-->"]
        self.assertEqual([m for _, m in ins], sent + [exit_])
        self.assertEqual(outs, received)
        self.assertIn(("<--", ": a Content-Length is not a decimal count of bytes", b""), entries)
        # After shutdown the client is sent nothing more: the bad header is
        # in the server's log only.
        self.assertEqual(received[-1]["id"], 3)


class Limits(unittest.TestCase):
    def test_limits_are_stated_and_held(self):
        client = Client(options=("--max-message=300", "--max-document=16", "--max-depth=6"))
        self.assertEqual(client.result["capabilities"]["experimental"]["limits"],
                         {"messageBytes": 300, "documentBytes": 16, "depth": 6, "diagnostics": 1000})
        # A text over the limit is not kept; one at it is.
        client.notify("textDocument/didOpen", {"textDocument": {"uri": URI, "text": "var a : 4;     /* */"}})
        self.assertIn("over the limit of 16 bytes (--max-document)", client.read()["params"]["message"])
        self.assertEqual(client.request("textDocument/documentSymbol",
                                        {"textDocument": {"uri": URI}})["error"]["code"], -32602)
        self.assertEqual(client.open("var a : 4;      ")["diagnostics"], [])
        # Changes that would pass it are refused, the whole text's as a range's.
        for change in ({"text": "var b : 4;       "},
                       {"range": {"start": {"line": 0, "character": 16}, "end": {"line": 0, "character": 16}},
                        "text": "/"}):
            client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2},
                                                     "contentChanges": [change]})
            self.assertEqual(client.read()["method"], "window/showMessage")
        symbols = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})["result"]
        self.assertEqual([s["name"] for s in symbols], ["a"])
        # Too deep: refused, under its id though it comes last.
        deep = b'{"jsonrpc":"2.0","method":"shutdown","params":[[[[[[]]]]]],"id":"d"}'
        client.send_raw(b"Content-Length: %d\r\n\r\n" % len(deep) + deep)
        self.assertEqual(client.reply("d")["error"]["code"], -32600)
        # Too long: read and dropped; a request answered, a notification shown.
        self.assertIn("over the limit of 300 bytes (--max-message)", client.request(
            "textDocument/hover", {"textDocument": {"uri": URI + "/" * 300}})["error"]["message"])
        client.notify("textDocument/didClose", {"textDocument": {"uri": URI + "/" * 300}})
        self.assertEqual(client.read()["method"], "window/showMessage")
        self.assertEqual(client.close(), 0)
        self.assertEqual(sum("--max-" in line for line in client.log()), 5)

    def test_the_memory_of_a_message_is_bounded(self):
        client = Client(options=("--max-message=1048576",))
        # 1 MB of "{}, " would make 250,000 values of about a hundred bytes
        # each: over twice the limit and 1 MiB, refused as it is built.
        reply = client.request("textDocument/hover", [{}] * 250000)
        self.assertEqual(reply["error"], {"code": -32600, "message": "the message's values would take over "
                                          "3145728 bytes of memory (twice --max-message and 1 MiB)"})
        # A text of as many bytes is one value.
        self.assertEqual(client.open("var a : 4;" + " " * 1040000)["diagnostics"], [])
        self.assertEqual(client.close(), 0)

    def test_every_failure_is_said_on_standard_error(self):
        body = b'{"jsonrpc":"2.0","id":0,"method":"initialize"}'
        initialize = b"Content-Length: %d\r\n\r\n" % len(body) + body
        full = "cannot write to standard output: No space left on device"
        # (options, input, standard output, status, the line on standard error)
        cases = [
            (["--help"], b"", "/dev/full", 1, full),
            ([], initialize, "/dev/full", 1, full),
            (["--max-depth=0"], b"", None, 2, "a limit is a count of 1 or more: '0'"),
            (["--max-message=1e6"], b"", None, 2, "a limit is a count of 1 or more: '1e6'"),
            (["--max-document=\n"], b"", None, 2, r"a limit is a count of 1 or more: ''$'\n'"),
            (["x\x1b"], b"", None, 2, r"no operand is taken: 'x'$'\033'"),
            (["--log=/nonexistent/x.log"], b"", None, 2,
             "cannot open the log '/nonexistent/x.log': No such file or directory"),
        ]
        for options, data, out, status, line in cases:
            with open(out or os.devnull, "wb") as stdout:
                done = subprocess.run([SERVER, *options], input=data, stdout=stdout, stderr=subprocess.PIPE)
            self.assertEqual((done.returncode, done.stderr.decode().splitlines()[0]),
                             (status, "orvanec-lsp: " + line), options)

    def test_memory_that_runs_out_drops_one_message(self):
        text = ("var a : 4; \\ " * 8 + "\n") * 250000   # 26 MB, 2,000,000 declarations
        # (address space left to the server, what becomes of the open, of the
        # symbols): too little to read the text; enough for the text and its
        # document (some 230 MB at their peak), not for its symbols.
        for room, shown, symbols in ((50, "'textDocument/didOpen': out of memory", -32602),
                                     (300, None, -32603)):
            client = Client(options=("--max-message=67108864", "--max-document=67108864"))
            with open("/proc/%d/status" % client.process.pid) as status:
                size = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
            if size > 1 << 40:
                self.skipTest("a sanitizer's shadow memory takes the address space")
            resource.prlimit(client.process.pid, resource.RLIMIT_AS, (size + (room << 20),) * 2)
            client.notify("textDocument/didOpen", {"textDocument": {"uri": URI, "version": 1, "text": text}})
            first = client.read()
            if shown:
                self.assertIn(shown, first["params"]["message"])
            else:
                self.assertEqual(len(first["params"]["diagnostics"]), 1001)
            reply = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
            self.assertEqual(reply["error"]["code"], symbols)
            self.assertEqual(client.close(), 0)

    def test_no_buffer_is_sized_by_a_claim(self):
        client = Client(options=("--max-message=2147483648",))
        def peak():
            with open("/proc/%d/status" % client.process.pid) as status:
                return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmPeak:"))
        before = peak()
        client.send_raw(b"Content-Length: 1073741824\r\n\r\n" + b" " * (1 << 20))
        client.send({"jsonrpc": "2.0", "id": 1, "method": "shutdown"})  # inside the body, unread
        self.assertLess(peak() - before, 256 << 20)
        client.process.stdin.close()
        self.assertEqual(client.wait(), 1)
        self.assertIn("ended inside a message of 1073741824 bytes", client.log()[-1])

    def test_a_reply_of_a_location_per_name_takes_memory_near_its_text(self):
        # 100,000 declarations of one name: a location each, about 10 MB of
        # text a reply, which a JSON value per location made twelve times over.
        text = "var x : 4;\n" * 100000
        name = {"textDocument": {"uri": URI}, "position": {"line": 0, "character": 4}}
        for method, params in (("textDocument/references", name),
                               ("textDocument/documentHighlight", name),
                               ("workspace/symbol", {"query": "x"})):
            client = Client()
            with open("/proc/%d/status" % client.process.pid) as status:
                if next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) > 1 << 30:
                    self.skipTest("a sanitizer's shadow memory takes the address space")
            client.open(text)
            before = self.peak(client)
            found = client.request(method, params)["result"]
            self.assertEqual(len(found), 100000, method)
            reply = len(json.dumps(found, separators=(",", ":")))
            self.assertLess(self.peak(client) - before, 4 * reply, method)
            self.assertEqual(client.close(), 0)

    @staticmethod
    def peak(client):
        """The most memory the server has held, in bytes."""
        with open("/proc/%d/status" % client.process.pid) as status:
            return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmHWM:"))


class Documents(unittest.TestCase):
    def test_diagnostics_follow_the_text(self):
        client = Client()
        found = client.open("var a : 4;\nvar b 8;\n")
        self.assertEqual(found["diagnostics"][0]["message"], "Expected ':', but found '8'")
        self.assertEqual(found["diagnostics"][0]["range"], span(1, 5, 1, 5))
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": URI, "version": 2},
            "contentChanges": [{"range": {"start": {"line": 1, "character": 5},
                                          "end": {"line": 1, "character": 5}}, "text": ": "}]})
        fixed = client.diagnostics()
        self.assertEqual((fixed["version"], fixed["diagnostics"]), (2, []))
        client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 3},
                                                 "contentChanges": [{"text": "var x :"}]})
        end = client.diagnostics()["diagnostics"][0]
        self.assertEqual(end["range"]["start"], {"line": 0, "character": 7})
        self.assertEqual(end["message"], "Expected 'specific type', but found 'EOF'")
        client.notify("textDocument/didClose", {"textDocument": {"uri": URI}})
        self.assertEqual(client.diagnostics()["diagnostics"], [])
        self.assertEqual(client.close(), 0)

    def test_the_text_after_a_zero_byte_is_kept_for_the_changes_to_come(self):
        # Read up to the zero byte, as orvanec reads a file; what follows it
        # counts once a change takes the zero byte out.
        client = Client()
        client.open("var a : 4;\0\nvar b : 8;")
        def symbols():
            return [s["name"] for s in client.request(
                "textDocument/documentSymbol", {"textDocument": {"uri": URI}})["result"]]
        self.assertEqual(symbols(), ["a"])
        client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2}, "contentChanges": [
            {"range": {"start": {"line": 1, "character": 4}, "end": {"line": 1, "character": 5}}, "text": "c"},
            {"range": {"start": {"line": 0, "character": 10}, "end": {"line": 0, "character": 11}}, "text": ""}]})
        self.assertEqual(client.diagnostics()["version"], 2)
        self.assertEqual(symbols(), ["a", "c"])
        self.assertEqual(client.close(), 0)

    def test_symbols_and_hover(self):
        client = Client()
        client.open("var count : 4;\n  var y : 8\n")
        symbols = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})["result"]
        self.assertEqual([(s["name"], s["detail"], s["kind"]) for s in symbols],
                         [("count", "4 bytes", 13), ("y", "8 bytes", 13)])
        self.assertEqual(symbols[1]["range"], {"start": {"line": 1, "character": 2},
                                               "end": {"line": 1, "character": 11}})
        self.assertEqual(symbols[1]["selectionRange"]["start"], {"line": 1, "character": 6})
        hover = client.request("textDocument/hover", {"textDocument": {"uri": URI},
                                                      "position": {"line": 0, "character": 1}})["result"]
        self.assertEqual(report_row(hover), "[0x0080] | KEYWORD      | var")
        self.assertIsNone(client.request("textDocument/hover", {
            "textDocument": {"uri": URI}, "position": {"line": 0, "character": 3}})["result"])
        self.assertEqual(client.close(), 0)

    def test_semantic_tokens_with_comments_and_lines(self):
        text = "var x; /* a\nb */ ??=define\n1.5 'q' \\raw\n"
        for multiline, comment in ((False, [(0, 7, 4, COMMENT), (1, 0, 4, COMMENT)]),
                                   (True, [(0, 7, 9, COMMENT)])):
            client = Client(multiline=multiline)
            client.open(text)
            data = client.request("textDocument/semanticTokens/full",
                                  {"textDocument": {"uri": URI}})["result"]["data"]
            self.assertEqual(tokens(data), [(0, 0, 3, KEYWORD), (0, 4, 1, VARIABLE), (0, 5, 1, OPERATOR),
                                            *comment, (1, 5, 3, MACRO), (1, 8, 6, MACRO),
                                            (2, 0, 3, NUMBER), (2, 4, 3, STRING), (2, 8, 4, UNCLASSIFIED)])
            ranged = client.request("textDocument/semanticTokens/range", {
                "textDocument": {"uri": URI},
                "range": {"start": {"line": 2, "character": 0}, "end": {"line": 2, "character": 5}}})
            self.assertEqual(tokens(ranged["result"]["data"]), [(2, 0, 3, NUMBER), (2, 4, 3, STRING)])
            self.assertEqual(client.close(), 0)

    def test_a_token_merged_across_a_comment_is_highlighted_around_it(self):
        # Each "- -" is one token, merged across the comment between its
        # pieces: the comment is a comment, the pieces the operator's, and
        # nothing after them moves (once a delta line wrapped to 2^64 - 1,
        # and the second text's later tokens moved 13 columns).
        cases = [
            ("int d = a -   // minus\n-b;\n",
             [(0, 0, 3, KEYWORD), (0, 4, 1, VARIABLE), (0, 6, 1, OPERATOR), (0, 8, 1, VARIABLE),
              (0, 10, 1, OPERATOR), (0, 14, 8, COMMENT), (1, 0, 1, OPERATOR), (1, 1, 1, VARIABLE),
              (1, 2, 1, OPERATOR)]),
            ("x = y - /* m */ -z; w = 1;",
             [(0, 0, 1, VARIABLE), (0, 2, 1, OPERATOR), (0, 4, 1, VARIABLE), (0, 6, 1, OPERATOR),
              (0, 8, 7, COMMENT), (0, 16, 1, OPERATOR), (0, 17, 1, VARIABLE), (0, 18, 1, OPERATOR),
              (0, 20, 1, VARIABLE), (0, 22, 1, OPERATOR), (0, 24, 1, NUMBER), (0, 25, 1, OPERATOR)]),
        ]
        for multiline in (False, True):
            client = Client(multiline=multiline)
            for text, expected in cases:
                client.open(text)
                data = client.request("textDocument/semanticTokens/full",
                                      {"textDocument": {"uri": URI}})["result"]["data"]
                assert_in_order(self, data)
                self.assertEqual(tokens(data), expected, text)
            # A range from inside the merged token has the pieces and the
            # comment in it, and no other.
            client.open(cases[0][0])
            for start, expected in (((1, 0), cases[0][1][6:]), ((0, 12), cases[0][1][5:])):
                ranged = client.request("textDocument/semanticTokens/range", {
                    "textDocument": {"uri": URI},
                    "range": {"start": {"line": start[0], "character": start[1]},
                              "end": {"line": 2, "character": 0}}})["result"]["data"]
                self.assertEqual(tokens(ranged), expected, start)
            client.open(cases[1][0])
            # The merged token is under each of its pieces, the comment under none.
            for character, value in ((6, "[0x0010] | OPERATOR     | --"), (10, None),
                                     (16, "[0x0010] | OPERATOR     | --")):
                hover = client.request("textDocument/hover", {
                    "textDocument": {"uri": URI}, "position": {"line": 0, "character": character}})["result"]
                self.assertEqual(hover and report_row(hover), value, character)
            self.assertEqual(client.close(), 0)


class Diagnostics(unittest.TestCase):
    # (text, where the error is shown, the token found or None, its message
    # there): a missing text's error just after the token before it, the
    # token found beside it; a wrong token's on that token.
    ERRORS = [
        ("var a : 4\nvar b : 8;\n", span(0, 9, 0, 9), span(1, 0, 1, 3),
         "found here, where ';' was expected"),
        ("var b 8;", span(0, 5, 0, 5), span(0, 6, 0, 7), "found here, where ':' was expected"),
        ("var a : 4  ", span(0, 9, 0, 9), span(0, 11, 0, 11), "the text ends here, where ';' was expected"),
        ("var 5 : 4;", span(0, 4, 0, 5), None, None),
        ("var x :", span(0, 7, 0, 7), None, None),
    ]

    def test_a_missing_text_is_shown_after_the_token_before_it(self):
        client = Client()
        for text, place, found, message in self.ERRORS:
            error = client.open(text)["diagnostics"][0]
            self.assertEqual((error["severity"], error["range"]), (1, place), text)
            related = [(r["location"]["range"], r["message"]) for r in error.get("relatedInformation", [])]
            self.assertEqual(related, [(found, message)] if found else [], text)
        self.assertEqual(client.close(), 0)

    def test_the_quick_fix_inserts_what_the_parser_expected(self):
        client = Client()
        for text, place, found, _ in self.ERRORS:
            published = client.open(text)["diagnostics"]
            asked = {"textDocument": {"uri": URI}, "range": place, "context": {"diagnostics": []}}
            actions = client.request("textDocument/codeAction", asked)["result"]
            if found is None:  # a kind was wanted: no text to insert
                self.assertEqual(actions, [], text)
                continue
            self.assertEqual([(a["kind"], a["diagnostics"]) for a in actions],
                             [("quickfix", published[:1])], text)
            edits = actions[0]["edit"]["changes"][URI]
            self.assertEqual([e["range"] for e in edits], [place], text)
            client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2},
                                                     "contentChanges": [{"range": e["range"], "text": e["newText"]}
                                                                        for e in edits]})
            self.assertEqual(client.diagnostics()["diagnostics"], [], text)
        # None for a range away from the error.
        client.open("var a : 4;\nvar b : 4;\n\nvar c 4;\n")
        asked = {"textDocument": {"uri": URI}, "range": span(0, 0, 1, 0), "context": {"diagnostics": []}}
        self.assertEqual(client.request("textDocument/codeAction", asked)["result"], [])
        self.assertEqual(client.close(), 0)

    def test_tokens_that_fit_no_rule_are_shown_as_the_setting_says(self):
        text = "int a = b / c; x = y / z;"
        # (initializationOptions, settings changed after, the severities shown
        # then, the severities after: None when a setting that changes nothing
        # publishes nothing again)
        cases = [
            (None, None, [2, 2], None),
            ({"unknownTokens": "hint"}, {"unknownTokens": "information"}, [4, 4], [3, 3]),
            ({"unknownTokens": "off"}, {"orvane": {"unknownTokens": "warning"}}, [], [2, 2]),
            ({"unknownTokens": "information"}, {"unknownTokens": "loud"}, [3, 3], None),
            ({"unknownTokens": "hint"}, {"unknownTokens": "hint"}, [4, 4], None),
            ({"unknownTokens": "hint"}, 5, [4, 4], None),
        ]
        for options, settings, first, then in cases:
            client = Client(initialization=options)
            self.assertEqual([d["severity"] for d in client.open(text)["diagnostics"]], first, options)
            if settings:
                client.notify("workspace/didChangeConfiguration", {"settings": settings})
                # A request makes the server publish what it holds first.
                client.send({"jsonrpc": "2.0", "id": 99, "method": "textDocument/hover",
                             "params": at(0, 0)})
                published = []
                while (message := client.read()).get("id") != 99:
                    published += [message["params"]["diagnostics"]] if "params" in message and \
                        message.get("method") == "textDocument/publishDiagnostics" else []
                self.assertEqual([[d["severity"] for d in p] for p in published],
                                 [then] if then is not None else [], settings)
            self.assertEqual(client.close(), 0)
            self.assertEqual(any("ignored" in line and "setting" in line for line in client.log()),
                             settings in ({"unknownTokens": "loud"}, 5), settings)


class Navigation(unittest.TestCase):
    TEXT = "var count : 4;\nvar b : 8;\nint x = count + b;\n  count = other;\nvar count : 2;\n"

    def test_definition_of_a_declared_name(self):
        # (position, the declaration's name, or None)
        cases = [
            ((2, 8), span(0, 4, 0, 9)),    # a use
            ((3, 6), span(0, 4, 0, 9)),    # its last character
            ((4, 5), span(0, 4, 0, 9)),    # a second declaration: the first
            ((0, 4), span(0, 4, 0, 9)),    # the name itself
            ((2, 16), span(1, 4, 1, 5)),
            ((3, 12), None),               # never declared
            ((2, 0), None),                # a keyword
            ((2, 13), None),               # a blank
        ]
        client = Client()
        client.open(self.TEXT)
        for (line, character), expected in cases:
            found = client.request("textDocument/definition", at(line, character))["result"]
            self.assertEqual(found, expected and {"uri": URI, "range": expected}, (line, character))
        self.assertEqual(client.close(), 0)

    # (position, the ranges of references without the declarations, of the
    # highlights with their kinds): every identifier of a declared name.
    USES = [
        ((2, 8), [span(2, 8, 2, 13), span(3, 2, 3, 7)],
         [(span(0, 4, 0, 9), 3), (span(2, 8, 2, 13), 2), (span(3, 2, 3, 7), 2), (span(4, 4, 4, 9), 3)]),
        ((1, 4), [span(2, 16, 2, 17)], [(span(1, 4, 1, 5), 3), (span(2, 16, 2, 17), 2)]),
        ((3, 10), None, None),  # never declared
        ((2, 14), None, None),  # an operator
    ]

    def test_references_and_highlights_of_a_declared_name(self):
        client = Client()
        client.open(self.TEXT)
        for (line, character), uses, highlights in self.USES:
            for include in (False, True):
                found = client.request("textDocument/references", {
                    **at(line, character), "context": {"includeDeclaration": include}})["result"]
                expected = uses and ([h for h, _ in highlights] if include else uses)
                self.assertEqual(found and [(f["uri"], f["range"]) for f in found],
                                 expected and [(URI, r) for r in expected], (line, character, include))
            found = client.request("textDocument/documentHighlight", at(line, character))["result"]
            self.assertEqual(found and [(h["range"], h["kind"]) for h in found], highlights, (line, character))
        self.assertEqual(client.close(), 0)

    def test_hover_says_the_kind_and_a_name_s_declaration(self):
        # (position, the lines before the report's row)
        cases = [
            ((2, 8), ["an identifier: count", "declared on line 1: var count : 4; (4 bytes)"]),
            ((3, 10), ["an identifier: other"]),
            ((2, 0), ["a keyword: int"]),
            ((1, 8), ["a number: 8"]),
            ((2, 14), ["an operator: +"]),
        ]
        client = Client()
        client.open(self.TEXT)
        for (line, character), words in cases:
            value = client.request("textDocument/hover", at(line, character))["result"]["contents"]["value"]
            self.assertEqual(value.splitlines()[:-1], words, (line, character))
        self.assertEqual(client.close(), 0)

    def test_completion_offers_the_keywords_and_the_declared_names(self):
        client = Client()
        client.open(self.TEXT)
        items = client.request("textDocument/completion", at(3, 2))["result"]["items"]
        by_label = {item["label"]: (item["kind"], item["detail"]) for item in items}
        self.assertEqual(len(by_label), len(items))  # each name once
        for label, expected in (("var", (14, "keyword")), ("define", (14, "directive")),
                                ("count", (6, "4 bytes")), ("b", (6, "8 bytes"))):
            self.assertEqual(by_label.get(label), expected, label)
        self.assertNotIn("other", by_label)
        self.assertEqual(client.close(), 0)

    def test_folding_ranges_of_block_comments_and_blocks(self):
        # (text, the ranges as (first line, last line, kind))
        cases = [
            ("int f(void) {\n  return 1;\n}\n", [(0, 1, None)]),
            ("/* a\n b\n c */ x;\n// one\n// line\n", [(0, 2, "comment")]),
            ("{\n {\n  x;\n }\n}\n{ }\n{\n}\n", [(1, 2, None), (0, 3, None)]),
            ("}\n{\n\n", []),  # unmatched
        ]
        client = Client()
        for text, expected in cases:
            client.open(text)
            found = client.request("textDocument/foldingRange", {"textDocument": {"uri": URI}})["result"]
            self.assertEqual([(r["startLine"], r["endLine"], r.get("kind")) for r in found], expected, text)
        self.assertEqual(client.close(), 0)

    def test_workspace_symbols_over_the_open_documents(self):
        client = Client()
        client.open(self.TEXT)
        client.open("var Counter : 1;\n", "file:///other.orv")
        # (query, the names found with their documents)
        for query, expected in (("COUN", [(URI, "count"), (URI, "count"), ("file:///other.orv", "Counter")]),
                                ("b", [(URI, "b")]), ("zz", [])):
            found = client.request("workspace/symbol", {"query": query})["result"]
            self.assertEqual(sorted((s["location"]["uri"], s["name"]) for s in found), sorted(expected), query)
        client.notify("textDocument/didClose", {"textDocument": {"uri": "file:///other.orv"}})
        found = client.request("workspace/symbol", {"query": "coun"})["result"]
        self.assertEqual([s["location"]["range"] for s in found], [span(0, 0, 0, 14), span(4, 0, 4, 14)])
        self.assertEqual(client.close(), 0)


def applied(data, edits):
    """The semantic tokens' numbers after a delta's edits, each placed on the
    numbers before any of them, as the protocol places them."""
    done, at = [], 0
    for edit in sorted(edits, key=lambda e: e["start"]):
        done += data[at:edit["start"]] + edit.get("data", [])
        at = edit["start"] + edit["deleteCount"]
    return done + data[at:]


class SemanticTokensDelta(unittest.TestCase):
    TEXT = "var a : 4;\n/* one\ntwo */ int f(void) { return a + 1; }\nx = y - /* m */ -z;\n"
    # Changes, each a list of contentChanges: a token in, one out, a comment
    # opened and closed, the whole text, none of the numbers changed.
    CHANGES = [
        [insertion(0, 0, "int q; ")],
        [{"range": span(2, 7, 2, 11), "text": ""}],
        [insertion(1, 0, "/* ")],
        [insertion(0, 0, "*/")],
        [{"text": "var only : 1;"}],
        [{"range": span(0, 0, 0, 3), "text": "var"}],
    ]

    def test_a_delta_applied_to_the_last_tokens_gives_the_whole_tokens(self):
        for multiline in (False, True):
            client = Client(multiline=multiline)
            client.open(self.TEXT)
            document = {"textDocument": {"uri": URI}}
            last = client.request("textDocument/semanticTokens/full", document)["result"]
            ids = {last["resultId"]}
            for version, changes in enumerate(self.CHANGES, 2):
                client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": version},
                                                         "contentChanges": changes})
                delta = client.request("textDocument/semanticTokens/full/delta",
                                       {**document, "previousResultId": last["resultId"]})["result"]
                whole = client.request("textDocument/semanticTokens/full", document)["result"]
                data = applied(last["data"], delta["edits"])
                self.assertEqual(data, whole["data"], changes)
                assert_in_order(self, data)
                self.assertEqual(len(delta["edits"]), 0 if whole["data"] == last["data"] else 1, delta)
                self.assertNotIn(delta["resultId"], ids)
                ids |= {delta["resultId"], whole["resultId"]}
                last = whole
            # An id that is not the last one sent: the whole tokens again.
            stale = client.request("textDocument/semanticTokens/full/delta",
                                   {**document, "previousResultId": "no such id"})["result"]
            self.assertEqual(stale["data"], last["data"])
            self.assertEqual(client.close(), 0)

    def test_the_delta_is_offered(self):
        client = Client()
        self.assertEqual(client.result["capabilities"]["semanticTokensProvider"]["full"], {"delta": True})
        self.assertEqual(client.close(), 0)


class Positions(unittest.TestCase):
    # (text, the token to find, its start in UTF-16 and in UTF-8 code units)
    CASES = [
        ("x", "x", (0, 0), (0, 0)),
        ("\u00e9 x", "x", (0, 2), (0, 3)),           # two bytes, one unit
        ("\u4e2d x", "x", (0, 2), (0, 4)),           # three bytes, one unit
        ("\U0001F600 x", "x", (0, 3), (0, 5)),       # four bytes, two units
        ("a\r\nx", "x", (1, 0), (1, 0)),             # the CR belongs to the line's end
        ("a\rx", "x", (1, 0), (1, 0)),               # a lone CR ends a line
        ("a\r\r\nx", "x", (2, 0), (2, 0)),           # so does the one before a CR LF
        ("\"\u00e9\" x", "x", (0, 4), (0, 5)),
    ]

    def test_conversions(self):
        for encodings, column in ((None, 2), (["utf-8", "utf-16"], 3)):
            client = Client(encodings)
            self.assertEqual(client.result["capabilities"]["positionEncoding"],
                             "utf-8" if encodings else "utf-16")
            for text, _, utf16, utf8 in self.CASES:
                client.open(text)
                line, character = utf16 if column == 2 else utf8
                hover = client.request("textDocument/hover", {
                    "textDocument": {"uri": URI},
                    "position": {"line": line, "character": character}})["result"]
                self.assertEqual(report_row(hover), "[0x0100] | IDENTIFIER   | x", text)
                self.assertEqual(hover["range"]["start"], {"line": line, "character": character}, text)
            self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=1)
