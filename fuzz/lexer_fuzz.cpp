// The whole lexer chain on arbitrary bytes, then the properties every later
// pass relies on: a right list header, one flag per token, size equal to the
// text's length, no delimiter in a raw token, and no byte lost or invented
// (all texts together are the input without its comments, white space aside).
// A stream over the same text hands out exactly the list's tokens, as owned
// tokens and as views, and one closed after a number of tokens that the
// input chooses leaks nothing; the report printed from a stream is the
// list's.
// Offsets strictly increase, the replaced text at each begins with the
// token's first byte, and the line and column that the source map gives
// point at that byte in the text as loaded, or at the trigraph that became it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"

using namespace orvane;

namespace {

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "lexer_fuzz: %s\n", what);
    abort();
}

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string WithoutSpace(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (!IsSpace(c)) {
            out += c;
        }
    }
    return out;
}

// An independent reading of where comments lie: a state machine over the
// text that keeps literals whole and drops comments.
std::string WithoutComments(const char* s) {
    enum { CODE, LITERAL, LINE_COMMENT, BLOCK_COMMENT } state = CODE;
    std::string out;
    char quote = 0;
    for (size_t i = 0; s[i] != '\0'; i++) {
        char c = s[i];
        switch (state) {
        case CODE:
            if (c == '/' && (s[i + 1] == '/' || s[i + 1] == '*')) {
                state = s[i + 1] == '/' ? LINE_COMMENT : BLOCK_COMMENT;
                i++;
                if (state == BLOCK_COMMENT && s[i + 1] != '\0') {
                    i++; // the search for "*/" starts after the opening pair
                    if (s[i] == '*' && s[i + 1] == '/') {
                        state = CODE;
                        i++;
                    }
                }
                continue;
            }
            if (c == '"' || c == '\'') {
                state = LITERAL;
                quote = c;
            }
            out += c;
            break;
        case LITERAL:
            out += c;
            if (c == '\\' && s[i + 1] != '\0') {
                out += s[++i];
            } else if (c == quote) {
                state = CODE;
            }
            break;
        case LINE_COMMENT:
            if (c == '\n') {
                out += c;
                state = CODE;
            }
            break;
        case BLOCK_COMMENT:
            if (c == '*' && s[i + 1] == '/') {
                state = CODE;
                i++;
            }
            break;
        }
    }
    return out;
}

void CheckTokens(const list_t* lst, const std::string& expected_text) {
    if ((lst->first == nullptr) != (lst->last == nullptr) ||
        (lst->first == nullptr) != (lst->size == 0)) {
        Fail("list header disagrees with itself");
    }
    int count = 0;
    const node_t* last = nullptr;
    std::string all;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        uint32_t ctx = t->ctx;
        if (ctx == 0 || (ctx & (ctx - 1)) != 0) {
            Fail("a token carries other than one flag");
        }
        if (t->size != strlen(t->data)) {
            Fail("a token's size is not the length of its text");
        }
        if (t->ctx == TOK_RAW && strpbrk(t->data, " \t\r\n") != nullptr) {
            Fail("a raw token holds a delimiter");
        }
        if (t->size == 0) {
            Fail("an empty token");
        }
        all += t->data;
        last = n;
        count++;
    }
    if (count != lst->size || last != lst->last) {
        Fail("list header disagrees with the chain");
    }
    if (WithoutSpace(all) != WithoutSpace(expected_text)) {
        Fail("the token texts are not the input without its comments");
    }
}

// The next token of the stream as a view: borrowed, or, when `owned`, a
// token of its own (kept in `*owned` until the caller frees it).
bool NextView(TokenStream_t* stream, Token_t** owned, TokenView_t* view) {
    if (owned == nullptr) {
        return StreamNextView(stream, view);
    }
    *owned = StreamNext(stream);
    if (*owned == nullptr) {
        return false;
    }
    if ((*owned)->data[(*owned)->size] != '\0') {
        Fail("a token's text lacks its terminating zero");
    }
    *view = TokenView_t{(*owned)->size, (*owned)->ctx, (*owned)->offset, (*owned)->data};
    return true;
}

// The stream's tokens against the list's, one by one, up to `stop` tokens,
// read as owned tokens or as views; the stream is then closed, perhaps
// with tokens still in flight.
void CheckStream(const char* data, const list_t* lst, size_t stop, bool views) {
    TokenStream_t* stream = StreamOpen(data);
    if (stream == nullptr) {
        Fail("no stream");
    }
    const node_t* n = lst->first;
    for (size_t i = 0; i < stop; i++, n = n->next) {
        Token_t* owned = nullptr;
        TokenView_t view;
        bool got = NextView(stream, views ? nullptr : &owned, &view);
        if (got != (n != nullptr)) {
            Fail("the stream and the list end at different places");
        }
        if (!got) {
            break;
        }
        const auto* expected = static_cast<const Token_t*>(n->data);
        if (view.ctx != expected->ctx || view.size != expected->size ||
            view.offset != expected->offset || memcmp(view.data, expected->data, view.size) != 0) {
            Fail("the stream hands out another token than the list holds");
        }
        if (owned != nullptr) {
            ClearTokens(owned);
        }
    }
    StreamClose(stream);
}

// The byte that the trigraph "??c" stands for, or zero.
char TrigraphByte(char c) {
    static const char PAIRS[] = "=#/\\'^([)]!|<{>}-~";
    for (const char* p = PAIRS; *p != '\0'; p += 2) {
        if (*p == c) {
            return p[1];
        }
    }
    return '\0';
}

void CheckPositions(const char* loaded, const char* replaced, const list_t* lst) {
    SourceMap_t* map = SourceMapMake(loaded);
    if (map == nullptr) {
        Fail("no source map");
    }
    std::vector<size_t> line_starts = {0};
    for (size_t i = 0; loaded[i] != '\0'; i++) {
        if (loaded[i] == '\n') {
            line_starts.push_back(i + 1);
        }
    }
    const size_t replaced_size = strlen(replaced);
    uint64_t previous = 0;
    bool first = true;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        if (t->offset >= replaced_size || (!first && t->offset <= previous)) {
            Fail("offsets do not strictly increase within the text");
        }
        if (replaced[t->offset] != t->data[0]) {
            Fail("the text at a token's offset does not begin with its first byte");
        }
        Position_t at;
        if (!SourceMapFind(map, t->offset, &at) || at.line < 1 || at.line > line_starts.size() ||
            at.column < 1) {
            Fail("a token's offset has no line and column");
        }
        size_t index = line_starts[at.line - 1] + at.column - 1;
        bool same = loaded[index] == t->data[0];
        bool trigraph = loaded[index] == '?' && loaded[index + 1] == '?' &&
                        TrigraphByte(loaded[index + 2]) == t->data[0];
        if (!same && !trigraph) {
            Fail("a token's line and column point at another byte of the file");
        }
        previous = t->offset;
        first = false;
    }
    SourceMapFree(map);
}

// A report written into memory by `write`.
template <typename Write> std::string Written(Write write) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr || !write(out) || fclose(out) != 0) {
        Fail("a report could not be written");
    }
    std::string report(text, size);
    free(text);
    return report;
}

// The report printed from a stream, row by row, is the list's report byte
// for byte, with positions and without.
void CheckStreamReport(const char* loaded, const char* data, const list_t* lst) {
    SourceMap_t* map = SourceMapMake(loaded);
    if (map == nullptr) {
        Fail("no source map");
    }
    for (const SourceMap_t* with :
         {static_cast<const SourceMap_t*>(nullptr), static_cast<const SourceMap_t*>(map)}) {
        std::string streamed = Written([&](FILE* out) {
            TokenStream_t* stream = StreamOpen(data);
            if (stream == nullptr) {
                Fail("no stream");
            }
            bool written = PrintStreamReport(stream, with, out);
            StreamClose(stream);
            return written;
        });
        std::string listed = Written([&](FILE* out) {
            return with != nullptr ? PrintReportWithPositions(lst, with, out)
                                   : PrintReport(lst, out);
        });
        if (streamed != listed) {
            Fail("the report from a stream differs from the list's");
        }
    }
    SourceMapFree(map);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    char* loaded = orvane::CopyText(reinterpret_cast<const char*>(bytes), size);
    char* data = orvane::CopyText(reinterpret_cast<const char*>(bytes), size);
    ResolveTrigraphs(data);
    std::string expected = WithoutComments(data);
    list_t* lst = ListInit(nullptr);
    LexSource(data, lst);
    // The first byte picks where the stream is closed: anywhere, or after
    // its end (SIZE_MAX, which reads past the last token).
    size_t stop = size > 0 && bytes[0] % 4 != 0 ? bytes[0] : SIZE_MAX;
    CheckStream(data, lst, stop, false);
    CheckStream(data, lst, stop, true);
    CheckPositions(loaded, data, lst);
    CheckStreamReport(loaded, data, lst);
    free(loaded);
    free(data);
    CheckTokens(lst, expected);
    ListFree(lst, ClearTokens);
    return 0;
}
