#include "analysis.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "places.hpp"

namespace orvane::lsp {

namespace {

// Blocks and handles of the front end, released however a scope ends: an
// allocation that fails throws through them.
struct FreeText {
    void operator()(char* text) const {
        free(text);
    }
};
struct FreeList {
    void operator()(list_t* lst) const {
        ListFree(lst, ClearTokens);
    }
};
struct CloseFile {
    void operator()(FILE* file) const {
        fclose(file);
    }
};
struct CloseStream {
    void operator()(TokenStream_t* stream) const {
        StreamClose(stream);
    }
};
using Text = std::unique_ptr<char, FreeText>;
using List = std::unique_ptr<list_t, FreeList>;
using File = std::unique_ptr<FILE, CloseFile>;
using Stream = std::unique_ptr<TokenStream_t, CloseStream>;

// What `write` writes into a file in memory.
template <typename Write> std::string Written(Write write) {
    char* block = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&block, &size);
    if (out == nullptr) {
        OutOfMemory();
    }
    write(out);
    bool written = fclose(out) == 0; // a file in memory fails only when memory does
    Text owned(block);
    if (!written) {
        OutOfMemory();
    }
    return std::string(block != nullptr ? block : "", size);
}

List NewList() {
    list_t* lst = ListInit(nullptr);
    if (lst == nullptr) {
        OutOfMemory();
    }
    return List(lst);
}

// The text after trigraph replacement, as the front end lexes it: a copy
// only when there is a trigraph to replace.
const char* Replaced(const char* loaded, Text* copy) {
    if (strstr(loaded, "??") == nullptr) {
        return loaded;
    }
    copy->reset(CopyText(loaded, strlen(loaded)));
    ResolveTrigraphs(copy->get());
    return copy->get();
}

bool IsBlank(const char* from, const char* to) {
    return std::all_of(from, to, [](char c) { return c != '\0' && strchr(" \t\n\r\f\v", c); });
}

// Puts each lexeme in the pack with the comments before it: the comments
// of the gap between two tokens, found by the front end in that gap alone
// (a gap holds only blanks and comments).
class Packer {
  public:
    Packer(const char* loaded, Lexemes* out) : loaded_(loaded), out_(out) {}

    void Token(const Lexeme& token) {
        Comments(token.span.start);
        out_->Push(token);
        end_ = token.span.end;
    }
    // The comments after the last token.
    void Finish() {
        Comments(strlen(loaded_ + end_) + end_);
    }

  private:
    void Comments(size_t to) {
        if (to <= end_ || IsBlank(loaded_ + end_, loaded_ + to)) {
            return;
        }
        const char* gap = loaded_ + end_;
        Text copy;
        Text gap_text(CopyText(gap, to - end_));
        const char* replaced = Replaced(gap_text.get(), &copy);
        Positioner at{gap, replaced};
        size_t base = end_;
        ForEachComment(replaced, [&](size_t from, size_t until) {
            size_t start = base + at.Loaded(from);
            out_->Push(Lexeme{TOK_COMMENT, Span{start, base + at.Loaded(until)}, 0});
        });
    }

    const char* loaded_;
    Lexemes* out_;
    size_t end_ = 0; // of the last token
};

// The parser's own loop, step by step through its cursor, over a window of
// the stream's tokens: a step reads at most five tokens ("var", the name,
// ":", the size, ";"), so six ahead of the cursor make it see what it would
// see in the whole list, and the tokens behind it are let go. A declaration
// is named once the parser has taken "var", the name, ":" and the size,
// whatever follows.
void ParseAndPack(const char* loaded, const char* replaced, Analysis* out) {
    constexpr int AHEAD = 6;
    PlacedStream stream(loaded, replaced);
    Packer packer(loaded, &out->lexemes);
    List window = NewList();
    std::deque<Lexeme> pending; // the window's tokens, in its order
    bool ended = false;
    auto fill = [&] {
        PlacedToken t;
        while (!ended && window->size < AHEAD) {
            ended = !stream.Next(&t);
            if (!ended) {
                auto ctx = static_cast<TKN_CTX>(t.ctx);
                pending.push_back(Lexeme{ctx, Span{t.start, t.end}, 0});
                ListPushBack(window.get(), NewToken(t.text, t.size, ctx));
            }
        }
    };
    auto let_go = [&](const node_t* cursor) {
        while (window->first != cursor) {
            node_t* node = ListUnlinkAfter(window.get(), nullptr);
            ClearTokens(node->data);
            free(node);
            packer.Token(pending.front());
            pending.pop_front();
        }
    };
    File sink(fopen("/dev/null", "w"));
    if (sink == nullptr) {
        OutOfMemory();
    }
    fill();
    Parser_t p = ParserInit(window.get());
    p.out = sink.get();
    while (!p.error && Peek(&p) != nullptr) {
        if (!Match(&p, TOK_KEY, "var")) {
            Advance(&p);
        } else {
            ParseVarDeclaration(&p);
            unsigned taken = 0;
            for (const node_t* n = window->first; n != p.iter.current; n = n->next) {
                taken++;
            }
            pending.front().taken = taken >= 4 ? taken : 0;
        }
        let_go(p.iter.current);
        fill();
    }
    if (p.error) {
        out->syntax_error = true;
        out->error_span =
            pending.empty() ? Span{strlen(loaded), strlen(loaded)} : pending.front().span;
        out->error_words = Written([&](FILE* words) { PrintSyntaxError(&p, words); });
    }
    let_go(nullptr);
    for (PlacedToken t; stream.Next(&t);) {
        packer.Token(Lexeme{static_cast<TKN_CTX>(t.ctx), Span{t.start, t.end}, 0});
    }
    packer.Finish();
}

// Appends `n` in base 128, low digits first, the high bit marking "more".
void PutNumber(std::vector<uint8_t>* bytes, size_t n) {
    for (; n >= 0x80; n >>= 7) {
        bytes->push_back(static_cast<uint8_t>(n | 0x80));
    }
    bytes->push_back(static_cast<uint8_t>(n));
}

size_t GetNumber(const std::vector<uint8_t>& bytes, size_t* at) {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = bytes[(*at)++];
        n |= static_cast<size_t>(b & 0x7f) << shift;
        if (b < 0x80) {
            return n;
        }
    }
}

// A lexeme's second number: its length, how many tokens a declaration
// took (3 bits) and its kind's bit (4 bits).
constexpr int TAKEN_SHIFT = 4;
constexpr int LENGTH_SHIFT = 7;

} // namespace

void Lexemes::Push(const Lexeme& lexeme) {
    if (count_ % MARK_EVERY == 0) {
        marks_.push_back(Mark{bytes_.size(), last_start_, lexeme.span.start});
    }
    PutNumber(&bytes_, lexeme.span.start - last_start_);
    PutNumber(&bytes_,
              (lexeme.span.end - lexeme.span.start) << LENGTH_SHIFT |
                  size_t{lexeme.taken} << TAKEN_SHIFT |
                  static_cast<size_t>(std::countr_zero(static_cast<uint32_t>(lexeme.ctx))));
    last_start_ = lexeme.span.start;
    count_++;
}

Lexemes::Cursor Lexemes::Begin() const {
    Cursor cursor;
    cursor.lexemes_ = this;
    cursor.byte_ = 0;
    cursor.start_ = 0;
    return cursor;
}

bool Lexemes::Cursor::Next(Lexeme* lexeme) {
    const std::vector<uint8_t>& bytes = lexemes_->bytes_;
    if (byte_ >= bytes.size()) {
        return false;
    }
    size_t start = start_ + GetNumber(bytes, &byte_);
    size_t rest = GetNumber(bytes, &byte_);
    *lexeme = Lexeme{static_cast<TKN_CTX>(1u << (rest & 0xf)),
                     Span{start, start + (rest >> LENGTH_SHIFT)},
                     static_cast<unsigned>(rest >> TAKEN_SHIFT & 0x7)};
    start_ = start;
    return true;
}

bool Lexemes::Before(size_t offset, Lexeme* lexeme) const {
    auto mark = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                 [](size_t at, const Mark& m) { return at < m.start; });
    if (mark == marks_.begin()) {
        return false;
    }
    --mark;
    Cursor cursor = Begin();
    cursor.byte_ = mark->byte;
    cursor.start_ = mark->previous_start;
    for (Lexeme next; cursor.Next(&next) && next.span.start <= offset;) {
        *lexeme = next;
    }
    return true;
}

Analysis Analyze(const std::string& text) {
    const char* loaded = text.c_str(); // up to its first zero byte, as a file is read
    Text copy;
    const char* replaced = Replaced(loaded, &copy);
    Analysis analysis;
    ParseAndPack(loaded, replaced, &analysis);
    return analysis;
}

std::string TokenText(const std::string& text, Span span) {
    Text copy(CopyText(text.data() + span.start, span.end - span.start));
    Text replaced_copy;
    const char* replaced = Replaced(copy.get(), &replaced_copy);
    Stream stream(StreamOpen(replaced));
    if (stream == nullptr) {
        OutOfMemory();
    }
    TokenView_t view;
    if (StreamNextView(stream.get(), &view)) {
        std::string first(view.data, view.size);
        if (!StreamNextView(stream.get(), &view)) {
            return first;
        }
    }
    return replaced; // not one token alone: its bytes
}

// The row as PrintReport writes it for a list of this one token.
std::string ReportRow(TKN_CTX ctx, const std::string& token_text) {
    List one = NewList();
    ListPushBack(one.get(), NewToken(token_text.data(), token_text.size(), ctx));
    std::string report = Written([&](FILE* out) { PrintReport(one.get(), out); });
    // After the blank line, the title, the header and the separator; before
    // the closing line.
    size_t start = 0;
    for (int line = 0; line < 4; line++) {
        start = report.find('\n', start) + 1;
    }
    size_t end = report.rfind("\n--------------------\n");
    return report.substr(start, end - start);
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

// Steps over the character at `*i` (before `end`); returns its units.
static size_t Step(const std::string& text, size_t* i, size_t end, Encoding encoding) {
    size_t n = encoding == Encoding::UTF8 ? 1 : SequenceAt(text, *i, end);
    *i += n == 0 ? 1 : n;
    return n == 4 ? 2 : 1;
}

size_t Units(const std::string& text, size_t from, size_t to, Encoding encoding) {
    if (encoding == Encoding::UTF8) {
        return to - from;
    }
    size_t units = 0;
    for (size_t i = from; i < to;) {
        units += Step(text, &i, to, encoding);
    }
    return units;
}

size_t OffsetOf(const std::string& text, Position position, Encoding encoding) {
    size_t i = 0;
    for (size_t line = 0; line < position.line; line++) {
        const void* end = memchr(text.data() + i, '\n', text.size() - i);
        if (end == nullptr) {
            return text.size();
        }
        i = static_cast<size_t>(static_cast<const char*>(end) - text.data()) + 1;
    }
    const void* newline = memchr(text.data() + i, '\n', text.size() - i);
    size_t end = newline != nullptr
                     ? static_cast<size_t>(static_cast<const char*>(newline) - text.data())
                     : text.size();
    if (newline != nullptr && end > i && text[end - 1] == '\r') {
        end--;
    }
    for (size_t units = 0; i < end && units < position.character;) {
        units += Step(text, &i, end, encoding);
    }
    return i;
}

Position Walker::To(size_t offset) {
    offset = std::min(offset, text_.size());
    while (offset_ < offset) {
        if (text_[offset_] == '\n') {
            position_ = Position{position_.line + 1, 0};
            offset_++;
        } else {
            position_.character += Step(text_, &offset_, offset, encoding_);
        }
    }
    return position_;
}

} // namespace orvane::lsp
