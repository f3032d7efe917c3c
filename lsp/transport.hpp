// The Language Server Protocol's transport: messages framed by a
// Content-Length header, read from and written to a file. It knows nothing
// of JSON: a body is bytes.
#pragma once

#include <cstdio>
#include <string>

namespace orvane::lsp {

enum class Read {
    MESSAGE,    // `body` holds the next message
    BAD_HEADER, // a header without a usable Content-Length: skipped, go on
    END,        // the input ended
};

// Reads the next message's header and body from `in`.
Read ReadMessage(FILE* in, std::string* body);
// Writes `body` framed; false when `out` cannot take it.
bool WriteMessage(FILE* out, const std::string& body);

} // namespace orvane::lsp
