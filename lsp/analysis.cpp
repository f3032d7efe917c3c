#include "analysis.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "places.hpp"

namespace orvane::lsp {

namespace {

// What `write` writes into a file in memory.
template <typename Write> std::string Written(Write write) {
    char* block = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&block, &size);
    if (out == nullptr) {
        OutOfMemory();
    }
    write(out);
    if (fclose(out) != 0) {
        OutOfMemory(); // a file in memory fails only when memory does
    }
    std::string text(block != nullptr ? block : "", size);
    free(block);
    return text;
}

list_t* NewList() {
    list_t* lst = ListInit(nullptr);
    if (lst == nullptr) {
        OutOfMemory();
    }
    return lst;
}

// The comments as spans of the text as written.
std::vector<Span> Comments(const char* loaded, const char* replaced) {
    Positioner at{loaded, replaced};
    std::vector<Span> comments;
    ForEachComment(replaced, [&](size_t from, size_t to) {
        size_t start = at.Loaded(from);
        comments.push_back(Span{start, at.Loaded(to)});
    });
    return comments;
}

// The parser's own loop, step by step through its cursor, so that the
// tokens of each declaration are known: Parse only prints their names and
// sizes. A declaration is named once the parser has taken "var", the name,
// ":" and the size, whatever follows.
void ReadDeclarations(list_t* lst, const std::vector<PlacedToken>& placed, size_t text_end,
                      Analysis* out) {
    FILE* sink = fopen("/dev/null", "w");
    if (sink == nullptr) {
        OutOfMemory();
    }
    Parser_t p = ParserInit(lst);
    p.out = sink;
    const node_t* cursor = lst->first;
    size_t cursor_index = 0;
    auto index_of = [&](const node_t* node) {
        for (; cursor != node; cursor = cursor->next) {
            cursor_index++;
        }
        return cursor_index;
    };
    while (!p.error && Peek(&p) != nullptr) {
        size_t first = index_of(p.iter.current);
        if (!Match(&p, TOK_KEY, "var")) {
            Advance(&p);
            continue;
        }
        ParseVarDeclaration(&p);
        size_t next = index_of(p.iter.current);
        if (next - first >= 4) {
            const PlacedToken& name = placed[first + 1];
            out->declarations.push_back(Declaration{
                std::string(name.text, name.size),
                std::string(placed[first + 3].text, placed[first + 3].size),
                Span{placed[first].start, placed[next - 1].end}, Span{name.start, name.end}});
        }
    }
    if (p.error) {
        size_t stop = index_of(p.iter.current);
        out->syntax_error = true;
        out->error_span = stop < placed.size() ? Span{placed[stop].start, placed[stop].end}
                                               : Span{text_end, text_end};
        out->error_words = Written([&](FILE* words) { PrintSyntaxError(&p, words); });
    }
    fclose(sink);
}

} // namespace

Analysis Analyze(const std::string& text) {
    const char* loaded = text.c_str(); // up to its first zero byte, as a file is read
    char* replaced = CopyText(loaded, strlen(loaded));
    ResolveTrigraphs(replaced);
    list_t* lst = NewList();
    LexSource(replaced, lst);
    std::vector<PlacedToken> placed = PlacedList(loaded, replaced, lst);
    Analysis analysis;
    analysis.tokens.reserve(placed.size());
    for (const PlacedToken& t : placed) {
        analysis.tokens.push_back(
            Lexeme{static_cast<TKN_CTX>(t.ctx), Span{t.start, t.end}, std::string(t.text, t.size)});
    }
    analysis.comments = Comments(loaded, replaced);
    ReadDeclarations(lst, placed, strlen(loaded), &analysis);
    ListFree(lst, ClearTokens);
    free(replaced);
    return analysis;
}

// The row as PrintReport writes it for a list of this one token.
std::string ReportRow(const Lexeme& token) {
    list_t* one = NewList();
    ListPushBack(one, NewToken(token.text.data(), token.text.size(), token.ctx));
    std::string report = Written([&](FILE* out) { PrintReport(one, out); });
    ListFree(one, ClearTokens);
    // After the blank line, the title, the header and the separator; before
    // the closing line.
    size_t start = 0;
    for (int line = 0; line < 4; line++) {
        start = report.find('\n', start) + 1;
    }
    size_t end = report.rfind("\n--------------------\n");
    return report.substr(start, end - start);
}

Lines::Lines(const std::string& text, Encoding encoding) : text_(text), encoding_(encoding) {
    starts_.push_back(0);
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        starts_.push_back(i + 1);
    }
}

size_t Lines::LineEnd(size_t line) const {
    size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
    if (line + 1 < starts_.size() && end > starts_[line] && text_[end - 1] == '\r') {
        end--;
    }
    return end;
}

// The length of the UTF-8 sequence at `i` (before `end`), or 0 when the
// byte begins none.
static size_t SequenceAt(const std::string& text, size_t i, size_t end) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80                ? 1
               : b >= 0xc2 && b < 0xe0 ? 2
               : b >= 0xe0 && b < 0xf0 ? 3
               : b >= 0xf0 && b < 0xf5 ? 4
                                       : 0;
    if (n == 0 || i + n > end) {
        return 0;
    }
    for (size_t k = 1; k < n; k++) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return n;
}

size_t Lines::Units(size_t from, size_t to) const {
    if (encoding_ == Encoding::UTF8) {
        return to - from;
    }
    size_t units = 0;
    for (size_t i = from; i < to;) {
        size_t n = SequenceAt(text_, i, to);
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

Position Lines::At(size_t offset) const {
    offset = std::min(offset, text_.size());
    size_t line = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                      starts_.begin()) -
                  1;
    return Position{line, Units(starts_[line], offset)};
}

size_t Lines::Offset(Position position) const {
    if (position.line >= starts_.size()) {
        return text_.size();
    }
    size_t end = LineEnd(position.line);
    size_t i = starts_[position.line];
    for (size_t units = 0; i < end && units < position.character;) {
        size_t n = encoding_ == Encoding::UTF8 ? 1 : SequenceAt(text_, i, end);
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return i;
}

} // namespace orvane::lsp
