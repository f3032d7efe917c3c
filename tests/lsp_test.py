#!/usr/bin/env python3
"""orvanec-lsp driven over pipes as an editor drives it: the lifecycle, each
request and notification, each error path, bad frames and bad bytes, and a
table of position conversions with text beyond ASCII, in UTF-16 and UTF-8.
Usage: lsp_test.py ORVANEC_LSP"""
import json
import subprocess
import sys
import unittest

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/orvanec-lsp"
URI = "file:///project/decls.orv"
KEYWORD, VARIABLE, NUMBER, STRING, OPERATOR, MACRO, COMMENT, UNCLASSIFIED = range(8)


class Client:
    """A client over pipes: sends framed messages, reads framed replies."""

    def __init__(self, encodings=None, multiline=False, initialize=True):
        self.process = subprocess.Popen([SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 0
        if initialize:
            capabilities = {"textDocument": {"semanticTokens": {"multilineTokenSupport": multiline}}}
            if encodings:
                capabilities["general"] = {"positionEncodings": encodings}
            self.result = self.request("initialize", {"capabilities": capabilities})["result"]
            self.notify("initialized", {})

    def send_raw(self, data: bytes):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        body = json.dumps(message).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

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


class Lifecycle(unittest.TestCase):
    def test_initialize_names_the_server_and_its_capabilities(self):
        client = Client()
        capabilities = client.result["capabilities"]
        self.assertEqual(client.result["serverInfo"]["name"], "orvanec-lsp")
        self.assertEqual(capabilities["positionEncoding"], "utf-16")
        self.assertEqual(capabilities["textDocumentSync"], {"openClose": True, "change": 2})
        self.assertIn("comment", capabilities["semanticTokensProvider"]["legend"]["tokenTypes"])
        self.assertTrue(capabilities["documentSymbolProvider"] and capabilities["hoverProvider"])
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

    def test_bad_frames_and_bytes_do_not_end_it(self):
        client = Client()
        client.send_raw(b"Content-Type: text/plain\r\n\r\n")   # no length: skipped
        client.send_raw(b"Content-Length: x\r\n\r\n")
        client.send_raw(b"Content-Length: 2\r\n\r\n\xff\xfe")   # not UTF-8, not JSON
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


class Documents(unittest.TestCase):
    def test_diagnostics_follow_the_text(self):
        client = Client()
        found = client.open("var a : 4;\nvar b 8;\n")
        self.assertEqual(found["diagnostics"][0]["message"], "Expected ':', but found '8'")
        self.assertEqual(found["diagnostics"][0]["range"],
                         {"start": {"line": 1, "character": 6}, "end": {"line": 1, "character": 7}})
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
        self.assertEqual(hover["contents"]["value"], "[0x0080] | KEYWORD      | var")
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


class Positions(unittest.TestCase):
    # (text, the token to find, its start in UTF-16 and in UTF-8 code units)
    CASES = [
        ("x", "x", (0, 0), (0, 0)),
        ("\u00e9 x", "x", (0, 2), (0, 3)),           # two bytes, one unit
        ("\u4e2d x", "x", (0, 2), (0, 4)),           # three bytes, one unit
        ("\U0001F600 x", "x", (0, 3), (0, 5)),       # four bytes, two units
        ("a\r\nx", "x", (1, 0), (1, 0)),             # the CR belongs to the line's end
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
                self.assertEqual(hover["contents"]["value"], "[0x0100] | IDENTIFIER   | x", text)
                self.assertEqual(hover["range"]["start"], {"line": line, "character": character}, text)
            self.assertEqual(client.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=1)
