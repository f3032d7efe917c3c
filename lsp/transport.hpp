// The Language Server Protocol's transport: messages framed by a
// Content-Length header, read from and written to a file. It knows nothing
// of JSON: a body is bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::lsp {

// A message's body in the blocks it was read in, none of more than 64 KiB:
// no block is sized by what a header claims, and the parse lets each one
// go as soon as it has read it.
using Body = std::vector<std::string>;

enum class Read {
    MESSAGE,    // `body` holds the next message
    DROPPED,    // a message over the limit, or one memory could not hold: read
                // and dropped; `body` holds its first bytes, `problem` why
    BAD_HEADER, // a header it cannot read; `problem` says how; the reader
                // goes on at the next "Content-Length:" of the input
    END,        // the input ended (`problem` says so when it ended in a message)
};

// The bytes of a dropped message kept to tell who sent it.
inline constexpr size_t DROPPED_PREFIX = 4096;

class Reader {
  public:
    // Reads `in`, keeping no body larger than `max_body` bytes.
    Reader(FILE* in, size_t max_body) : in_(in), max_body_(max_body) {}
    // The next message or the next failure.
    Read Next(Body* body, std::string* problem);
    // Whether a message may be read at once: bytes it holds, or bytes the
    // input has ready (its end too). The input must be unbuffered, or the
    // bytes its buffer holds go unseen.
    bool Ready() const;

  private:
    int Get();
    void GiveBack(const std::string& bytes);
    bool FindContentLength();
    bool ReadLine(std::string* line, std::string* problem);
    Read ReadHeader(size_t* length, std::string* problem);
    Read ReadBody(size_t length, Body* body, std::string* problem);

    FILE* in_;
    size_t max_body_;
    std::string back_; // bytes given back, read again before the input's
    size_t back_at_ = 0;
    bool lost_ = false; // after a bad header: look for the next one
};

// Writes `body` framed; false when `out` cannot take it.
bool WriteMessage(FILE* out, const std::string& body);

} // namespace orvane::lsp
