// Token positions: each token's offset through every pass, mapped to the
// line and column of the file as loaded (through trigraphs, CR LF line ends
// and comments that span lines), and the tokens that have no position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using test::Raw;

// "TEXT@LINE:COL" for each token of the loaded text, lexed as the program
// lexes it; "TEXT@-" for a token without a position.
std::vector<std::string> Positions(const std::string& loaded) {
    char* data = CopyText(loaded.data(), loaded.size());
    SourceMap_t* map = SourceMapMake(data);
    EXPECT_NE(map, nullptr);
    ResolveTrigraphs(data);
    list_t* lst = ListInit(nullptr);
    LexSource(data, lst);
    free(data);
    std::vector<std::string> rows;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        Position_t at;
        rows.push_back(std::string(t->data) + "@" +
                       (SourceMapFind(map, t->offset, &at)
                            ? std::to_string(at.line) + ":" + std::to_string(at.column)
                            : "-"));
    }
    test::FreeTokens(lst);
    SourceMapFree(map);
    return rows;
}

TEST(Positions, EachTokenStandsWhereItsFirstByteIsInTheFile) {
    const struct {
        const char* what;
        std::string loaded;
        std::vector<std::string> expected;
    } cases[] = {
        {"words and symbols cut from one stretch",
         "ab cd;ef\n  (g)",
         {"ab@1:1", "cd@1:4", ";@1:6", "ef@1:7", "(@2:3", "g@2:4", ")@2:5"}},
        {"a float merged across blanks", "x 1 . 5", {"x@1:1", "1.5@1:3"}},
        {"an exponent merge", "y=2E+10", {"y@1:1", "=@1:2", "2E+10@1:3"}},
        {"a munched operator",
         "a < < = b <<=c",
         {"a@1:1", "<<=@1:3", "b@1:9", "<<=@1:11", "c@1:14"}},
        {"a literal with an L prefix", "s = L\"w\";", {"s@1:1", "=@1:3", "L\"w\"@1:5", ";@1:9"}},
        {"after a block comment over two lines", "a /* x\ny */ b", {"a@1:1", "b@2:6"}},
        {"after a literal over two lines", "\"x\ny\" z", {"\"x\ny\"@1:1", "z@2:4"}},
        {"CR LF line ends", "a\r\nb\r\n c\r\n", {"a@1:1", "b@2:1", "c@3:2"}},
        {"tabs are one byte", "\ta\t\tb", {"a@1:2", "b@1:5"}},
        {"trigraphs on the line",
         "??=define X ??( y",
         {"#@1:1", "define@1:4", "X@1:11", "[@1:13", "y@1:17"}},
        {"a trigraph in a literal", "\"??!\" z ??!", {"\"|\"@1:1", "z@1:7", "|@1:9"}},
        {"the last line without a line feed", "a\nbc", {"a@1:1", "bc@2:1"}},
        {"an empty text", "", {}},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(Positions(tc.loaded), tc.expected) << tc.what;
    }
}

TEST(Positions, TheStreamGivesTheSameOffsets) {
    const std::string text = "var x : 4; // size\ny <<= 2E+10 - 1.5;\n\"a\" L'b' %:%: c";
    list_t* lst = ListInit(nullptr);
    LexSource(text.c_str(), lst);
    TokenStream_t* stream = StreamOpen(text.c_str());
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        Token_t* t = StreamNext(stream);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->offset, static_cast<const Token_t*>(n->data)->offset) << t->data;
        ClearTokens(t);
    }
    StreamClose(stream);
    test::FreeTokens(lst);
}

TEST(Positions, SourceMapBoundaries) {
    const char loaded[] = "ab\n??=c";
    SourceMap_t* map = SourceMapMake(loaded);
    ASSERT_NE(map, nullptr);
    Position_t at{};
    // The replaced text is "ab\n#c": offset 3 is the "#", 4 the "c", 5 its end.
    const struct {
        uint32_t offset;
        size_t line, column;
    } found[] = {{0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {4, 2, 4}, {5, 2, 5}};
    for (const auto& f : found) {
        ASSERT_TRUE(SourceMapFind(map, f.offset, &at)) << f.offset;
        EXPECT_EQ(at.line, f.line) << f.offset;
        EXPECT_EQ(at.column, f.column) << f.offset;
    }
    EXPECT_FALSE(SourceMapFind(map, 6, &at)) << "past the end of the text";
    EXPECT_FALSE(SourceMapFind(map, NO_POSITION, &at));
    SourceMapFree(map);
    SourceMapFree(nullptr);
}

Token_t* TokenAt(const list_t* lst, size_t index) {
    const node_t* n = lst->first;
    for (size_t i = 0; i < index; i++) {
        n = n->next;
    }
    return static_cast<Token_t*>(n->data);
}

TEST(Positions, TokensMadeOutsideTheChainHaveNone) {
    Token_t* made = NewToken("x", 1, TOK_ID);
    EXPECT_EQ(made->offset, NO_POSITION);
    ClearTokens(made);
    list_t* lst = ListInit(nullptr);
    const char text[] = "ab";
    PushToken(lst, text, text + 2, TOK_RAW);
    EXPECT_EQ(TokenAt(lst, 0)->offset, NO_POSITION);
    RefineRawNodes(lst); // a piece of a token without a position has none
    EXPECT_EQ(TokenAt(lst, 0)->offset, NO_POSITION);
    test::FreeTokens(lst);
}

// A byte at or past the limit of 4 GiB - 1 has no position: a cut that
// reaches it gives its pieces none, and the pieces before it keep theirs.
TEST(Positions, PiecesAtOrPastTheLimitHaveNone) {
    list_t* lst = test::MakeList({Raw("ab cd ef")});
    TokenAt(lst, 0)->offset = NO_POSITION - 4;
    RefineRawNodes(lst);
    ASSERT_EQ(lst->size, 3);
    EXPECT_EQ(TokenAt(lst, 0)->offset, NO_POSITION - 4);
    EXPECT_EQ(TokenAt(lst, 1)->offset, NO_POSITION - 1);
    EXPECT_EQ(TokenAt(lst, 2)->offset, NO_POSITION);
    test::FreeTokens(lst);
}

TEST(Positions, MergesKeepTheFirstTokensAndIdentificationLeavesThem) {
    list_t* lst = test::MakeList({Raw("1"), Raw("."), Raw("5"), Raw("<"), Raw("=")});
    for (uint32_t i = 0; i < 5; i++) {
        TokenAt(lst, i)->offset = 10 * i;
    }
    MunchFloats(lst);
    MunchTokens(lst);
    IdentifyTokens(lst);
    ASSERT_EQ(lst->size, 2);
    EXPECT_STREQ(TokenAt(lst, 0)->data, "1.5");
    EXPECT_EQ(TokenAt(lst, 0)->offset, 0u);
    EXPECT_STREQ(TokenAt(lst, 1)->data, "<=");
    EXPECT_EQ(TokenAt(lst, 1)->offset, 30u);
    test::FreeTokens(lst);
}

} // namespace
} // namespace orvane
