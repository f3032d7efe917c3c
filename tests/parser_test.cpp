// The parser cursor and the declaration grammar on hand-made token lists,
// and end to end on lexed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using test::Row;
using Rows = std::vector<Row>;

// The lines a call prints on standard output.
template <typename F> std::string Printed(F&& call) {
    testing::internal::CaptureStdout();
    call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ParserCursor, EmptyList) {
    list_t* lst = ListInit(nullptr);
    Parser_t p = ParserInit(lst);
    EXPECT_EQ(p.tokens, lst);
    EXPECT_FALSE(p.error);
    EXPECT_EQ(Peek(&p), nullptr);
    Advance(&p);
    EXPECT_EQ(Peek(&p), nullptr);
    EXPECT_FALSE(Match(&p, TOK_KEY, nullptr));
    EXPECT_FALSE(p.error);
    test::FreeTokens(lst);
}

TEST(ParserCursor, MatchComparesWholeKindAndExactText) {
    const struct {
        Row token;
        TKN_CTX ctx;
        const char* val;
        bool fits;
    } cases[] = {
        {{TOK_KEY, "var"}, TOK_KEY, "var", true},
        {{TOK_KEY, "var"}, TOK_KEY, nullptr, true},
        {{TOK_KEY, "var"}, TOK_ID, "var", false},
        {{TOK_ID, "var"}, TOK_KEY, "var", false},
        {{TOK_KEY, "Var"}, TOK_KEY, "var", false},
        {{TOK_KEY, "variable"}, TOK_KEY, "var", false},
        {{TOK_KEY, "va"}, TOK_KEY, "var", false},
        {{static_cast<TKN_CTX>(TOK_KEY | TOK_ID), "var"}, TOK_KEY, "var", false},
    };
    for (const auto& tc : cases) {
        list_t* lst = test::MakeList({tc.token, {TOK_OP, ";"}});
        Parser_t p = ParserInit(lst);
        Token_t* first = Peek(&p);
        std::string out =
            Printed([&] { EXPECT_EQ(Match(&p, tc.ctx, tc.val), tc.fits) << tc.token; });
        EXPECT_EQ(out, "");
        EXPECT_FALSE(p.error);
        EXPECT_EQ(Peek(&p) == first, !tc.fits) << tc.token;
        test::FreeTokens(lst);
    }
}

TEST(ParserCursor, ExpectReturnsTheTokenOrReports) {
    const struct {
        Rows tokens;
        TKN_CTX ctx;
        const char* val;
        std::string printed;
    } failures[] = {
        {{}, TOK_OP, ";", "Syntax Error: Expected ';', but found 'EOF'\n"},
        {{}, TOK_ID, nullptr, "Syntax Error: Expected 'specific type', but found 'EOF'\n"},
        {{{TOK_NUM, "5"}},
         TOK_ID,
         nullptr,
         "Syntax Error: Expected 'specific type', but found '5'\n"},
        {{{TOK_OP, "="}}, TOK_OP, ":", "Syntax Error: Expected ':', but found '='\n"},
        {{{TOK_ID, "x"}}, TOK_OP, ":", "Syntax Error: Expected ':', but found 'x'\n"},
    };
    for (const auto& tc : failures) {
        list_t* lst = test::MakeList(tc.tokens);
        Parser_t p = ParserInit(lst);
        Token_t* before = Peek(&p);
        Token_t* got = nullptr;
        EXPECT_EQ(Printed([&] { got = Expect(&p, tc.ctx, tc.val); }), tc.printed);
        EXPECT_EQ(got, nullptr);
        EXPECT_TRUE(p.error);
        EXPECT_EQ(Peek(&p), before);
        // The same words again, for a diagnostic of the caller's own.
        char* words = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&words, &size);
        PrintSyntaxError(&p, out);
        fclose(out);
        EXPECT_EQ("Syntax Error: " + std::string(words, size) + "\n", tc.printed);
        free(words);
        test::FreeTokens(lst);
    }

    list_t* lst = test::MakeList({{TOK_ID, "count"}, {TOK_OP, ";"}});
    Parser_t p = ParserInit(lst);
    Token_t* count = Peek(&p);
    EXPECT_EQ(Expect(&p, TOK_ID, nullptr), count);
    EXPECT_STREQ(count->data, "count");
    EXPECT_STREQ(Peek(&p)->data, ";");
    test::FreeTokens(lst);
}

TEST(ParserCursor, ErrorStaysUntilANewInit) {
    list_t* lst = test::MakeList({{TOK_ID, "a"}, {TOK_ID, "b"}});
    Parser_t p = ParserInit(lst);
    Printed([&] { Expect(&p, TOK_NUM, nullptr); });
    ASSERT_TRUE(p.error);
    EXPECT_NE(Expect(&p, TOK_ID, "a"), nullptr);
    EXPECT_TRUE(p.error);
    EXPECT_EQ(Printed([&] { Expect(&p, TOK_NUM, nullptr); }),
              "Syntax Error: Expected 'specific type', but found 'b'\n");
    p = ParserInit(lst);
    EXPECT_FALSE(p.error);
    EXPECT_STREQ(Peek(&p)->data, "a");
    test::FreeTokens(lst);
}

Rows Declaration(const char* name, const char* size) {
    return {{TOK_KEY, "var"}, {TOK_ID, name}, {TOK_OP, ":"}, {TOK_NUM, size}, {TOK_OP, ";"}};
}

TEST(Parse, DeclarationsUnknownTokensAndTheFirstError) {
    const std::string kDefined = "Defined variable 'count' with size 4 bytes.\n";
    const struct {
        Rows tokens;
        std::string printed;
        bool error;
        int stop; // index of the token the cursor stands on afterwards; -1 at the end
    } cases[] = {
        {{}, "", false, -1},
        {Declaration("count", "4"), kDefined, false, -1},
        {[] {
             Rows r = Declaration("count", "4");
             Rows y = Declaration("y", "8");
             r.insert(r.end(), y.begin(), y.end());
             return r;
         }(),
         kDefined + "Defined variable 'y' with size 8 bytes.\n", false, -1},
        {{{TOK_ID, "buffer"},
          {TOK_KEY, "var"},
          {TOK_ID, "y"},
          {TOK_OP, ":"},
          {TOK_NUM, "2"},
          {TOK_OP, ";"},
          {TOK_KEY, "if"}},
         "Unknown token: buffer\nDefined variable 'y' with size 2 bytes.\nUnknown token: if\n",
         false,
         -1},
        {{{TOK_KEY, "var"}, {TOK_ID, "x"}, {TOK_OP, ":"}, {TOK_NUM, "8"}},
         "Defined variable 'x' with size 8 bytes.\nSyntax Error: Expected ';', but found 'EOF'\n",
         true,
         -1},
        {{{TOK_KEY, "var"}, {TOK_ID, "x"}, {TOK_OP, ":"}, {TOK_NUM, "8"}, {TOK_ID, "z"}},
         "Defined variable 'x' with size 8 bytes.\nSyntax Error: Expected ';', but found 'z'\n",
         true,
         4},
        {{{TOK_KEY, "var"}}, "Syntax Error: Expected 'specific type', but found 'EOF'\n", true, -1},
        {{{TOK_KEY, "var"}, {TOK_NUM, "5"}, {TOK_OP, ":"}, {TOK_NUM, "4"}, {TOK_OP, ";"}},
         "Syntax Error: Expected 'specific type', but found '5'\n",
         true,
         1},
        {{{TOK_KEY, "var"}, {TOK_ID, "z"}, {TOK_OP, "="}, {TOK_NUM, "1"}, {TOK_OP, ";"}},
         "Syntax Error: Expected ':', but found '='\n",
         true,
         2},
        {{{TOK_KEY, "var"}, {TOK_ID, "z"}, {TOK_OP, ":"}, {TOK_ID, "n"}, {TOK_OP, ";"}},
         "Syntax Error: Expected 'specific type', but found 'n'\n",
         true,
         3},
        {{{TOK_ID, "var"}, {TOK_ID, "a"}}, "Unknown token: var\nUnknown token: a\n", false, -1},
        {{{TOK_ID, "%s%n"}}, "Unknown token: %s%n\n", false, -1},
    };
    for (const auto& tc : cases) {
        list_t* lst = test::MakeList(tc.tokens);
        Parser_t p = ParserInit(lst);
        EXPECT_EQ(Printed([&] { Parse(&p); }), tc.printed);
        EXPECT_EQ(p.error, tc.error) << tc.printed;
        node_t* stop = lst->first;
        for (int i = 0; i < tc.stop; i++) {
            stop = stop->next;
        }
        EXPECT_EQ(p.iter.current, tc.stop < 0 ? nullptr : stop) << tc.printed;
        test::FreeTokens(lst);
    }
}

// "KIND FIRST+COUNT DETAIL" of each item: the name and size of a
// declaration, the token of an unknown one, what an error expected and found.
void KeepItem(void* context, const ParsedItem_t* item) {
    auto* items = static_cast<std::vector<std::string>*>(context);
    std::string row = std::to_string(item->first) + "+" + std::to_string(item->count);
    switch (item->kind) {
    case PARSED_DECLARATION:
        items->push_back("declaration " + row + " " + item->name->data + " " + item->size->data);
        break;
    case PARSED_UNKNOWN: items->push_back("unknown " + row + " " + item->found->data); break;
    case PARSED_ERROR:
        items->push_back("error " + row + " " + item->expected + " " +
                         (item->found != nullptr ? item->found->data : "(end)"));
        break;
    }
}

TEST(Parse, EachItemAsData) {
    const struct {
        Rows tokens;
        std::vector<std::string> items;
    } cases[] = {
        {{}, {}},
        {{{TOK_ID, "a"},
          {TOK_KEY, "var"},
          {TOK_ID, "x"},
          {TOK_OP, ":"},
          {TOK_NUM, "4"},
          {TOK_OP, ";"},
          {TOK_OP, "+"}},
         {"unknown 0+1 a", "declaration 1+5 x 4", "unknown 6+1 +"}},
        {{{TOK_KEY, "var"}, {TOK_ID, "x"}, {TOK_OP, ":"}, {TOK_NUM, "8"}, {TOK_ID, "z"}},
         {"declaration 0+4 x 8", "error 4+0 ; z"}},
        {{{TOK_KEY, "var"}, {TOK_ID, "x"}, {TOK_OP, ":"}, {TOK_NUM, "8"}},
         {"declaration 0+4 x 8", "error 4+0 ; (end)"}},
        {{{TOK_OP, ";"}, {TOK_KEY, "var"}, {TOK_ID, "z"}, {TOK_OP, "="}},
         {"unknown 0+1 ;", "error 3+0 : ="}},
        {{{TOK_KEY, "var"}}, {"error 1+0 specific type (end)"}},
    };
    for (const auto& tc : cases) {
        list_t* lst = test::MakeList(tc.tokens);
        Parser_t p = ParserInit(lst);
        std::vector<std::string> items;
        EXPECT_EQ(Printed([&] { ParseEach(&p, KeepItem, &items); }), "");
        EXPECT_EQ(items, tc.items);
        test::FreeTokens(lst);
    }
    EXPECT_FALSE(PrintParsedItem(nullptr, stdout));
    Token_t found{1, TOK_OP, NO_POSITION, const_cast<char*>("=")};
    ParsedItem_t error{PARSED_ERROR, 2, 0, nullptr, nullptr, &found, ":"};
    char cut[12];
    EXPECT_EQ(FormatParsedItem(&error, cut, sizeof cut),
              41u);                   // "Syntax Error: Expected ':', but found '='"
    EXPECT_STREQ(cut, "Syntax Erro"); // as snprintf cuts
    EXPECT_EQ(FormatParsedItem(&error, nullptr, 0), 41u);
}

TEST(Parse, ReturnsAtOnceWhenErrorIsAlreadySet) {
    list_t* lst = test::MakeList(Declaration("count", "4"));
    Parser_t p = ParserInit(lst);
    p.error = true;
    EXPECT_EQ(Printed([&] { Parse(&p); }), "");
    EXPECT_TRUE(p.error);
    EXPECT_EQ(p.iter.current, lst->first);
    test::FreeTokens(lst);
}

// Lexes `source` with the driver's chain and parses the finished list, which
// must come out of the parser unchanged.
std::string ParseSource(const std::string& source, bool* error) {
    char* data = CopyText(source.data(), source.size());
    ResolveTrigraphs(data);
    list_t* lst = ListInit(nullptr);
    LexSource(data, lst);
    free(data);
    Rows before = test::Rows(lst);
    Parser_t p = ParserInit(lst);
    std::string out = Printed([&] { Parse(&p); });
    EXPECT_EQ(test::Rows(lst), before);
    *error = p.error;
    test::FreeTokens(lst);
    return out;
}

TEST(Parse, EndToEndOnLexedText) {
    bool error = true;
    EXPECT_EQ(ParseSource("??=include \"io\"\nvar x : 4; // size\ny <<= 2E+10 - 1.5;\n", &error),
              "Unknown token: #\nUnknown token: include\nUnknown token: \"io\"\n"
              "Defined variable 'x' with size 4 bytes.\n"
              "Unknown token: y\nUnknown token: <<=\nUnknown token: 2E+10\nUnknown token: -\n"
              "Unknown token: 1.5\nUnknown token: ;\n");
    EXPECT_FALSE(error);
    EXPECT_EQ(
        ParseSource("var count : 4;\nvar y : 8;", &error),
        "Defined variable 'count' with size 4 bytes.\nDefined variable 'y' with size 8 bytes.\n");
    EXPECT_FALSE(error);
    EXPECT_EQ(ParseSource("var x = 4;", &error), "Syntax Error: Expected ':', but found '='\n");
    EXPECT_TRUE(error);
}

} // namespace
} // namespace orvane
