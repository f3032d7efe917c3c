#include "analysis.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>

namespace orvane::lsp {

namespace {

// The legend's type of each kind, and its name in words, row by row as
// KIND_TABLE lists them.
struct KindType {
    TKN_CTX ctx;
    TokenType type;
    const char* words;
};
constexpr KindType TYPE_OF_KIND[] = {
    {TOK_NONE, UNCLASSIFIED, "a token of no kind"},
    {TOK_RAW, UNCLASSIFIED, "a token that fits no rule"},
    {TOK_STRING, STRING, "a string or character literal"},
    {TOK_LITERAL, UNCLASSIFIED, "a literal"},
    {TOK_OP, OPERATOR, "an operator"},
    {TOK_PREPROC, MACRO, "a preprocessor directive"},
    {TOK_COMMENT, COMMENT, "a comment"},
    {TOK_KEY, KEYWORD, "a keyword"},
    {TOK_ID, VARIABLE, "an identifier"},
    {TOK_NUM, NUMBER, "a number"},
};

constexpr bool EveryKindMapped() {
    if (std::size(TYPE_OF_KIND) != KIND_COUNT) {
        return false;
    }
    for (size_t row = 0; row < KIND_COUNT; row++) {
        if (TYPE_OF_KIND[row].ctx != KIND_TABLE[row].ctx) {
            return false;
        }
    }
    return true;
}
static_assert(EveryKindMapped(), "every kind of KIND_TABLE has its type, in the table's order");

// What a formatter of the library writes as snprintf does, as a string.
template <typename Format> std::string Formatted(Format format) {
    std::string text(format(nullptr, 0), '\0');
    format(text.data(), text.size() + 1); // its zero lands on the string's own
    return text;
}

// The index of the first comment that ends after `offset` (the count when
// none does): comments stand apart in order, so their ends rise too.
size_t FirstCommentPast(const Document_t* doc, size_t offset) {
    size_t lo = 0;
    size_t hi = DocumentCommentCount(doc);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (DocumentComment(doc, mid).end <= offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

} // namespace

DocumentHandle Analyze(std::string&& text) {
    DocumentHandle doc(DocumentOpen(std::move(text)));
    if (doc == nullptr) {
        throw std::bad_alloc(); // a text that is not null fails only so
    }
    return doc;
}

std::string_view TextOf(const Document_t* doc) {
    size_t size = 0;
    const char* text = DocumentText(doc, &size);
    return std::string_view(text, size);
}

const Lines_t* LinesOf(const Document_t* doc) {
    return DocumentLines(doc, LINE_ENDS_ANY);
}

LinesHandle LinesOf(std::string_view text) {
    LinesHandle lines(LinesMake(text.data(), text.size(), LINE_ENDS_ANY));
    if (lines == nullptr) {
        throw std::bad_alloc();
    }
    return lines;
}

namespace {

// The row of KIND_TABLE of a kind, KIND_COUNT for a value of none.
size_t RowOf(TKN_CTX ctx) {
    auto row = static_cast<size_t>(std::countr_zero(static_cast<uint32_t>(ctx)));
    return std::min(row, KIND_COUNT);
}

} // namespace

TokenType TypeOf(TKN_CTX ctx) {
    size_t row = RowOf(ctx);
    return row < KIND_COUNT ? TYPE_OF_KIND[row].type : UNCLASSIFIED;
}

const char* KindInWords(TKN_CTX ctx) {
    size_t row = RowOf(ctx);
    return row < KIND_COUNT ? TYPE_OF_KIND[row].words : "a token of no kind";
}

// The tokens from the last that begins at or before `from` (the ones before
// it end before it begins), and the comments from the first that ends
// after both that token's start and `from`.
Highlights::Highlights(const Document_t* doc, size_t from) : doc_(doc) {
    size_t first = DocumentTokenBefore(doc, from);
    tokens_ = DocumentTokensFrom(doc, first < DocumentTokenCount(doc) ? first : 0);
    DocCursor_t peek = tokens_;
    DocToken_t token;
    size_t begin = DocumentNextToken(&peek, &token) ? std::min(from, token.span.start) : from;
    comment_ = FirstCommentPast(doc, begin);
}

// A token's rest runs up to the next comment that begins inside it, which
// comes next, and on after it; past the last token the comments are left.
bool Highlights::Next(Highlight* highlight) {
    size_t comments = DocumentCommentCount(doc_);
    for (;;) {
        if (!in_token_ && DocumentNextToken(&tokens_, &token_)) {
            in_token_ = true;
            rest_ = token_.span.start;
        }
        size_t token_end = in_token_ ? token_.span.end : SIZE_MAX;
        TextSpan_t comment =
            comment_ < comments ? DocumentComment(doc_, comment_) : TextSpan_t{SIZE_MAX, SIZE_MAX};
        size_t piece_end = std::min(token_end, comment.start);
        if (in_token_ && piece_end > rest_) {
            *highlight = Highlight{TextSpan_t{rest_, piece_end}, token_.ctx};
            rest_ = piece_end;
            return true;
        }
        if (comment_ < comments && comment.start < token_end) {
            comment_++;
            rest_ = std::max(rest_, comment.end);
            *highlight = Highlight{comment, TOK_COMMENT};
            return true;
        }
        if (!in_token_) {
            return false;
        }
        in_token_ = false;
    }
}

bool InComment(const Document_t* doc, size_t offset) {
    size_t found = FirstCommentPast(doc, offset);
    return found < DocumentCommentCount(doc) && DocumentComment(doc, found).start <= offset;
}

DocToken_t TokenAt(const Document_t* doc, size_t index) {
    DocCursor_t cursor = DocumentTokensFrom(doc, index);
    DocToken_t token{};
    DocumentNextToken(&cursor, &token);
    return token;
}

std::string TextOf(const DocToken_t& token) {
    return std::string(token.text, token.size);
}

std::string ReportRow(const DocToken_t& token) {
    return Formatted([&](char* out, size_t capacity) {
        return FormatReportRow(token.ctx, token.text, token.size, out, capacity);
    });
}

std::string SyntaxErrorWords(const Document_t* doc) {
    return Formatted(
        [&](char* out, size_t capacity) { return DocumentFormatSyntaxError(doc, out, capacity); });
}

bool SyntaxErrorOf(const Document_t* doc, SyntaxError* error) {
    size_t stopped = 0;
    const char* expected = nullptr;
    if (!DocumentSyntaxError(doc, &stopped, &expected)) {
        return false;
    }
    size_t end = TextOf(doc).size();
    error->found =
        stopped < DocumentTokenCount(doc) ? TokenAt(doc, stopped).span : TextSpan_t{end, end};
    bool kind = expected == nullptr || strcmp(expected, "specific type") == 0;
    error->missing = kind ? "" : expected;
    error->place = error->found;
    if (!kind && stopped > 0) {
        size_t after = TokenAt(doc, stopped - 1).span.end;
        error->place = TextSpan_t{after, after};
    }
    return true;
}

Declared DeclaredNames(const Document_t* doc) {
    Declared names;
    for (size_t i = 0; i < DocumentDeclarationCount(doc); i++) {
        names.try_emplace(TextOf(DeclaredName(doc, i)), i);
    }
    return names;
}

DocToken_t DeclaredName(const Document_t* doc, size_t index) {
    return TokenAt(doc, DocumentDeclaration(doc, index).first + 1);
}

std::string DeclarationText(const Document_t* doc, size_t index) {
    DocDeclaration_t declaration = DocumentDeclaration(doc, index);
    DocCursor_t cursor = DocumentTokensFrom(doc, declaration.first);
    std::string text;
    DocToken_t token;
    for (size_t part = 0; part < declaration.count && DocumentNextToken(&cursor, &token); part++) {
        bool glued = token.size == 1 && token.text[0] == ';';
        text.append(part == 0 || glued ? "" : " ").append(token.text, token.size);
    }
    return text;
}

} // namespace orvane::lsp
