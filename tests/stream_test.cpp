// The pull API: a stream hands out exactly the tokens that the passes give
// when each runs over the whole list, one at a time and owned by the caller;
// closing it at any point frees what is in flight (the sanitizer build
// checks every block), and a long stretch of text is never copied whole.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using test::Row;

// Every token the stream hands out over `text` (after trigraphs), freed as
// it is read; the stream is closed after `keep` tokens, or at its end.
std::vector<Row> Streamed(const std::string& text, size_t keep = SIZE_MAX) {
    char* data = CopyText(text.data(), text.size());
    ResolveTrigraphs(data);
    TokenStream_t* stream = StreamOpen(data);
    EXPECT_NE(stream, nullptr);
    std::vector<Row> rows;
    for (Token_t* t; rows.size() < keep && (t = StreamNext(stream)) != nullptr;) {
        rows.push_back(Row{t->ctx, std::string(t->data, t->size)});
        ClearTokens(t);
    }
    if (keep == SIZE_MAX) {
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
        "a < < = b %:%: %: <: :> ... ->",
        "L'x' L\"y\" \"unterminated",
        "a /* comment\n */ b // line\nc /* unterminated",
        "??=define X 1.5 ??/\n 2",
        "1.",
        "1.5",
        "<<",
    };
    for (const auto& entry : std::filesystem::directory_iterator(TESTS_DIR "/golden")) {
        if (entry.path().extension() == ".src") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            texts.push_back(text.str());
        }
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

// Pieces wait in the look-ahead of the merging stages, some holding texts
// that a merge made, when the stream is closed after each token in turn.
TEST(Stream, ClosingAfterAnyNumberOfTokensKeepsTheirOrder) {
    const std::string text = "1.5 1.5e+3 <<= 2e+1.5 x 1 . 2 . 3 e+1 %:%: 7";
    const std::vector<Row> all = Streamed(text);
    ASSERT_GT(all.size(), 10u);
    for (size_t keep = 0; keep <= all.size(); keep++) {
        EXPECT_EQ(Streamed(text, keep), std::vector<Row>(all.begin(), all.begin() + keep));
    }
}

// A text without literals or comments is one raw stretch: its words are cut
// as they are asked for, so the first tokens cost no copy of the rest.
TEST(Stream, ALongStretchIsCutAsItIsAskedFor) {
#ifdef ORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps no heap statistics";
#else
    std::string text;
    while (text.size() < (8u << 20)) {
        text += "word ";
    }
    TokenStream_t* stream = StreamOpen(text.c_str());
    ASSERT_NE(stream, nullptr);
    const auto before = static_cast<long long>(mallinfo2().uordblks);
    for (int i = 0; i < 1000; i++) {
        Token_t* t = StreamNext(stream);
        ASSERT_NE(t, nullptr);
        ClearTokens(t);
    }
    EXPECT_LT(static_cast<long long>(mallinfo2().uordblks) - before, 64 << 10);
    StreamClose(stream);
#endif
}

} // namespace
} // namespace orvane
