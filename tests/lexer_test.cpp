// The lexer passes: each table runs the chain up to one pass on source text
// (or runs one pass on a hand-made list) and compares the whole token list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using test::LexUpTo;
using test::Raw;
using test::Row;
using test::RunPass;
using Rows = std::vector<Row>;

Row Str(std::string text) {
    return Row{TOK_STRING, std::move(text)};
}
Row Op(std::string text) {
    return Row{TOK_OP, std::move(text)};
}
Row Num(std::string text) {
    return Row{TOK_NUM, std::move(text)};
}
Row Pre(std::string text) {
    return Row{TOK_PREPROC, std::move(text)};
}
Row Id(std::string text) {
    return Row{TOK_ID, std::move(text)};
}
Row Key(std::string text) {
    return Row{TOK_KEY, std::move(text)};
}

struct LexCase {
    std::string source;
    Rows expected;
};

void ExpectLexes(test::ListPassFunction last, const std::vector<LexCase>& cases) {
    for (const LexCase& tc : cases) {
        EXPECT_EQ(LexUpTo(tc.source, last), tc.expected) << "source: \"" << tc.source << "\"";
    }
}

struct PassCase {
    Rows input;
    Rows expected;
};

void ExpectPass(void (*pass)(list_t*), const std::vector<PassCase>& cases) {
    for (const PassCase& tc : cases) {
        EXPECT_EQ(RunPass(pass, tc.input), tc.expected)
            << "input: " << testing::PrintToString(tc.input);
    }
}

const char* const SCANNER_EXAMPLE = "x = 1; // set x\ns = \"a b\" \"c\";  /* two */ y = L'q';\n";
const char* const WORDS_EXAMPLE = "var count = 10;\nprint(\"a b\", count);\n";

TEST(InitialScanner, CutsLiteralsAndRawStretchesAndDropsComments) {
    ExpectLexes(test::kScanOnly,
                {
                    {SCANNER_EXAMPLE,
                     {Raw("x = 1; "), Raw("\ns = "), Str("\"a b\""), Raw(" "), Str("\"c\""),
                      Raw(";  "), Raw(" y = "), Str("L'q'"), Raw(";\n")}},
                    {"p = \"it\\\"s\";", {Raw("p = "), Str("\"it\\\"s\""), Raw(";")}},
                    {"x = \"ab\ncd\" + y", {Raw("x = "), Str("\"ab\ncd\""), Raw(" + y")}},
                    {"\"it's\" 'a\"b'", {Str("\"it's\""), Raw(" "), Str("'a\"b'")}},
                    {"\"a\"\"b\"", {Str("\"a\""), Str("\"b\"")}},
                    {"", {}},
                    {"// only a comment", {}},
                    {"/* only a comment */", {}},
                });
}

TEST(InitialScanner, UnterminatedLiteralsAndComments) {
    ExpectLexes(test::kScanOnly,
                {
                    {"a = \"open\nb = 2;", {Raw("a = "), Str("\"open\nb = 2;")}},
                    {"c = 3; /* open\nd = 4;", {Raw("c = 3; ")}},
                    {"e = '\\';", {Raw("e = "), Str("'\\';")}}, // the escaped quote is content
                    {"\"ab\\", {Str("\"ab\\")}},                // a backslash before the end
                    {"/*", {}},
                    {"x/*/ y", {Raw("x")}},
                });
}

TEST(InitialScanner, WidePrefix) {
    ExpectLexes(test::kScanOnly, {
                                     {"L\"w\"", {Str("L\"w\"")}},
                                     {"xL'c'", {Raw("x"), Str("L'c'")}},
                                     {"LL\"s\"", {Raw("L"), Str("L\"s\"")}},
                                     {"abL", {Raw("abL")}},
                                 });
}

TEST(InitialScanner, CommentsSeparateRawStretches) {
    ExpectLexes(test::kScanOnly, {
                                     {"a/**/b", {Raw("a"), Raw("b")}},
                                     {"/*/ x */z", {Raw("z")}},
                                     {"a/b", {Raw("a/b")}},
                                     {"a/", {Raw("a/")}},
                                     {"a//b\r\nc", {Raw("a"), Raw("\nc")}},
                                     {"a//\"quote\nb", {Raw("a"), Raw("\nb")}},
                                     {"\"/* not */\"", {Str("\"/* not */\"")}},
                                 });
}

TEST(PruneWhitespaceNodes, RemovesOnlyWhiteSpaceRawTokens) {
    ExpectLexes(PruneWhitespaceNodes,
                {
                    {SCANNER_EXAMPLE,
                     {Raw("x = 1; "), Raw("\ns = "), Str("\"a b\""), Str("\"c\""), Raw(";  "),
                      Raw(" y = "), Str("L'q'"), Raw(";\n")}},
                    {"  \"a\"  ", {Str("\"a\"")}},
                    {"a /* c */ /* d */ b", {Raw("a "), Raw(" b")}},
                    {"  \n\t ", {}},
                    {" /* c */ ", {}},
                    {"\xA0", {Raw("\xA0")}},
                });
    ExpectPass(PruneWhitespaceNodes,
               {
                   {{Str("  "), Raw(""), Raw("\v\f\r"), Raw("x")}, {Str("  "), Raw("x")}},
                   {{Raw("a"), Raw(" "), Raw(" "), Raw("b"), Raw("\n")}, {Raw("a"), Raw("b")}},
                   {{}, {}},
               });
}

TEST(IsWhitespace, SixBytesAndNoLocale) {
    EXPECT_TRUE(IsWhitespace(""));
    EXPECT_TRUE(IsWhitespace(" \t\n\v\f\r"));
    EXPECT_FALSE(IsWhitespace(" x "));
    EXPECT_FALSE(IsWhitespace("\xA0"));
    EXPECT_FALSE(IsWhitespace("\x85"));
}

TEST(RefineRawNodes, CutsRawTokensIntoWords) {
    ExpectLexes(RefineRawNodes, {
                                    {WORDS_EXAMPLE,
                                     {Raw("var"), Raw("count"), Raw("="), Raw("10;"), Raw("print("),
                                      Str("\"a b\""), Raw(","), Raw("count);")}},
                                });
    ExpectPass(RefineRawNodes,
               {
                   {{Raw("  foo\t")}, {Raw("foo")}},
                   {{Raw("a\vb c\f")}, {Raw("a\vb"), Raw("c\f")}},
                   {{Raw(" \t\r\n"), Raw("")}, {Raw(" \t\r\n"), Raw("")}},
                   {{Str("\"x y\""), Op("a b")}, {Str("\"x y\""), Op("a b")}},
                   {{Str("s"), Raw("a b c")}, {Str("s"), Raw("a"), Raw("b"), Raw("c")}},
                   {{Raw(", count);\n")}, {Raw(","), Raw("count);")}},
               });
}

TEST(RefineRawNodes, FirstWordKeepsItsNodeAndRecord) {
    list_t* lst = test::MakeList({Raw(" one two"), Str("s"), Raw("three four five")});
    node_t* first = lst->first;
    Token_t* first_token = static_cast<Token_t*>(first->data);
    node_t* last = lst->last;
    Token_t* last_token = static_cast<Token_t*>(last->data);
    RefineRawNodes(lst);
    test::ExpectListInvariants(lst);
    EXPECT_EQ(lst->size, 6);
    EXPECT_EQ(lst->first, first);
    EXPECT_EQ(first->data, first_token);
    EXPECT_STREQ(first_token->data, "one");
    EXPECT_EQ(last->data, last_token);
    EXPECT_STREQ(last_token->data, "three");
    EXPECT_STREQ(static_cast<Token_t*>(lst->last->data)->data, "five");
    test::FreeTokens(lst);
}

TEST(RefineSymbols, EverySymbolStandsAlone) {
    ExpectLexes(RefineSymbols,
                {
                    {WORDS_EXAMPLE,
                     {Raw("var"), Raw("count"), Raw("="), Raw("10"), Raw(";"), Raw("print"),
                      Raw("("), Str("\"a b\""), Raw(","), Raw("count"), Raw(")"), Raw(";")}},
                    {"x+=1;", {Raw("x"), Raw("+"), Raw("="), Raw("1"), Raw(";")}},
                });
    ExpectPass(RefineSymbols, {
                                  {{Raw("a/b")}, {Raw("a/b")}},
                                  {{Raw("a/=b")}, {Raw("a/"), Raw("="), Raw("b")}},
                                  {{Raw("3.14")}, {Raw("3"), Raw("."), Raw("14")}},
                                  {{Raw("1e-5")}, {Raw("1e"), Raw("-"), Raw("5")}},
                                  {{Raw("#include")}, {Raw("#"), Raw("include")}},
                                  {{Raw("@name")}, {Raw("@"), Raw("name")}},
                                  {{Raw("a::b")}, {Raw("a"), Raw(":"), Raw(":"), Raw("b")}},
                                  {{Raw("...")}, {Raw("."), Raw("."), Raw(".")}},
                                  {{Raw("(*p)->next[0]")},
                                   {Raw("("), Raw("*"), Raw("p"), Raw(")"), Raw("-"), Raw(">"),
                                    Raw("next"), Raw("["), Raw("0"), Raw("]")}},
                                  {{Raw("foo_bar"), Raw(";"), Raw("a"), Raw("")},
                                   {Raw("foo_bar"), Raw(";"), Raw("a"), Raw("")}},
                                  {{Raw("\\`x\\")}, {Raw("\\"), Raw("`"), Raw("x\\")}},
                                  {{Str("\"a;b\""), Op("a;b")}, {Str("\"a;b\""), Op("a;b")}},
                              });
}

TEST(RefineSymbols, FirstPieceKeepsItsNodeAndRecord) {
    list_t* lst = test::MakeList({Raw("a;b"), Str("s"), Raw("(c);")});
    node_t* first = lst->first;
    Token_t* first_token = static_cast<Token_t*>(first->data);
    node_t* last = lst->last;
    Token_t* last_token = static_cast<Token_t*>(last->data);
    RefineSymbols(lst);
    test::ExpectListInvariants(lst);
    EXPECT_EQ(test::Rows(lst), (Rows{Raw("a"), Raw(";"), Raw("b"), Str("s"), Raw("("), Raw("c"),
                                     Raw(")"), Raw(";")}));
    EXPECT_EQ(lst->first, first);
    EXPECT_EQ(first->data, first_token);
    EXPECT_EQ(last->data, last_token);
    EXPECT_STREQ(last_token->data, "(");
    EXPECT_NE(lst->last, last); // the cut moved `last` to the final piece
    test::FreeTokens(lst);
}

TEST(RefineSymbols, SymbolSetIsExactlyTheTwentySevenCharacters) {
    std::string members;
    for (int c = 1; c < 256; c++) {
        std::string word = {'a', static_cast<char>(c), 'b'};
        if (LexUpTo(word, RefineSymbols).size() == 3) {
            members += static_cast<char>(c);
        }
    }
    EXPECT_EQ(members.size(), 27u);
    for (char c : members) {
        EXPECT_NE(strchr(SYMBOLS, c), nullptr) << c;
    }
}

TEST(ListSplitToken, CutsANodeInTwo) {
    list_t* lst = test::MakeList({Raw("abc;def")});
    node_t* node = lst->first;
    Token_t* token = static_cast<Token_t*>(node->data);
    ListSplitToken(lst, node, 3);
    test::ExpectListInvariants(lst);
    EXPECT_EQ(test::Rows(lst), (Rows{Raw("abc"), Raw(";def")}));
    EXPECT_EQ(lst->first, node);
    EXPECT_EQ(node->data, token);
    EXPECT_NE(lst->last, node);

    node_t* old_last = lst->last;
    ListSplitToken(lst, node, 1);
    test::ExpectListInvariants(lst);
    EXPECT_EQ(test::Rows(lst), (Rows{Raw("a"), Raw("bc"), Raw(";def")}));
    EXPECT_EQ(lst->last, old_last);
    test::FreeTokens(lst);

    lst = test::MakeList({Op("<<=")});
    ListSplitToken(lst, lst->first, 2);
    EXPECT_EQ(test::Rows(lst), (Rows{Op("<<"), Raw("=")})); // the first piece keeps its kind
    test::FreeTokens(lst);
}

TEST(MunchFloats, JoinsDigitDotDigit) {
    ExpectLexes(MunchFloats, {
                                 {"x<<=1.5e-3;",
                                  {Raw("x"), Raw("<"), Raw("<"), Raw("="), Num("1.5e"), Raw("-"),
                                   Raw("3"), Raw(";")}},
                                 {"3.14", {Num("3.14")}},
                                 {"1 . 2", {Num("1.2")}},
                                 {"1.2.3", {Num("1.2.3")}},
                                 {"1.2.x", {Num("1.2"), Raw("."), Raw("x")}},
                                 {"0x1F.8", {Num("0x1F.8")}},
                                 {"1.0e5", {Num("1.0e5")}},
                                 {"1.", {Raw("1"), Raw(".")}},
                                 {"1.x", {Raw("1"), Raw("."), Raw("x")}},
                                 {".5", {Raw("."), Raw("5")}},
                                 {"x.5", {Raw("x"), Raw("."), Raw("5")}},
                                 {"1...2", {Raw("1"), Raw("."), Raw("."), Raw("."), Raw("2")}},
                                 {"\"1\".5", {Str("\"1\""), Raw("."), Raw("5")}},
                             });
    ExpectPass(MunchFloats, {
                                {{Id("1"), Op("."), Id("5")}, {Num("1.5")}}, // kinds are not tested
                                {{Raw("1"), Raw(".."), Raw("2")}, {Raw("1"), Raw(".."), Raw("2")}},
                                {{Raw("1"), Raw(".")}, {Raw("1"), Raw(".")}},
                                {{Raw("1")}, {Raw("1")}},
                                {{}, {}},
                            });
}

TEST(MunchScientificNotation, JoinsWordEndingInESignAndDigits) {
    ExpectLexes(
        MunchScientificNotation,
        {
            {"y = 2E+10;", {Raw("y"), Raw("="), Raw("2E+10"), Raw(";")}},
            {"x<<=1.5e-3;",
             {Raw("x"), Raw("<"), Raw("<"), Raw("="), Num("1.5e"), Raw("-"), Raw("3"), Raw(";")}},
            {"1e-3", {Raw("1e-3")}},
            {"i+=1e+2", {Raw("i"), Raw("+"), Raw("="), Raw("1e+2")}},
            {"size-1", {Raw("size-1")}},
            {"e+1", {Raw("e+1")}},
            {"0xE+1", {Raw("0xE+1")}},
            {"1e5", {Raw("1e5")}},
            {"1e*3", {Raw("1e"), Raw("*"), Raw("3")}},
            {"1e-x", {Raw("1e"), Raw("-"), Raw("x")}},
            {"1e--3", {Raw("1e"), Raw("-"), Raw("-"), Raw("3")}},
            {"1e+5e+3", {Raw("1e+5e+3")}},
            {"1e+5.3", {Raw("1e+5.3")}},
            {"\"e\"+1", {Str("\"e\""), Raw("+"), Raw("1")}},
        });
    ExpectPass(MunchScientificNotation,
               {
                   {{Raw("1e"), Op("+"), Num("5")}, {Raw("1e+5")}}, // only the first kind is tested
                   {{Id("1e"), Raw("+"), Raw("5")}, {Id("1e"), Raw("+"), Raw("5")}},
                   {{Raw(""), Raw("+"), Raw("5")}, {Raw(""), Raw("+"), Raw("5")}},
                   {{Raw("1e"), Raw("+=")}, {Raw("1e"), Raw("+=")}},
                   {{}, {}},
               });
}

TEST(MunchTokens, LongestOperatorFromTheLeft) {
    ExpectLexes(
        MunchTokens,
        {
            {"x<<=1.5e-3;", {Raw("x"), Op("<<="), Num("1.5e"), Raw("-"), Raw("3"), Raw(";")}},
            {"<<<", {Op("<<"), Raw("<")}},
            {"<<===", {Op("<<="), Op("==")}},
            {"....", {Op("..."), Raw(".")}},
            {"a+++b", {Raw("a"), Op("++"), Raw("+"), Raw("b")}},
            {"a-->b", {Raw("a"), Op("--"), Raw(">"), Raw("b")}},
            {"1 - - 2", {Raw("1"), Op("--"), Raw("2")}},
            {"%:%: %: %= %> ##", {Pre("%:%:"), Pre("%:"), Pre("%="), Pre("%>"), Op("##")}},
            {"<%:", {Op("<%"), Raw(":")}},
            {"%:%>", {Pre("%:"), Pre("%>")}},
            {"a ?? = b", {Raw("a"), Op("??="), Raw("b")}},
            {"? ? =", {Op("??=")}},
            {"a = 2E+10", {Raw("a"), Raw("="), Raw("2E+10")}},
        });
}

TEST(MunchTokens, NamedQuirks) {
    ExpectLexes(MunchTokens,
                {
                    // "/" is no symbol, so "/=" forms only where the slash stands alone.
                    {"a /= b", {Raw("a"), Op("/="), Raw("b")}},
                    {"a/=b", {Raw("a/"), Raw("="), Raw("b")}},
                    // A lone quote at the end of a file is a one-character literal that
                    // completes "??'": only the first token's kind is tested.
                    {"? ? '", {Op("??'")}},
                });
    ExpectPass(MunchTokens, {
                                {{Str("<"), Raw("<")}, {Str("<"), Raw("<")}},
                                {{Num("-"), Raw("-")}, {Num("-"), Raw("-")}},
                                {{Pre("%"), Raw(":")}, {Pre("%"), Raw(":")}},
                                {{Op("-"), Raw("-")}, {Op("--")}},
                                {{Raw("i"), Raw("-"), Raw("-")}, {Raw("i"), Op("--")}},
                                {{Raw("a")}, {Raw("a")}},
                                {{}, {}},
                            });
}

TEST(IdentifyTokens, ClassifiesRawTokens) {
    ExpectLexes(
        IdentifyTokens,
        {
            {WORDS_EXAMPLE,
             {Key("var"), Id("count"), Op("="), Num("10"), Op(";"), Id("print"), Op("("),
              Str("\"a b\""), Op(","), Id("count"), Op(")"), Op(";")}},
            {"??=include \"io\"\nvar x : 4; // size\ny <<= 2E+10 - 1.5;\n",
             {Pre("#"), Pre("include"), Str("\"io\""), Key("var"), Id("x"), Op(":"), Num("4"),
              Op(";"), Id("y"), Op("<<="), Num("2E+10"), Op("-"), Num("1.5"), Op(";")}},
        });
    // The last rows: a keyword's length and first byte, and another byte
    // anywhere after it.
    const struct {
        Row input;
        TKN_CTX expected;
    } cases[] = {
        {Raw("while"), TOK_KEY},    {Raw("define"), TOK_PREPROC}, {Raw("include"), TOK_PREPROC},
        {Raw("comptime"), TOK_KEY}, {Raw("While"), TOK_ID},       {Raw("variable"), TOK_ID},
        {Raw("0x1F"), TOK_NUM},     {Raw(".5"), TOK_NUM},         {Raw("1e-5"), TOK_NUM},
        {Raw("."), TOK_OP},         {Raw("_tmp"), TOK_ID},        {Raw("@"), TOK_ID},
        {Raw("#"), TOK_PREPROC},    {Raw("$"), TOK_OP},           {Raw("/"), TOK_RAW},
        {Raw("a/b"), TOK_ID},       {Raw("\\"), TOK_RAW},         {Raw("\xC3\xA9"), TOK_RAW},
        {Raw(""), TOK_RAW},         {Op("/="), TOK_OP},           {Pre("%:"), TOK_PREPROC},
        {Num("3.14"), TOK_NUM},     {Str("\"if\""), TOK_STRING},  {Id("if"), TOK_ID},
        {Raw("iF"), TOK_ID},        {Raw("vor"), TOK_ID},         {Raw("whilE"), TOK_ID},
        {Raw("wh1le"), TOK_ID},     {Raw("includf"), TOK_ID},     {Raw("compTime"), TOK_ID},
        {Raw("comptimx"), TOK_ID},
    };
    for (const auto& tc : cases) {
        Rows out = RunPass(IdentifyTokens, {tc.input});
        EXPECT_EQ(out, (Rows{Row{tc.expected, tc.input.text}})) << tc.input;
        EXPECT_EQ(RunPass(IdentifyTokens, out), out) << "a second run changes nothing";
    }
}

TEST(ApplyTypeAliases, ChangesNothing) {
    Rows rows = {Id("T"), Key("int"), Id("x")};
    list_t* lst = test::MakeList(rows);
    Token_t* first = static_cast<Token_t*>(lst->first->data);
    char* text = first->data;
    ApplyTypeAliases(lst);
    EXPECT_EQ(test::Rows(lst), rows);
    EXPECT_EQ(first->data, text);
    test::FreeTokens(lst);
}

TEST(NumericPredicates, IsNumeric) {
    EXPECT_FALSE(IsNumeric(nullptr));
    for (const char* yes : {"0", "123", "0099"}) {
        EXPECT_TRUE(IsNumeric(yes)) << yes;
    }
    for (const char* no : {"", "12a", "1.5", "-1", "+1", " 1", "1 ", "\xD9\xA1"}) {
        EXPECT_FALSE(IsNumeric(no)) << no;
    }
}

TEST(NumericPredicates, IsComplexNumeric) {
    EXPECT_FALSE(IsComplexNumeric(nullptr, 0));
    EXPECT_FALSE(IsComplexNumeric("7", 0));
    const struct {
        const char* text;
        size_t len;
        bool expected;
    } cases[] = {
        {"7", 1, true},    {"7abc", 4, true},  {".5", 2, true},  {".5", 1, false},
        {".", 1, false},   {".x", 2, false},   {"x1", 2, false}, {"-1", 2, false},
        {"+.5", 3, false}, {"\xB9", 1, false},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(IsComplexNumeric(tc.text, tc.len), tc.expected) << tc.text << " " << tc.len;
    }
}

} // namespace
} // namespace orvane
