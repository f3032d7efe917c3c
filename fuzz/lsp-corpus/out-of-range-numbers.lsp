Content-Length: 75

{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}}Content-Length: 52

{"jsonrpc":"2.0","method":"initialized","params":{}}Content-Length: 134

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":1,"text":"var a : 4;"}}}Content-Length: 138

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":1e300,"text":"var b : 8;"}}}Content-Length: 161

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///seed.orv","version":1e300},"contentChanges":[{"text":"var c : 8;"}]}}Content-Length: 148

{"jsonrpc":"2.0","id":10,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":1e300,"character":0}}}Content-Length: 148

{"jsonrpc":"2.0","id":11,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":1e300}}}Content-Length: 139

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":-1e300,"text":"var b : 8;"}}}Content-Length: 162

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///seed.orv","version":-1e300},"contentChanges":[{"text":"var c : 8;"}]}}Content-Length: 149

{"jsonrpc":"2.0","id":12,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":-1e300,"character":0}}}Content-Length: 149

{"jsonrpc":"2.0","id":13,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":-1e300}}}Content-Length: 137

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":-5.0,"text":"var b : 8;"}}}Content-Length: 160

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///seed.orv","version":-5.0},"contentChanges":[{"text":"var c : 8;"}]}}Content-Length: 147

{"jsonrpc":"2.0","id":14,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":-5.0,"character":0}}}Content-Length: 147

{"jsonrpc":"2.0","id":15,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":-5.0}}}Content-Length: 136

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":5.0,"text":"var b : 8;"}}}Content-Length: 159

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///seed.orv","version":5.0},"contentChanges":[{"text":"var c : 8;"}]}}Content-Length: 146

{"jsonrpc":"2.0","id":16,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":5.0,"character":0}}}Content-Length: 146

{"jsonrpc":"2.0","id":17,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":5.0}}}Content-Length: 135

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":-1,"text":"var b : 8;"}}}Content-Length: 158

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///seed.orv","version":-1},"contentChanges":[{"text":"var c : 8;"}]}}Content-Length: 145

{"jsonrpc":"2.0","id":18,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":-1,"character":0}}}Content-Length: 145

{"jsonrpc":"2.0","id":19,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":-1}}}Content-Length: 152

{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///seed.orv","version":9223372036854775808,"text":"var b : 8;"}}}Content-Length: 175

{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///seed.orv","version":9223372036854775808},"contentChanges":[{"text":"var c : 8;"}]}}Content-Length: 162

{"jsonrpc":"2.0","id":20,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":9223372036854775808,"character":0}}}Content-Length: 162

{"jsonrpc":"2.0","id":21,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":9223372036854775808}}}Content-Length: 144

{"jsonrpc":"2.0","id":99,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///seed.orv"},"position":{"line":0,"character":4}}}