// What the language server knows of a document, from the front end, with
// no JSON in sight: its tokens and comments as spans of the text, the
// parser's declarations and its syntax error; and the conversion between
// byte offsets and the protocol's positions, walked in order.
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

// A token (or a comment, of kind TOK_COMMENT) of the document. A "var"
// that begins a declaration tells how many tokens the parser took for it
// (4 or 5: "var", the name, ":", the size and perhaps ";"); 0 elsewhere.
struct Lexeme {
    TKN_CTX ctx;
    Span span;
    unsigned taken;
};

// The tokens and comments of a document in the order of the text, packed
// a few bytes each (deltas as variable-length numbers): the spans point
// into the document's text, which is not copied.
class Lexemes {
  public:
    void Push(const Lexeme& lexeme);
    size_t Count() const {
        return count_;
    }

    // Reads the lexemes in order from one of them on.
    class Cursor {
      public:
        bool Next(Lexeme* lexeme);

      private:
        friend class Lexemes;
        const Lexemes* lexemes_;
        size_t byte_;
        size_t start_; // of the lexeme before
    };
    Cursor Begin() const;
    // The last lexeme that begins at or before `offset`; false when none does.
    bool Before(size_t offset, Lexeme* lexeme) const;

  private:
    // A cursor's state at every MARK_EVERY-th lexeme, for Before.
    struct Mark {
        size_t byte;
        size_t previous_start;
        size_t start;
    };
    static constexpr size_t MARK_EVERY = 64;

    std::vector<uint8_t> bytes_;
    std::vector<Mark> marks_;
    size_t count_ = 0;
    size_t last_start_ = 0;
};

struct Analysis {
    Lexemes lexemes;
    bool syntax_error = false;
    Span error_span{0, 0};   // the token where the parser stopped, or the end
    std::string error_words; // the parser's own words
};

// Lexes and parses `text` as orvanec reads a file holding it (up to its
// first zero byte). Memory beyond the result stays within a copy of the
// text (none when it holds no trigraph) and a few tokens.
Analysis Analyze(const std::string& text);

// A token's text as the front end stores it (trigraphs replaced, pieces
// merged), made again from its span by the front end.
std::string TokenText(const std::string& text, Span span);

// The report's row of one token, "[0x0080] | KEYWORD      | var".
std::string ReportRow(TKN_CTX ctx, const std::string& token_text);

enum class Encoding { UTF8, UTF16 };

struct Position {
    size_t line;      // from 0; lines end at LF, a CR before it is part of the end
    size_t character; // in code units of the encoding
};

// Code units of the bytes [from, to) of `text`. In UTF-16 a byte that
// begins no UTF-8 sequence counts as one unit, as the U+FFFD a client
// shows for it.
size_t Units(const std::string& text, size_t from, size_t to, Encoding encoding);

// The offset of `position`, clamped to its line's end (before a CR) and to
// the text's end. One walk over the text up to it.
size_t OffsetOf(const std::string& text, Position position, Encoding encoding);

// The positions of offsets given in increasing order, each found by
// walking on from the one before: a text is walked once, however long its
// lines.
class Walker {
  public:
    Walker(const std::string& text, Encoding encoding) : text_(text), encoding_(encoding) {}
    // The position of `offset` (clamped to the text's end), which is not
    // before the one of the call before.
    Position To(size_t offset);

  private:
    const std::string& text_;
    Encoding encoding_;
    size_t offset_ = 0;
    Position position_{0, 0};
};

} // namespace orvane::lsp
