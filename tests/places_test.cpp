// Lines and columns of a text in bytes, UTF-16 units and code points, with
// either convention of line ends; and the spans of the stream's tokens as
// written, through trigraphs and merges across blanks and comments.
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(Places, EveryOffsetByLineEndsAndUnits) {
    const struct {
        const char* what;
        std::string text;
        LineEnds ends;
        ColumnUnit unit;
        const char* places; // of offsets 0 to the end
    } cases[] = {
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
    for (const auto& c : cases) {
        EXPECT_EQ(PlacesInOrder(c.text, c.ends, c.unit), c.places) << c.what;
    }
}

// A walker asked out of order gives what a fresh walker gives, and every
// place goes back to the offset of the character that holds it.
TEST(Places, AnyOrderAndBackAgain) {
    const std::string text = "int \xc3\xa9 = 1;\r\n\xf0\x9f\x98\x80 b\rc\n\nlast";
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

// A walker going on by strides of any length, across one line or
// thousands, places each offset on the line a search from scratch finds.
TEST(Places, StridesAcrossManyLines) {
    std::string text;
    for (size_t i = 0; i < 3000; i++) {
        text += std::string(i % 7, 'x') + (i % 5 == 0 ? "\r\n" : "\n");
    }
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

} // namespace
} // namespace orvane
