// Token model and trigraph replacement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "support.hpp"

namespace orvane {
namespace {

TEST(TextCopy, CopiesExactlyNBytesZeroBytesIncluded) {
    const char source[] = {'a', '\0', 'b'};
    char* copy = CopyText(source, 3);
    EXPECT_EQ(memcmp(copy, "a\0b\0", 4), 0);
    EXPECT_STREQ(copy, "a");
    free(copy);
}

TEST(TextCopy, ReadsPastNoByteBeyondN) {
    char* copy = CopyText("abcdef", 2);
    EXPECT_STREQ(copy, "ab");
    free(copy);
}

TEST(Token, NewTokenOwnsACopy) {
    char text[] = "hello";
    Token_t* t = NewToken(text, 5, TOK_ID);
    text[0] = 'j';
    EXPECT_EQ(t->size, 5u);
    EXPECT_EQ(t->ctx, TOK_ID);
    EXPECT_STREQ(t->data, "hello");
    ClearTokens(t);

    Token_t* empty = NewToken(text, 0, TOK_RAW);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(empty->data[0], '\0');
    ClearTokens(empty);
}

TEST(Token, NewNodeIsUnlinked) {
    int element;
    node_t* node = NewNode(&element);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data, &element);
    EXPECT_EQ(node->next, nullptr);
    free(node);
}

TEST(Token, PushTokenSkipsEmptySpans) {
    const char* text = "ab cd";
    list_t* lst = ListInit(nullptr);
    PushToken(lst, text, text, TOK_RAW);
    PushToken(lst, text + 2, text + 1, TOK_RAW);
    EXPECT_EQ(lst->size, 0);
    PushToken(lst, text, text + 2, TOK_RAW);
    PushToken(lst, text + 3, text + 4, TOK_STRING);
    EXPECT_EQ(test::Rows(lst), (std::vector<test::Row>{{TOK_RAW, "ab"}, {TOK_STRING, "c"}}));
    test::ExpectListInvariants(lst);
    test::FreeTokens(lst);
}

TEST(Token, CtxToStringTestsBitsInItsOwnOrder) {
    const struct {
        uint32_t ctx;
        const char* name;
    } cases[] = {
        {0x0001, "NONE"},       {0x0002, "RAW"},        {0x0004, "STRING"},
        {0x0008, "LITERAL"},    {0x0010, "OPERATOR"},   {0x0020, "PREPROCESS"},
        {0x0040, "COMMENT"},    {0x0080, "KEYWORD"},    {0x0100, "IDENTIFIER"},
        {0x0200, "NUMBER"},     {0x0300, "IDENTIFIER"}, {0x0014, "OPERATOR"},
        {0x0022, "PREPROCESS"}, {0x0041, "COMMENT"},    {0x000A, "RAW"},
        {0x0000, "UNKNOWN"},    {0x0400, "UNKNOWN"},
    };
    for (const auto& tc : cases) {
        EXPECT_STREQ(CtxToString(static_cast<TKN_CTX>(tc.ctx)), tc.name) << std::hex << tc.ctx;
    }
}

// A row's prefix is formatted by hand into a fixed block: every width of
// value and name, one flag or many or none, as printf would write it.
TEST(Token, ReportRowsOfEveryWidthOfKind) {
    const uint32_t kinds[] = {0x0001, 0x0200,  0x0300,     0x0400,
                              0x0000, 0x12345, 0x80000000, 0xFFFFFFFF};
    std::vector<test::Row> rows;
    std::string expected = "\n--- TOKEN STREAM ---\nHEX    | CONTEXT      | VALUE\n"
                           "-------|--------------|----------\n";
    for (uint32_t kind : kinds) {
        rows.push_back({static_cast<TKN_CTX>(kind), "text"});
        char row[64];
        snprintf(row, sizeof row, "[0x%04X] | %-12s | text\n", kind,
                 CtxToString(static_cast<TKN_CTX>(kind)));
        expected += row;
    }
    expected += "--------------------\n";
    list_t* lst = test::MakeList(rows);
    EXPECT_EQ(test::Captured([&](FILE* out) { EXPECT_TRUE(PrintReport(lst, out)); }), expected);
    test::FreeTokens(lst);
}

std::string Trigraphs(std::string text) {
    ResolveTrigraphs(text.data());
    return std::string(text.c_str());
}

TEST(Trigraphs, Replacements) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"??=??/??'??(??)??!??<??>??-", "#\\^[]|{}~"},
        {"??=define X ??/", "#define X \\"},
        {"???=", "?#"},
        {"????=", "??#"},
        {"??x", "??x"},
        {"??", "??"},
        {"?", "?"},
        {"??x??(", "??x["},
        {"a??-b", "a~b"},
        {"\"??!\"", "\"|\""},     // inside a literal too
        {"/* ??< */", "/* { */"}, // and inside a comment
        {"no questions here", "no questions here"},
        {"", ""},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(Trigraphs(tc.in), tc.out) << tc.in;
    }
}

TEST(Trigraphs, ShortensInPlaceAndLeavesTheTailAlone) {
    char text[] = "??=define X ??/";
    ResolveTrigraphs(text);
    EXPECT_EQ(strlen(text), 11u);
    EXPECT_EQ(memcmp(text, "#define X \\\0", 12), 0);
}

TEST(Trigraphs, StopAtAZeroByte) {
    char text[] = "??=\0??=";
    ResolveTrigraphs(text);
    EXPECT_EQ(memcmp(text, "#\0=\0??=", 8), 0);
}

} // namespace
} // namespace orvane
