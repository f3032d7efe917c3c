// The pull API: a stream hands out exactly the tokens that the passes give
// when each runs over the whole list, one at a time, owned by the caller or
// borrowed as views;
// closing it at any point frees what is in flight (the sanitizer build
// checks every block), and a long stretch of text is never copied whole.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using test::Row;

// How a test reads a stream: owned tokens, borrowed views, or both in turn.
enum class Read { TOKENS, VIEWS, MIXED };

// The next row of `stream`, read as `read` says for the `index`-th token;
// false at the end.
bool NextRow(TokenStream_t* stream, Read read, size_t index, Row* row) {
    if (read == Read::MIXED && index % 4 == 3) {
        TokenView_t view;
        size_t offset;
        if (!StreamNextViewAt(stream, &view, &offset)) {
            return false;
        }
        EXPECT_EQ(offset, view.offset) << "a short text's offsets fit the view";
        *row = Row{view.ctx, std::string(view.data, view.size)};
        return true;
    }
    if (read == Read::VIEWS || (read == Read::MIXED && index % 2 == 1)) {
        TokenView_t view;
        if (!StreamNextView(stream, &view)) {
            return false;
        }
        *row = Row{view.ctx, std::string(view.data, view.size)};
        return true;
    }
    Token_t* t = StreamNext(stream);
    if (t == nullptr) {
        return false;
    }
    EXPECT_EQ(t->data[t->size], '\0');
    *row = Row{t->ctx, std::string(t->data, t->size)};
    ClearTokens(t);
    return true;
}

// Every token the stream hands out over `text` (after trigraphs), read as
// `read` says; the stream is closed after `keep` tokens, or at its end.
std::vector<Row> Streamed(const std::string& text, size_t keep = SIZE_MAX,
                          Read read = Read::TOKENS) {
    char* data = CopyText(text.data(), text.size());
    ResolveTrigraphs(data);
    TokenStream_t* stream = StreamOpen(data);
    EXPECT_NE(stream, nullptr);
    std::vector<Row> rows;
    for (Row row; rows.size() < keep && NextRow(stream, read, rows.size(), &row);) {
        rows.push_back(row);
    }
    if (keep == SIZE_MAX) {
        TokenView_t view;
        EXPECT_FALSE(StreamNextView(stream, &view)) << "a stream at its end stays there";
        EXPECT_EQ(StreamNext(stream), nullptr) << "a stream at its end stays there";
    }
    StreamClose(stream);
    free(data);
    return rows;
}

std::vector<std::string> Texts() {
    std::vector<std::string> texts = {
        "",
        "   \n\t ",
        "x<<=1.5e-3;",
        "1.2.3 1 . 2 . x 1e+5e+3 2e+1.5 0xE+1",
        "1.5 .7 1 .5.7 1.5e +3 1.5e+ 3 2e+3 .5",
        "a < < = b %:%: %: <: :> ... ->",
        "L'x' L\"y\" \"unterminated",
        "a /* comment\n */ b // line\nc /* unterminated",
        "??=define X 1.5 ??/\n 2",
        "1.",
        "1.5",
        "<<",
        "a\v+\fb\t;\r\n \v\f x;\v",
    };
    for (std::string& text : test::GoldenSources()) {
        texts.push_back(std::move(text));
    }
    return texts;
}

TEST(Stream, HandsOutExactlyTheTokensOfThePassesOverTheWholeList) {
    for (const std::string& text : Texts()) {
        EXPECT_EQ(Streamed(text), test::LexUpTo(text, IdentifyTokens))
            << "text: \"" << text << "\"";
    }
}

TEST(Stream, LexSourceDrainsAStream) {
    for (const std::string& text : Texts()) {
        char* data = CopyText(text.data(), text.size());
        ResolveTrigraphs(data);
        list_t* lst = ListInit(nullptr);
        LexSource(data, lst);
        free(data);
        test::ExpectListInvariants(lst);
        EXPECT_EQ(test::Rows(lst), Streamed(text)) << "text: \"" << text << "\"";
        test::FreeTokens(lst);
    }
}

TEST(Stream, ViewsAreExactlyTheTokensAndMayBeMixedWithThem) {
    for (const std::string& text : Texts()) {
        const std::vector<Row> tokens = Streamed(text);
        EXPECT_EQ(Streamed(text, SIZE_MAX, Read::VIEWS), tokens) << "text: \"" << text << "\"";
        EXPECT_EQ(Streamed(text, SIZE_MAX, Read::MIXED), tokens) << "text: \"" << text << "\"";
    }
}

// Pieces wait in the look-ahead of the merging stages, some holding texts
// that a merge made, and a view may hold one, when the stream is closed
// after each token in turn.
TEST(Stream, ClosingAfterAnyNumberOfTokensKeepsTheirOrder) {
    const std::string text = "1.5 1.5e+3 <<= 2e+1.5 x 1 . 2 . 3 e+1 %:%: 7";
    const std::vector<Row> all = Streamed(text);
    ASSERT_GT(all.size(), 10u);
    for (Read read : {Read::TOKENS, Read::VIEWS, Read::MIXED}) {
        for (size_t keep = 0; keep <= all.size(); keep++) {
            EXPECT_EQ(Streamed(text, keep, read),
                      std::vector<Row>(all.begin(), all.begin() + keep));
        }
    }
}

// A view of a token whose text lies in the source points into the source,
// merged ones too while their pieces lie together there; a token merged
// from pieces that stood apart points at the stream's own block.
TEST(Stream, AViewBorrowsTheSourceUnlessItsPiecesStoodApart) {
    const char* data = "abc 1 . 5; 2e+3 1.5 .7 x";
    const struct {
        const char* text;
        TKN_CTX ctx;
        ptrdiff_t at; // in `data`, or -1: in a block of the stream's
    } expected[] = {
        {"abc", TOK_ID, 0},    {"1.5", TOK_NUM, -1},   {";", TOK_OP, 9},
        {"2e+3", TOK_NUM, 11}, {"1.5.7", TOK_NUM, -1}, {"x", TOK_ID, 23},
    };
    TokenStream_t* stream = StreamOpen(data);
    ASSERT_NE(stream, nullptr);
    for (const auto& e : expected) {
        TokenView_t view;
        ASSERT_TRUE(StreamNextView(stream, &view));
        EXPECT_EQ(std::string(view.data, view.size), e.text);
        EXPECT_EQ(view.ctx, e.ctx) << e.text;
        if (e.at >= 0) {
            EXPECT_EQ(view.data, data + e.at) << e.text;
        } else {
            EXPECT_TRUE(view.data < data || view.data > data + strlen(data)) << e.text;
        }
    }
    StreamClose(stream);
}

#ifndef ORVANE_SANITIZED
// `unit` over and over to 8 MiB: a text whose copy would show in the heap.
static std::string EightMiBOf(const char* unit) {
    std::string text;
    while (text.size() < (8u << 20)) {
        text += unit;
    }
    return text;
}

// The bytes the heap grows by while `steps` runs.
template <typename Steps> static long long HeapGrowthOf(Steps steps) {
    const auto before = static_cast<long long>(mallinfo2().uordblks);
    steps();
    return static_cast<long long>(mallinfo2().uordblks) - before;
}
#endif

// A number merged from pieces that lie together is a view of them: the
// stream takes no block for it, however long it grows.
TEST(Stream, AMergeOfPiecesThatLieTogetherTakesNoBlock) {
#ifdef ORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps no heap statistics";
#else
    std::string text = EightMiBOf("1.") + "1 x";
    TokenStream_t* stream = StreamOpen(text.c_str());
    ASSERT_NE(stream, nullptr);
    TokenView_t view{};
    EXPECT_LT(HeapGrowthOf([&] { ASSERT_TRUE(StreamNextView(stream, &view)); }), 64 << 10);
    EXPECT_EQ(view.size, text.size() - 2);
    EXPECT_EQ(view.data, text.c_str());
    StreamClose(stream);
#endif
}

// A text without literals or comments is one raw stretch: its words are cut
// as they are asked for, so the first tokens cost no copy of the rest.
TEST(Stream, ALongStretchIsCutAsItIsAskedFor) {
#ifdef ORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps no heap statistics";
#else
    std::string text = EightMiBOf("word ");
    TokenStream_t* stream = StreamOpen(text.c_str());
    ASSERT_NE(stream, nullptr);
    auto first_tokens = [&] {
        for (int i = 0; i < 1000; i++) {
            Token_t* t = StreamNext(stream);
            ASSERT_NE(t, nullptr);
            ClearTokens(t);
        }
    };
    EXPECT_LT(HeapGrowthOf(first_tokens), 64 << 10);
    StreamClose(stream);
#endif
}

// Past 4 GiB a view's offset stops at NO_POSITION and StreamNextViewAt's
// goes on. Over 4 GiB of memory and several seconds: run with
// ORVANE_HUGE_TESTS=1.
TEST(Stream, OffsetsPastFourGibibytesAreWhole) {
    if (getenv("ORVANE_HUGE_TESTS") == nullptr) {
        GTEST_SKIP() << "set ORVANE_HUGE_TESTS=1 to lex a text of over 4 GiB";
    }
    const size_t gap = size_t{1} << 32;
    const std::string tail = " bb 1 . 5 cc";
    std::string text; // built in place: one block of 4 GiB is enough
    text.reserve(1 + gap + tail.size());
    text.append("a").append(gap, ' ').append(tail);
    TokenStream_t* stream = StreamOpen(text.c_str());
    ASSERT_NE(stream, nullptr);
    const std::pair<std::string, size_t> expected[] = {
        {"a", 0}, {"bb", gap + 2}, {"1.5", gap + 5}, {"cc", gap + 11}};
    for (const auto& [word, at] : expected) {
        TokenView_t view;
        size_t offset;
        ASSERT_TRUE(StreamNextViewAt(stream, &view, &offset));
        EXPECT_EQ(std::string(view.data, view.size), word);
        EXPECT_EQ(offset, at);
        EXPECT_EQ(view.offset, at < NO_POSITION ? at : NO_POSITION);
    }
    StreamClose(stream);
}

// A report's positions past 4 GiB are the places of the tokens, where the
// view's offset gives none. Over 4 GiB of memory: run with
// ORVANE_HUGE_TESTS=1.
TEST(Stream, PositionsPastFourGibibytesArePlaces) {
    if (getenv("ORVANE_HUGE_TESTS") == nullptr) {
        GTEST_SKIP() << "set ORVANE_HUGE_TESTS=1 to report a text of over 4 GiB";
    }
    const size_t gap = size_t{1} << 32;
    std::string text;
    text.reserve(2 + gap + 1);
    text.append("a\n").append(gap, ' ').append("x");
    SourceMap_t* map = SourceMapMake(text.c_str());
    ASSERT_NE(map, nullptr);
    TokenStream_t* stream = StreamOpen(text.c_str());
    ASSERT_NE(stream, nullptr);
    std::string report = test::Captured([&](FILE* out) { PrintStreamReport(stream, map, out); });
    StreamClose(stream);
    SourceMapFree(map);
    const std::string x_row = "2:" + std::to_string(gap + 1) + " | [0x0100] | IDENTIFIER   | x\n";
    EXPECT_NE(report.find(x_row), std::string::npos) << report;
}

} // namespace
} // namespace orvane
