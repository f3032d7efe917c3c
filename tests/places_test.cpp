// Lines and columns of a text in bytes, UTF-16 units and code points, with
// either convention of line ends; and the spans of the stream's tokens as
// written, through trigraphs and merges across blanks and comments.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"

namespace orvane {
namespace {

// "LINE:COLUMN" of every offset from 0 to the text's end, asked of one
// walker in order.
std::string PlacesInOrder(const std::string& text, LineEnds ends, ColumnUnit unit) {
    Lines_t* lines = LinesMake(text.data(), text.size(), ends);
    PlaceWalker_t walker = PlaceWalkerStart(lines, unit);
    std::string places;
    for (size_t offset = 0; offset <= text.size(); offset++) {
        Place_t p = PlaceOf(&walker, offset);
        if (offset > 0) {
            places += ' ';
        }
        places += std::to_string(p.line) + ':' + std::to_string(p.column);
    }
    LinesFree(lines);
    return places;
}

struct PlacesCase {
    const char* what;
    std::string text;
    LineEnds ends;
    ColumnUnit unit;
    const char* places; // of offsets 0 to the end
};

const std::vector<PlacesCase>& EveryOffsetCases() {
    static const std::vector<PlacesCase> cases = {
        {"LF", "ab\nc", LINE_ENDS_LF, COLUMN_BYTES, "0:0 0:1 0:2 1:0 1:1"},
        {"CR LF, LF only: the CR ends its line's text", "a\r\nb", LINE_ENDS_LF, COLUMN_BYTES,
         "0:0 0:1 0:2 1:0 1:1"},
        {"CR LF as one end", "a\r\nb", LINE_ENDS_ANY, COLUMN_BYTES, "0:0 0:1 0:1 1:0 1:1"},
        {"a lone CR ends a line", "a\rb\r", LINE_ENDS_ANY, COLUMN_BYTES, "0:0 0:1 1:0 1:1 2:0"},
        {"a lone CR, LF only", "a\rb", LINE_ENDS_LF, COLUMN_BYTES, "0:0 0:1 0:2 0:3"},
        {"e acute: two bytes, one unit", "\xc3\xa9x", LINE_ENDS_ANY, COLUMN_UTF16,
         "0:0 0:0 0:1 0:2"},
        {"an emoji: four bytes, two UTF-16 units", "\xf0\x9f\x98\x80x", LINE_ENDS_ANY, COLUMN_UTF16,
         "0:0 0:0 0:0 0:0 0:2 0:3"},
        {"an emoji: one code point", "\xf0\x9f\x98\x80x", LINE_ENDS_ANY, COLUMN_CODE_POINTS,
         "0:0 0:0 0:0 0:0 0:1 0:2"},
        {"a CJK character: three bytes, one unit", "\xe4\xb8\xad", LINE_ENDS_ANY, COLUMN_UTF16,
         "0:0 0:0 0:0 0:1"},
        {"bytes of no character count one each", "\xff\xc3(\xed\xa0\x80", LINE_ENDS_ANY,
         COLUMN_UTF16, "0:0 0:1 0:2 0:3 0:4 0:5 0:6"},
        {"a character cut by the text's end", "a\xe4\xb8", LINE_ENDS_ANY, COLUMN_CODE_POINTS,
         "0:0 0:1 0:2 0:3"},
        {"zero bytes are bytes", std::string("a\0b", 3), LINE_ENDS_LF, COLUMN_BYTES,
         "0:0 0:1 0:2 0:3"},
        {"the empty text is one line", "", LINE_ENDS_ANY, COLUMN_UTF16, "0:0"},
    };
    return cases;
}

TEST(Places, EveryOffsetByLineEndsAndUnits) {
    for (const auto& c : EveryOffsetCases()) {
        EXPECT_EQ(PlacesInOrder(c.text, c.ends, c.unit), c.places) << c.what;
    }
}

// A walker asked out of order gives what a fresh walker gives, and every
// place goes back to the offset of the character that holds it.
TEST(Places, AnyOrderAndBackAgain) {
    const std::string text =
        "int \xc3\xa9 = 1;\r\n\xf0\x9f\x98\x80 b\rc\n\nlast \xff\xc3(\xed\xa0\x80\x80\xe4\xb8";
    for (LineEnds ends : {LINE_ENDS_LF, LINE_ENDS_ANY}) {
        for (ColumnUnit unit : {COLUMN_BYTES, COLUMN_UTF16, COLUMN_CODE_POINTS}) {
            Lines_t* lines = LinesMake(text.data(), text.size(), ends);
            PlaceWalker_t walker = PlaceWalkerStart(lines, unit);
            for (size_t offset = text.size() + 1; offset-- > 0;) {
                PlaceWalker_t fresh = PlaceWalkerStart(lines, unit);
                Place_t p = PlaceOf(&walker, offset);
                Place_t q = PlaceOf(&fresh, offset);
                ASSERT_EQ(p.line, q.line) << offset;
                ASSERT_EQ(p.column, q.column) << offset;
                size_t back = OffsetOf(lines, p, unit);
                PlaceWalker_t again = PlaceWalkerStart(lines, unit);
                Place_t r = PlaceOf(&again, back);
                EXPECT_TRUE(back <= offset && r.line == p.line && r.column == p.column)
                    << offset << " -> " << back;
            }
            LinesFree(lines);
        }
    }
}

// Three thousand short lines, some ending in CR LF.
std::string ManyLines() {
    std::string text;
    for (size_t i = 0; i < 3000; i++) {
        text += std::string(i % 7, 'x') + (i % 5 == 0 ? "\r\n" : "\n");
    }
    return text;
}

// A walker going on by strides of any length, across one line or
// thousands, places each offset on the line a search from scratch finds.
TEST(Places, StridesAcrossManyLines) {
    const std::string text = ManyLines();
    Lines_t* lines = LinesMake(text.data(), text.size(), LINE_ENDS_ANY);
    for (size_t stride : {size_t{1}, size_t{3}, size_t{40}, size_t{997}, size_t{5000}}) {
        PlaceWalker_t walker = PlaceWalkerStart(lines, COLUMN_BYTES);
        for (size_t offset = 0; offset <= text.size(); offset += stride) {
            PlaceWalker_t behind = PlaceWalkerStart(lines, COLUMN_BYTES);
            PlaceOf(&behind, text.size()); // so that it must search back
            Place_t p = PlaceOf(&walker, offset);
            Place_t q = PlaceOf(&behind, offset);
            ASSERT_EQ(p.line, q.line) << stride << " " << offset;
            ASSERT_EQ(p.column, q.column) << stride << " " << offset;
        }
    }
    LinesFree(lines);
}

TEST(Places, LineSpansAndClampedPlaces) {
    const std::string text = "ab\r\ncd\re\n";
    Lines_t* lines = LinesMake(text.data(), text.size(), LINE_ENDS_ANY);
    ASSERT_EQ(LineCount(lines), 4u);
    const TextSpan_t expected[] = {{0, 2}, {4, 6}, {7, 8}, {9, 9}};
    for (size_t line = 0; line < 4; line++) {
        TextSpan_t span;
        ASSERT_TRUE(LineSpan(lines, line, &span));
        EXPECT_EQ(span.start, expected[line].start) << line;
        EXPECT_EQ(span.end, expected[line].end) << line;
    }
    TextSpan_t none;
    EXPECT_FALSE(LineSpan(lines, 4, &none));
    EXPECT_EQ(OffsetOf(lines, Place_t{0, 99}, COLUMN_UTF16), 2u); // before the CR LF
    EXPECT_EQ(OffsetOf(lines, Place_t{99, 0}, COLUMN_UTF16), text.size());
    PlaceWalker_t walker = PlaceWalkerStart(lines, COLUMN_BYTES);
    Place_t end = PlaceOf(&walker, 1000);
    EXPECT_EQ(end.line, 3u);
    EXPECT_EQ(end.column, 0u);
    EXPECT_EQ(CountUnits(lines, 0, 1000, COLUMN_BYTES), text.size());
    LinesFree(lines);
    LinesFree(nullptr);
    EXPECT_EQ(LinesMake(nullptr, 1, LINE_ENDS_LF), nullptr);
    Lines_t* empty = LinesMake(nullptr, 0, LINE_ENDS_LF);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LineCount(empty), 1u);
    LinesFree(empty);
}

// "TEXT[START,END)" of each token, its span mapped to the text as written.
std::vector<std::string> WrittenSpans(const std::string& loaded) {
    char* replaced = CopyText(loaded.data(), loaded.size());
    SourceMap_t* map = SourceMapMake(replaced);
    ResolveTrigraphs(replaced);
    TokenStream_t* stream = StreamOpen(replaced);
    std::vector<std::string> rows;
    TokenView_t view;
    for (TextSpan_t span; StreamNextSpan(stream, &view, &span);) {
        size_t start = 0;
        size_t end = 0;
        EXPECT_TRUE(SourceMapWritten(map, span.start, &start));
        EXPECT_TRUE(SourceMapWritten(map, span.end, &end));
        rows.push_back(std::string(view.data, view.size) + "[" + std::to_string(start) + "," +
                       std::to_string(end) + ")");
    }
    StreamClose(stream);
    SourceMapFree(map);
    free(replaced);
    return rows;
}

TEST(Places, SpansAsWritten) {
    const struct {
        const char* what;
        std::string loaded;
        std::vector<std::string> spans;
    } cases[] = {
        {"a float merged across blanks", "1 . 5", {"1.5[0,5)"}},
        {"an operator munched across blanks", "a < < = b", {"a[0,1)", "<<=[2,7)", "b[8,9)"}},
        {"an exponent merged", "size - 1", {"size-1[0,8)"}},
        {"an operator munched across a comment that holds a line end",
         "x - /* m\n */ -1",
         {"x[0,1)", "--[2,14)", "1[14,15)"}},
        {"a float across a comment", "2 /**/. 5;", {"2.5[0,9)", ";[9,10)"}},
        {"a trigraph spans its three bytes", "a ??= b", {"a[0,1)", "#[2,5)", "b[6,7)"}},
        {"a string whose trigraph escapes its quote runs on",
         "\"??/\" x\n\"",
         {"\"\\\" x\n\"[0,9)"}},
        {"a trigraph ends a munched operator", "?\?=??=", {"##[0,6)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrittenSpans(c.loaded), c.spans) << c.what;
    }
}

void KeepComment(void* context, TextSpan_t span) {
    std::string row = std::to_string(span.start) + ',' + std::to_string(span.end);
    static_cast<std::vector<std::string>*>(context)->push_back('[' + row + ')');
}

TEST(Places, CommentsAsTheScannerDropsThem) {
    const struct {
        const char* text;
        std::vector<std::string> comments;
    } cases[] = {
        {"a // x\nb /* y */ c /* open", {"[2,6)", "[9,16)", "[19,26)"}},
        {"\"/* in a string */\" '//' x", {}},
        {"/*/ still open */1/**/.5//", {"[0,17)", "[18,22)", "[24,26)"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> comments;
        TokenStream_t* stream = StreamOpenWithComments(c.text, KeepComment, &comments);
        while (Token_t* t = StreamNext(stream)) {
            ClearTokens(t);
        }
        StreamClose(stream);
        EXPECT_EQ(comments, c.comments) << c.text;
    }
}

// Texts made of the pieces that lines and columns turn on, drawn at random
// with a fixed seed: line ends of both kinds, characters of each length,
// bytes of none and characters cut short, zero bytes.
std::vector<std::string> DrawnTexts(const std::vector<std::string>& pieces, size_t count) {
    std::mt19937 draw(20261224);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; i++) {
        std::string text;
        for (size_t n = draw() % 24; n > 0; n--) {
            text += pieces[draw() % pieces.size()];
        }
        texts.push_back(text);
    }
    return texts;
}

const std::vector<std::string> PLACE_PIECES = {
    "a",        " ",        "\n",           "\r",
    "\r\n",     "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
    "\xe4\xb8", "\xff",     "\xed\xa0\x80", std::string(1, '\0'),
};

// A counter asked every offset in order gives what a walker over the
// text's lines gives, stands where OffsetOf puts that place, and counts the
// units before it as CountUnits does.
void ExpectCounterIsWalker(const std::string& text) {
    for (LineEnds ends : {LINE_ENDS_LF, LINE_ENDS_ANY}) {
        for (ColumnUnit unit : {COLUMN_BYTES, COLUMN_UTF16, COLUMN_CODE_POINTS}) {
            Lines_t* lines = LinesMake(text.data(), text.size(), ends);
            PlaceWalker_t walker = PlaceWalkerStart(lines, unit);
            PlaceCounter_t counter = PlaceCounterStart(text.data(), text.size(), ends, unit);
            for (size_t offset = 0; offset <= text.size() + 1; offset++) {
                Place_t p = PlaceOf(&walker, offset);
                Place_t q = PlaceCount(&counter, offset);
                std::string where = testing::PrintToString(text) + " ends " + std::to_string(ends) +
                                    " unit " + std::to_string(unit) + " offset " +
                                    std::to_string(offset);
                ASSERT_EQ(q.line, p.line) << where;
                ASSERT_EQ(q.column, p.column) << where;
                ASSERT_EQ(counter.offset, OffsetOf(lines, p, unit)) << where;
                ASSERT_EQ(counter.units, CountUnits(lines, 0, counter.offset, unit)) << where;
            }
            LinesFree(lines);
        }
    }
}

TEST(Places, CounterGivesTheWalkersPlaces) {
    for (const auto& c : EveryOffsetCases()) {
        ExpectCounterIsWalker(c.text);
    }
    ExpectCounterIsWalker("int \xc3\xa9 = 1;\r\n\xf0\x9f\x98\x80 b\rc\n\nlast");
    for (const std::string& text : DrawnTexts(PLACE_PIECES, 400)) {
        ExpectCounterIsWalker(text);
    }
}

// Asked out of order, a counter walks again and still gives the walker's
// place; across thousands of lines it keeps count of them.
TEST(Places, CounterBackwardsAndAcrossManyLines) {
    const std::string text = ManyLines();
    Lines_t* lines = LinesMake(text.data(), text.size(), LINE_ENDS_ANY);
    PlaceCounter_t counter =
        PlaceCounterStart(text.data(), text.size(), LINE_ENDS_ANY, COLUMN_BYTES);
    for (size_t offset : {size_t{9000}, size_t{17}, size_t{17}, size_t{5}, text.size(),
                          text.size() - 1, size_t{0}}) {
        PlaceWalker_t fresh = PlaceWalkerStart(lines, COLUMN_BYTES);
        Place_t p = PlaceOf(&fresh, offset);
        Place_t q = PlaceCount(&counter, offset);
        EXPECT_EQ(q.line, p.line) << offset;
        EXPECT_EQ(q.column, p.column) << offset;
        EXPECT_EQ(counter.units, offset) << offset;
    }
    EXPECT_EQ(PlaceCount(&counter, text.size()).line, LineCount(lines) - 1);
    LinesFree(lines);
}

// "KIND TEXT[START,END)" of each token, then "[START,END)" of each comment.
struct WrittenRows {
    std::vector<std::string> tokens;
    std::vector<std::string> comments;
};

std::string SpanRow(TextSpan_t span) {
    return '[' + std::to_string(span.start) + ',' + std::to_string(span.end) + ')';
}

std::string TokenRow(TKN_CTX ctx, const char* text, size_t size, TextSpan_t span) {
    return std::string(CtxToString(ctx)) + ' ' + std::string(text, size) + SpanRow(span);
}

void KeepSpan(void* context, TextSpan_t span) {
    static_cast<std::vector<std::string>*>(context)->push_back(SpanRow(span));
}

WrittenRows StreamedAsWritten(const std::string& text) {
    WrittenRows rows;
    TokenStream_t* stream = StreamOpenWritten(text.c_str(), text.size(), KeepSpan, &rows.comments);
    EXPECT_NE(stream, nullptr);
    TokenView_t view;
    for (TextSpan_t span; StreamNextSpan(stream, &view, &span);) {
        rows.tokens.push_back(TokenRow(view.ctx, view.data, view.size, span));
    }
    StreamClose(stream);
    return rows;
}

WrittenRows DocumentRows(const std::string& text) {
    WrittenRows rows;
    Document_t* doc = DocumentOpen(text.data(), text.size());
    EXPECT_NE(doc, nullptr);
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
        rows.tokens.push_back(TokenRow(t.ctx, t.text, t.size, t.span));
    }
    for (size_t i = 0; i < DocumentCommentCount(doc); i++) {
        rows.comments.push_back(SpanRow(DocumentComment(doc, i)));
    }
    DocumentClose(doc);
    return rows;
}

void ExpectStreamIsDocument(const std::string& text) {
    WrittenRows streamed = StreamedAsWritten(text);
    WrittenRows document = DocumentRows(text);
    EXPECT_EQ(streamed.tokens, document.tokens) << testing::PrintToString(text);
    EXPECT_EQ(streamed.comments, document.comments) << testing::PrintToString(text);
}

// A stream of a text as written spans its tokens and comments as the
// document of the same text does, through trigraphs inside and around
// merges and comments, line ends of both kinds, and a zero byte that ends
// the text.
TEST(Places, StreamAsWrittenSpansAsTheDocument) {
    const std::vector<std::string> texts = {
        "a ??= b",
        "1 ??/ . 5 /* ??( */ x",
        "1 /* ??) */ . 5; y ??- z",
        "a < /* ??< */ < ??= b",
        "?\?=??=",
        "???= ??? ??=??=?",
        "\"??/\" x\n\" // ??! tail",
        "size ??' - 1\r\nvar x : 4; // ??=\r\n/* ??> */ y",
        "/* open ??( ",
        std::string("a ??= b\0 c ??( d", 17),
        std::string("\0 ??=", 6),
        "",
        "no trigraph: 1 . 5 /* c */ e - 1",
    };
    for (const std::string& text : texts) {
        ExpectStreamIsDocument(text);
    }
    const std::vector<std::string> pieces = {
        "??=", "??/",  "??(", "??'", "?", "??", "1", ".",  "5", " ", "/*",  "*/", "//",
        "\n",  "\r\n", "e",   "-",   "+", "<",  "=", "\"", "'", "x", "var", ";",  ":",
    };
    for (const std::string& text : DrawnTexts(pieces, 600)) {
        ExpectStreamIsDocument(text);
    }
}

// With no trigraph the stream reads the text where it stands: a token that
// no pass merged is a view of it. A null text is refused.
TEST(Places, StreamAsWrittenBorrowsATextWithNoTrigraph) {
    const std::string text = "var x : 4; y";
    TokenStream_t* stream = StreamOpenWritten(text.c_str(), text.size(), nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    TokenView_t view;
    size_t count = 0;
    for (TextSpan_t span; StreamNextSpan(stream, &view, &span); count++) {
        EXPECT_EQ(view.data, text.c_str() + span.start) << count;
    }
    StreamClose(stream);
    EXPECT_EQ(count, 6u);
    errno = 0;
    EXPECT_EQ(StreamOpenWritten(nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
} // namespace orvane
