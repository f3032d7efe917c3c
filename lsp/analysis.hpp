// What the language server knows of a document, with no JSON in sight:
// the front end's document of its text (tokens with their spans, comments,
// lines, declarations, the syntax error), and what the protocol's features
// make of it: the legend's type of each kind, the stretches to highlight,
// the words of a hover and of a diagnostic.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "OrvaneCompiler.hpp"

namespace orvane::lsp {

struct CloseDocument {
    void operator()(Document_t* doc) const {
        DocumentClose(doc);
    }
};
struct FreeLines {
    void operator()(Lines_t* lines) const {
        LinesFree(lines);
    }
};
using DocumentHandle = std::unique_ptr<Document_t, CloseDocument>;
using LinesHandle = std::unique_ptr<Lines_t, FreeLines>;

// The front end's document of `text`, which it takes over and reads as the
// program reads a file: up to its first zero byte. Throws std::bad_alloc
// when memory runs out.
DocumentHandle Analyze(std::string&& text);
// The text the document read.
std::string_view TextOf(const Document_t* doc);
// The lines of the document as the protocol counts them (LF, CR LF and a
// lone CR end a line).
const Lines_t* LinesOf(const Document_t* doc);
// The lines of any text, so counted, borrowing it; throws std::bad_alloc.
LinesHandle LinesOf(std::string_view text);

// The legend of the semantic tokens, by index. A token that fits no rule
// gets a type of its own, which a client that knows it can show and the
// others leave plain.
inline constexpr const char* TOKEN_TYPES[] = {"keyword",  "variable", "number",  "string",
                                              "operator", "macro",    "comment", "unclassified"};
enum TokenType { KEYWORD, VARIABLE, NUMBER, STRING, OPERATOR, MACRO, COMMENT, UNCLASSIFIED };
// The legend's type of a token of kind `ctx`.
TokenType TypeOf(TKN_CTX ctx);
// The kind in words, as a hover says it ("a keyword").
const char* KindInWords(TKN_CTX ctx);

// A stretch of the text to highlight: a token, a piece of one, or a comment.
struct Highlight {
    TextSpan_t span;
    TKN_CTX ctx; // TOK_COMMENT for a comment
};

// The stretches to highlight, in the order of the text, none empty and none
// overlapping another: each comment whole, and each token without the
// comments inside it (a merged token spans the comments between its
// pieces). From the first stretch that may reach `from` on.
class Highlights {
  public:
    Highlights(const Document_t* doc, size_t from);
    bool Next(Highlight* highlight);

  private:
    const Document_t* doc_;
    DocCursor_t tokens_;
    size_t comment_; // the next comment
    bool in_token_ = false;
    DocToken_t token_{}; // the token whose rest is to come, when in_token_
    size_t rest_ = 0;    // where that rest begins
};

// Whether `offset` lies inside a comment.
bool InComment(const Document_t* doc, size_t offset);
// The token at `index` (below the count).
DocToken_t TokenAt(const Document_t* doc, size_t index);
// A token's text as the front end made it (trigraphs replaced, pieces joined).
std::string TextOf(const DocToken_t& token);
// The report's row of a token, "[0x0080] | KEYWORD      | var".
std::string ReportRow(const DocToken_t& token);
// The parser's own words for the syntax error where it stopped
// ("Expected ':', but found '8'").
std::string SyntaxErrorWords(const Document_t* doc);

// Where the parser stopped on a syntax error, as a reader wants it shown.
struct SyntaxError {
    TextSpan_t found;    // the token it stopped on (empty at the text's end)
    TextSpan_t place;    // where the error is shown: just after the token before, when
                         // a text was missing; else on the token found
    std::string missing; // the text it expected, "" when it wanted a kind of token
};
// False when the parser read every token.
bool SyntaxErrorOf(const Document_t* doc, SyntaxError* error);
// The declaration's index of a name, by the name's text.
using Declared = std::unordered_map<std::string, size_t>;
// Every declared name and its first declaration.
Declared DeclaredNames(const Document_t* doc);
// The name token of declaration `index`.
DocToken_t DeclaredName(const Document_t* doc, size_t index);
// The declaration's tokens as a reader writes them: "var count : 4;".
std::string DeclarationText(const Document_t* doc, size_t index);

} // namespace orvane::lsp
