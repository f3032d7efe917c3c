// What the language server knows of a document, from the front end, with
// no JSON in sight: its tokens with their places, the comments between
// them, the parser's declarations and its syntax error; and the conversion
// between byte offsets and the protocol's positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"

namespace orvane::lsp {

// Half-open spans of bytes of the document as written.
struct Span {
    size_t start;
    size_t end;
};

struct Lexeme {
    TKN_CTX ctx;
    Span span;
    std::string text; // as the front end stores it (trigraphs replaced)
};

struct Declaration {
    std::string name;
    std::string size;
    Span whole; // from "var" to the last token the parser took
    Span name_span;
};

struct Analysis {
    std::vector<Lexeme> tokens;
    std::vector<Span> comments;
    std::vector<Declaration> declarations;
    bool syntax_error = false;
    Span error_span{0, 0};   // the token where the parser stopped, or the end
    std::string error_words; // the parser's own words
};

// Lexes and parses `text` as orvanec reads a file holding it (up to its
// first zero byte).
Analysis Analyze(const std::string& text);

// The report's row of one token, "[0x0080] | KEYWORD      | var".
std::string ReportRow(const Lexeme& token);

enum class Encoding { UTF8, UTF16 };

struct Position {
    size_t line;      // from 0; lines end at LF, a CR before it is part of the end
    size_t character; // in code units of the encoding
};

// Byte offsets of a text and the protocol's positions, both ways. In UTF-16
// a byte that begins no UTF-8 sequence counts as one unit, as the U+FFFD a
// client shows for it.
class Lines {
  public:
    Lines(const std::string& text, Encoding encoding);
    Position At(size_t offset) const;
    // The offset of `position`, clamped to its line's end (before a CR)
    // and to the text's end.
    size_t Offset(Position position) const;
    size_t LineCount() const {
        return starts_.size();
    }
    // The end of line `line`'s text, before its CR LF or LF.
    size_t LineEnd(size_t line) const;
    // Code units between two offsets of one line.
    size_t Units(size_t from, size_t to) const;

  private:
    const std::string& text_;
    Encoding encoding_;
    std::vector<size_t> starts_;
};

} // namespace orvane::lsp
