// Documents: every token with its kind, text and span as written, the
// comments, the cursor from any token, the parser's result and its lines,
// all against the chain's lists and streams; and the failures as results.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct DocumentCloser {
    void operator()(Document_t* doc) const {
        DocumentClose(doc);
    }
};
using Document = std::unique_ptr<Document_t, DocumentCloser>;

Document Open(const std::string& text) {
    Document doc(DocumentOpen(text.data(), text.size()));
    EXPECT_NE(doc, nullptr);
    return doc;
}

// "KIND TEXT [START,END)" of every token.
std::vector<std::string> Rows(const Document_t* doc) {
    std::vector<std::string> rows;
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
        rows.push_back(std::string(CtxToString(t.ctx)) + " " + std::string(t.text, t.size) + " [" +
                       std::to_string(t.span.start) + "," + std::to_string(t.span.end) + ")");
    }
    return rows;
}

// The same rows from the chain: its stream's views and spans, placed as
// written through a source map.
std::vector<std::string> ChainRows(const std::string& text) {
    std::string loaded(text.c_str()); // the program reads up to the first zero byte
    char* replaced = CopyText(loaded.data(), loaded.size());
    SourceMap_t* map = SourceMapMake(replaced);
    ResolveTrigraphs(replaced);
    TokenStream_t* stream = StreamOpen(replaced);
    std::vector<std::string> rows;
    TokenView_t v;
    for (TextSpan_t span; StreamNextSpan(stream, &v, &span);) {
        TextSpan_t written;
        SourceMapWritten(map, span.start, &written.start);
        SourceMapWritten(map, span.end, &written.end);
        rows.push_back(std::string(CtxToString(v.ctx)) + " " + std::string(v.data, v.size) + " [" +
                       std::to_string(written.start) + "," + std::to_string(written.end) + ")");
    }
    StreamClose(stream);
    SourceMapFree(map);
    free(replaced);
    return rows;
}

// What Parse prints for the list that LexSource makes of the text.
std::string ParsedLines(const std::string& text) {
    list_t* lst = test::Lexed(text);
    std::string lines = test::Captured([&](FILE* out) {
        Parser_t p = ParserInit(lst);
        p.out = out;
        Parse(&p);
    });
    test::FreeTokens(lst);
    return lines;
}

std::string PrintedParse(const Document_t* doc) {
    return test::Captured([&](FILE* out) { EXPECT_TRUE(DocumentPrintParse(doc, out)); });
}

// The items' lines, each formatted into a buffer just long enough; an item
// without its cursor, as an embedder may make one, gives the same line.
std::string FormattedItems(const Document_t* doc) {
    std::string lines;
    DocItemCursor_t cursor = DocumentItems(doc);
    for (DocItem_t item; DocumentNextItem(&cursor, &item);) {
        std::string line(DocumentFormatItem(doc, &item, nullptr, 0), '?');
        DocumentFormatItem(doc, &item, line.data(), line.size() + 1);
        DocItem_t searched{item.kind, item.first, item.count, item.expected};
        std::string again(DocumentFormatItem(doc, &searched, nullptr, 0), '?');
        DocumentFormatItem(doc, &searched, again.data(), again.size() + 1);
        EXPECT_EQ(again, line);
        lines += line + "\n";
    }
    return lines;
}

// Texts that reach every rule: the golden files, and cases of merges,
// trigraphs, long inputs (past several cursor marks) and parser errors.
std::vector<std::string> Texts() {
    std::vector<std::string> texts = test::GoldenSources();
    std::string many;
    for (int i = 0; i < 300; i++) {
        many += "var v" + std::to_string(i) + " : " + std::to_string(i) + "; 1 . 5 ??= /* c */\n";
    }
    texts.insert(texts.end(), {"", "var x : 4", "var x : 4 y", "var", "a var 5", "var a : b ;",
                               "x ; var y : 8 ; var z = 1 ;", many, "var x ??/\n: 4; ??= ??' ",
                               std::string("var a : 4;\0var b : 5;", 21), "1 /* m */ . 5 e - 3"});
    return texts;
}

TEST(Document, TokensSpansAndParseAreTheChainsAndTheParsers) {
    for (const std::string& text : Texts()) {
        Document doc = Open(text);
        EXPECT_EQ(Rows(doc.get()), ChainRows(text)) << text.substr(0, 60);
        EXPECT_EQ(PrintedParse(doc.get()), ParsedLines(text)) << text.substr(0, 60);
        EXPECT_EQ(FormattedItems(doc.get()), ParsedLines(text)) << text.substr(0, 60);
        size_t size = 0;
        EXPECT_STREQ(DocumentText(doc.get(), &size), text.c_str());
        EXPECT_EQ(size, strlen(text.c_str()));
    }
}

// A cursor from any token gives that token on; the token before an offset
// is the last one that begins at or before it.
TEST(Document, CursorsFromAnyTokenAndTokensBeforeAnyOffset) {
    for (const std::string& text : Texts()) {
        Document doc = Open(text);
        std::vector<DocToken_t> tokens;
        DocCursor_t cursor = DocumentTokensFrom(doc.get(), 0);
        for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
            tokens.push_back(t);
        }
        ASSERT_EQ(tokens.size(), DocumentTokenCount(doc.get()));
        for (size_t i = 0; i <= tokens.size(); i += 7) {
            DocCursor_t from = DocumentTokensFrom(doc.get(), i);
            DocToken_t t;
            ASSERT_EQ(DocumentNextToken(&from, &t), i < tokens.size());
            if (i < tokens.size()) {
                EXPECT_EQ(t.span.start, tokens[i].span.start);
                EXPECT_EQ(t.text, tokens[i].text);
            }
        }
        for (size_t offset = 0; offset <= strlen(text.c_str()) + 1; offset += 3) {
            size_t expected = tokens.size();
            for (size_t i = 0; i < tokens.size() && tokens[i].span.start <= offset; i++) {
                expected = i;
            }
            ASSERT_EQ(DocumentTokenBefore(doc.get(), offset), expected) << offset;
        }
    }
}

TEST(Document, CommentsDeclarationsAndTheError) {
    Document doc = Open("a // one\n??= /* two */ var x : 4 var y");
    ASSERT_EQ(DocumentCommentCount(doc.get()), 2u);
    EXPECT_EQ(DocumentComment(doc.get(), 0).start, 2u);
    EXPECT_EQ(DocumentComment(doc.get(), 0).end, 8u);
    EXPECT_EQ(DocumentComment(doc.get(), 1).start, 13u); // after the three bytes of "??="
    EXPECT_EQ(DocumentComment(doc.get(), 1).end, 22u);
    ASSERT_EQ(DocumentDeclarationCount(doc.get()), 1u);
    EXPECT_EQ(DocumentDeclaration(doc.get(), 0).first, 2u);
    EXPECT_EQ(DocumentDeclaration(doc.get(), 0).count, 4u);
    size_t token = 0;
    const char* expected = nullptr;
    ASSERT_TRUE(DocumentSyntaxError(doc.get(), &token, &expected));
    EXPECT_EQ(token, 6u); // the second "var", where ";" was wanted
    EXPECT_STREQ(expected, ";");
    EXPECT_EQ(DocumentLines(doc.get(), LINE_ENDS_ANY) != nullptr, true);
    EXPECT_EQ(LineCount(DocumentLines(doc.get(), LINE_ENDS_LF)), 2u);

    Document fine = Open("var a : 1;");
    EXPECT_FALSE(DocumentSyntaxError(fine.get(), &token, &expected));
    EXPECT_FALSE(DocumentErrorDeclaration(fine.get(), &token));
}

// Wherever in a declaration the parser stops, the error names the "var"
// that began it, past declarations and unknown tokens before it.
TEST(Document, TheErrorNamesTheDeclarationItCutShort) {
    const struct {
        const char* text;
        size_t error;
        size_t declaration;
    } cases[] = {
        {"var", 1, 0},                          // a name wanted at the end
        {"x ; var 5", 3, 2},                    // a name wanted, a number found
        {"var a : 1; var var", 6, 5},           // the second "var" wanted a name
        {"var a var b", 2, 0},                  // ":" wanted
        {"var a : b", 3, 0},                    // a size wanted
        {"y var a : 1 var", 5, 1},              // ";" wanted after a whole declaration
        {"var a : 1 ;;; ??= var b : 2", 12, 8}, // at the end, after trigraphs
    };
    for (const auto& c : cases) {
        Document doc = Open(c.text);
        size_t token = 0;
        size_t declaration = 0;
        const char* expected = nullptr;
        ASSERT_TRUE(DocumentSyntaxError(doc.get(), &token, &expected)) << c.text;
        EXPECT_EQ(token, c.error) << c.text;
        ASSERT_TRUE(DocumentErrorDeclaration(doc.get(), &declaration)) << c.text;
        EXPECT_EQ(declaration, c.declaration) << c.text;
    }
}

// The rows of the report of the list LexSource makes, each with its line
// feed: what lies between the header's separator and the closing line.
std::string ReportBody(const std::string& text) {
    list_t* lst = test::Lexed(text);
    std::string report = test::Captured([&](FILE* out) { PrintReport(lst, out); });
    test::FreeTokens(lst);
    const std::string separator = "|----------\n";
    size_t start = report.find(separator) + separator.size();
    return report.substr(start, report.rfind("--------------------\n") - start);
}

TEST(Document, EachTokensReportRowIsThePrintedOne) {
    for (const std::string& text : Texts()) {
        Document doc = Open(text);
        std::string rows;
        DocCursor_t cursor = DocumentTokensFrom(doc.get(), 0);
        for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
            std::string row(FormatReportRow(t.ctx, t.text, t.size, nullptr, 0), '?');
            FormatReportRow(t.ctx, t.text, t.size, row.data(), row.size() + 1);
            rows += row + "\n";
        }
        EXPECT_EQ(rows, ReportBody(text)) << text.substr(0, 60);
    }
}

// The reports of the golden files, with and without positions, as the
// program prints them.
TEST(Document, ReportsAreTheProgramsGoldenOnes) {
    size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(TESTS_DIR "/golden")) {
        if (entry.path().extension() != ".orv") {
            continue;
        }
        Document doc = Open(test::ReadFile(entry.path()));
        for (bool positions : {false, true}) {
            fs::path golden = entry.path();
            golden.replace_extension(positions ? ".positions.out" : ".out");
            if (!fs::exists(golden)) {
                continue;
            }
            std::string report = test::Captured(
                [&](FILE* out) { EXPECT_TRUE(DocumentPrintReport(doc.get(), positions, out)); });
            EXPECT_EQ(report, test::ReadFile(golden)) << golden;
            compared++;
        }
    }
    EXPECT_GE(compared, 8u);
}

TEST(Document, TheErrorsWordsAlone) {
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"var x : 4", "Expected ';', but found 'EOF'"},
        {"var a : b ;", "Expected 'specific type', but found 'b'"},
        {"var a : 1;", ""},
    };
    for (const auto& c : cases) {
        Document doc = Open(c.text);
        std::string words(DocumentFormatSyntaxError(doc.get(), nullptr, 0), '?');
        DocumentFormatSyntaxError(doc.get(), words.data(), words.size() + 1);
        EXPECT_EQ(words, c.words) << c.text;
    }
}

TEST(Document, ATextTakenOverIsReadAsACopiedOne) {
    std::string text("var a : 4;\0var b", 17);
    Document copied = Open(text);
    Document taken(DocumentOpen(std::move(text)));
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(text.empty());
    size_t size = 0;
    EXPECT_STREQ(DocumentText(taken.get(), &size), "var a : 4;");
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(Rows(taken.get()), Rows(copied.get()));
}

// Lines that never reach the output are a failure that says why, whether
// the output refuses them at the flush or had failed before.
TEST(Document, ParseLinesThatDoNotReachTheOutputAreAFailure) {
    Document doc(DocumentOpen("var x : 4;", 10));
    ASSERT_NE(doc, nullptr);
    for (int failed_before : {0, 1}) {
        FILE* full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        if (failed_before == 1) {
            EXPECT_FALSE(DocumentPrintReport(doc.get(), false, full));
        }
        errno = 0;
        EXPECT_FALSE(DocumentPrintParse(doc.get(), full)) << failed_before;
        EXPECT_NE(errno, 0) << failed_before;
        fclose(full);
    }
    // An error item that an embedder made without its words is still a line.
    DocItem_t error{PARSED_ERROR, 1, 0, nullptr};
    char line[64];
    ASSERT_GT(DocumentFormatItem(doc.get(), &error, line, sizeof line), 0u);
    EXPECT_STREQ(line, "Syntax Error: Expected '', but found 'x'");
}

TEST(Document, BadArgumentsAreResults) {
    errno = 0;
    EXPECT_EQ(DocumentOpen(nullptr, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    Document empty(DocumentOpen(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(DocumentTokenCount(empty.get()), 0u);
    DocumentClose(nullptr);
}

} // namespace
} // namespace orvane
