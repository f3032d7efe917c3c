// Where each token stands in the text as written: its first byte's index,
// line and column, and the index just past its last byte, trigraphs as
// written. Built on the header's API only, for the language bindings and
// the language server, which hand tokens out with their places.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"

namespace orvane {

// Turns offsets of the replaced text, in increasing order, into places in
// the text as written: index, line and column. Replacement never makes a
// "?", and copies every other byte, so walking both texts side by side
// tells a trigraph (three bytes written, one replaced) from a plain byte.
struct Positioner {
    const char* loaded;
    const char* replaced;
    size_t at_replaced = 0;
    size_t at_loaded = 0;
    size_t line = 1;
    size_t line_start = 0;

    // The index in the text as written of the byte at `offset`.
    size_t Loaded(size_t offset) {
        while (at_replaced < offset) {
            if (loaded[at_loaded] == replaced[at_replaced]) {
                if (loaded[at_loaded] == '\n') {
                    line++;
                    line_start = at_loaded + 1;
                }
                at_loaded++;
            } else {
                at_loaded += 3; // a trigraph
            }
            at_replaced++;
        }
        return at_loaded;
    }
};

// Where the last piece of a token ends that the chain merged from pieces
// standing apart: the replaced text from its first byte up to the next
// token holds its pieces and only what the chain dropped between them, so
// cutting that stretch alone finds the last piece.
inline size_t MergedEnd(const char* replaced, size_t offset, size_t next) {
    char* stretch = CopyText(replaced + offset, next - offset);
    list_t* pieces = ListInit(nullptr);
    if (pieces == nullptr) {
        free(stretch);
        OutOfMemory();
    }
    InitialScanner(stretch, pieces);
    free(stretch);
    for (size_t i = 0; i < 3; i++) { // up to symbol splitting: every piece cut, none merged
        LIST_PASSES[i].run(pieces);
    }
    const Token_t* last =
        pieces->last != nullptr ? static_cast<const Token_t*>(pieces->last->data) : nullptr;
    size_t end = last != nullptr ? offset + last->offset + last->size : next;
    ListFree(pieces, ClearTokens);
    return end;
}

// Calls `comment(from, to)` for each comment, as offsets of the replaced
// text, in order: the scanner drops only comments, so each gap between two
// of its pieces (or before the first, after the last) is one.
template <typename Comment> void ForEachComment(const char* replaced, Comment comment) {
    list_t* pieces = ListInit(nullptr);
    if (pieces == nullptr) {
        OutOfMemory();
    }
    InitialScanner(replaced, pieces);
    size_t from = 0; // the end of the piece before
    auto gap = [&](size_t to) {
        if (to > from) {
            comment(from, to);
        }
    };
    for (const node_t* n = pieces->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        gap(t->offset);
        from = t->offset + t->size;
    }
    gap(strlen(replaced));
    ListFree(pieces, ClearTokens);
}

// A token with its place: line and column count from 1, in bytes.
struct PlacedToken {
    uint32_t ctx;
    size_t offset; // in the replaced text
    const char* text;
    size_t size;
    size_t line, column, start, end;
};

// Places `token`, the one before a token at `next` (or the end of the
// replaced text); `at` has placed the tokens before it.
inline void Place(Positioner& at, PlacedToken& token, size_t next) {
    token.start = at.Loaded(token.offset);
    token.line = at.line;
    token.column = token.start - at.line_start + 1;
    bool contiguous = memcmp(at.replaced + token.offset, token.text, token.size) == 0;
    size_t end =
        contiguous ? token.offset + token.size : MergedEnd(at.replaced, token.offset, next);
    Positioner ahead = at; // the end lies before the next token's start
    token.end = ahead.Loaded(end);
}

// The tokens of a list, placed.
inline std::vector<PlacedToken> PlacedList(const char* loaded, const char* replaced,
                                           const list_t* lst) {
    std::vector<PlacedToken> tokens;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        tokens.push_back(PlacedToken{t->ctx, t->offset, t->data, t->size, 0, 0, 0, 0});
    }
    Positioner at{loaded, replaced};
    size_t limit = strlen(replaced);
    for (size_t i = 0; i < tokens.size(); i++) {
        Place(at, tokens[i], i + 1 < tokens.size() ? tokens[i + 1].offset : limit);
    }
    return tokens;
}

// The tokens of a stream one at a time, placed. One token ahead is pulled
// before a token is handed out, so that a token merged from pieces that
// stood apart can be placed; a text the stream lends is copied, since it
// is lent only until the next pull.
class PlacedStream {
  public:
    // Both texts are borrowed: `loaded` as written, `replaced` after
    // ResolveTrigraphs.
    PlacedStream(const char* loaded, const char* replaced)
        : replaced_(replaced), end_(replaced + strlen(replaced)), at_{loaded, replaced} {
        stream_ = StreamOpen(replaced);
        if (stream_ == nullptr) {
            OutOfMemory();
        }
        has_next_ = PullInto(&next_, &next_text_);
    }
    ~PlacedStream() {
        StreamClose(stream_);
    }
    PlacedStream(const PlacedStream&) = delete;
    PlacedStream& operator=(const PlacedStream&) = delete;

    // The next token, false at the end. Its text lies in the replaced text,
    // or, when the stream lent it, in this object until the next call.
    bool Next(PlacedToken* token) {
        if (!has_next_) {
            return false;
        }
        *token = next_;
        current_text_.swap(next_text_);
        if (token->text == nullptr) {
            token->text = current_text_.data();
        }
        has_next_ = PullInto(&next_, &next_text_);
        Place(at_, *token, has_next_ ? next_.offset : static_cast<size_t>(end_ - replaced_));
        return true;
    }

    // Whether `bytes` lie in the replaced text, and so outlive the call.
    bool InText(const char* bytes) const {
        std::less<const char*> before; // an order for pointers into any blocks
        return !before(bytes, replaced_) && before(bytes, end_);
    }

  private:
    // The next view; a text the stream lends goes into `copy`, and the
    // token's text is null until it is handed out.
    bool PullInto(PlacedToken* token, std::string* copy) {
        TokenView_t v;
        size_t offset;
        if (!StreamNextViewAt(stream_, &v, &offset)) {
            return false;
        }
        const char* bytes = v.data;
        if (!InText(bytes)) {
            copy->assign(v.data, v.size);
            bytes = nullptr;
        }
        *token = PlacedToken{v.ctx, offset, bytes, v.size, 0, 0, 0, 0};
        return true;
    }

    const char* replaced_;
    const char* end_;
    Positioner at_;
    TokenStream_t* stream_ = nullptr;
    PlacedToken next_{};
    std::string next_text_;
    std::string current_text_;
    bool has_next_ = false;
};

} // namespace orvane
