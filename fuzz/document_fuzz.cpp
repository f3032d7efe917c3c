// The document on arbitrary bytes: its tokens lie in order inside the text,
// never overlapping, each span's bytes (trigraphs replaced) its text where
// nothing was merged; a cursor from any token agrees with the walk from the
// first; the token before an offset is the last that begins at or before
// it; the comments lie between tokens, in order; the items' lines are what
// Parse prints for the list LexSource makes; the places of every token
// walked in order are those of a fresh walker and of a counter, and go back
// to the token's offset; a stream of the text as written gives the
// document's spans and comments; the steps' last step is the document. Memory stays a few bytes a
// token beyond the text, so the inputs may be long.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"

using namespace orvane;

namespace {

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "document_fuzz: %s\n", what);
    abort();
}

void Expect(bool holds, const char* what) {
    if (!holds) {
        Fail(what);
    }
}

std::string Replaced(const char* bytes, size_t size) {
    char* copy = CopyText(bytes, size);
    ResolveTrigraphs(copy);
    std::string replaced(copy);
    free(copy);
    return replaced;
}

std::vector<DocToken_t> Tokens(const Document_t* doc, size_t text_size) {
    std::vector<DocToken_t> tokens;
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    size_t end = 0;
    for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
        Expect(end <= t.span.start && t.span.start < t.span.end && t.span.end <= text_size,
               "tokens in order, inside the text, none empty or overlapping");
        end = t.span.end;
        tokens.push_back(t);
    }
    Expect(tokens.size() == DocumentTokenCount(doc), "the count is the tokens'");
    return tokens;
}

void ExpectTexts(const char* text, const std::vector<DocToken_t>& tokens) {
    for (const DocToken_t& t : tokens) {
        std::string written = Replaced(text + t.span.start, t.span.end - t.span.start);
        bool merged = written.size() != t.size;
        Expect(merged || written == std::string(t.text, t.size), "a token's bytes are its text");
        Expect(!written.empty() && written[0] == t.text[0], "a token begins where its span does");
    }
}

void ExpectCursorsAndSearch(const Document_t* doc, const std::vector<DocToken_t>& tokens,
                            size_t text_size) {
    for (size_t i = 0; i < tokens.size(); i += 1 + i / 3) {
        DocCursor_t from = DocumentTokensFrom(doc, i);
        DocToken_t t;
        Expect(DocumentNextToken(&from, &t) && t.span.start == tokens[i].span.start &&
                   t.text == tokens[i].text,
               "a cursor from any token");
    }
    size_t expected = tokens.size();
    size_t next = 0;
    for (size_t offset = 0; offset <= text_size; offset += 1 + offset / 5) {
        while (next < tokens.size() && tokens[next].span.start <= offset) {
            expected = next++;
        }
        Expect(DocumentTokenBefore(doc, offset) == expected, "the token before an offset");
    }
}

void ExpectComments(const Document_t* doc, const std::vector<DocToken_t>& tokens) {
    size_t at = 0;
    size_t end = 0;
    for (size_t i = 0; i < DocumentCommentCount(doc); i++) {
        TextSpan_t c = DocumentComment(doc, i);
        Expect(end <= c.start && c.start < c.end, "comments in order");
        while (at < tokens.size() && tokens[at].span.end <= c.start) {
            at++;
        }
        // A merged token may span a comment; no other token touches one.
        Expect(at == tokens.size() || tokens[at].span.start >= c.end ||
                   tokens[at].span.end - tokens[at].span.start != tokens[at].size,
               "a comment lies between tokens");
        end = c.end;
    }
}

std::string ParseLines(const char* text, size_t size) {
    char* data = CopyText(text, size);
    ResolveTrigraphs(data);
    list_t* lst = ListInit(nullptr);
    LexSource(data, lst);
    free(data);
    char* block = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&block, &length);
    Parser_t p = ParserInit(lst);
    p.out = out;
    Parse(&p);
    fclose(out);
    std::string lines(block, length);
    free(block);
    ListFree(lst, ClearTokens);
    return lines;
}

void ExpectItems(const Document_t* doc, const char* text, size_t size) {
    std::string lines;
    DocItemCursor_t cursor = DocumentItems(doc);
    std::string line;
    for (DocItem_t item; DocumentNextItem(&cursor, &item);) {
        line.resize(DocumentFormatItem(doc, &item, nullptr, 0));
        DocumentFormatItem(doc, &item, line.data(), line.size() + 1);
        lines += line + '\n';
    }
    Expect(lines == ParseLines(text, size), "the items' lines are the parser's");
}

void ExpectPlaces(const Document_t* doc, const std::vector<DocToken_t>& tokens) {
    for (LineEnds ends : {LINE_ENDS_LF, LINE_ENDS_ANY}) {
        for (ColumnUnit unit : {COLUMN_BYTES, COLUMN_UTF16, COLUMN_CODE_POINTS}) {
            const Lines_t* lines = DocumentLines(doc, ends);
            PlaceWalker_t walker = PlaceWalkerStart(lines, unit);
            size_t size = 0;
            const char* text = DocumentText(doc, &size);
            PlaceCounter_t counter = PlaceCounterStart(text, size, ends, unit);
            for (size_t i = 0; i < tokens.size(); i += 1 + i / 7) {
                Place_t p = PlaceOf(&walker, tokens[i].span.start);
                PlaceWalker_t fresh = PlaceWalkerStart(lines, unit);
                Place_t q = PlaceOf(&fresh, tokens[i].span.start);
                Expect(p.line == q.line && p.column == q.column, "a walker's places");
                Place_t c = PlaceCount(&counter, tokens[i].span.start);
                Expect(c.line == p.line && c.column == p.column, "a counter's places");
                size_t back = OffsetOf(lines, p, unit);
                Expect(back <= tokens[i].span.start && back + 4 > tokens[i].span.start,
                       "a place goes back to its character");
            }
        }
    }
}

void TakeComment(void* context, TextSpan_t span) {
    static_cast<std::vector<TextSpan_t>*>(context)->push_back(span);
}

// A stream of the text as written gives the document's spans, its
// comments' too.
void ExpectWrittenStream(const Document_t* doc, const std::vector<DocToken_t>& tokens) {
    size_t size = 0;
    const char* written = DocumentText(doc, &size);
    const std::string text(written, size); // with its zero after it
    std::vector<TextSpan_t> comments;
    TokenStream_t* stream = StreamOpenWritten(text.c_str(), text.size(), TakeComment, &comments);
    Expect(stream != nullptr, "a written stream opens");
    size_t i = 0;
    TokenView_t view;
    for (TextSpan_t span; StreamNextSpan(stream, &view, &span); i++) {
        Expect(i < tokens.size() && span.start == tokens[i].span.start &&
                   span.end == tokens[i].span.end && view.size == tokens[i].size,
               "a written stream's spans are the document's");
    }
    StreamClose(stream);
    Expect(i == tokens.size() && comments.size() == DocumentCommentCount(doc),
           "a written stream's tokens and comments are the document's");
    for (size_t c = 0; c < comments.size(); c++) {
        TextSpan_t d = DocumentComment(doc, c);
        Expect(comments[c].start == d.start && comments[c].end == d.end,
               "a written stream's comments are the document's");
    }
}

void ExpectSteps(const char* text, size_t size, const std::vector<DocToken_t>& tokens) {
    Steps_t* steps = StepsOpen(text, size);
    Expect(steps != nullptr, "steps open");
    const StepToken_t* last = StepTokens(steps, STEP_COUNT - 1);
    Expect(StepTokenCount(steps, STEP_COUNT - 1) == tokens.size(), "the last step's count");
    for (size_t i = 0; i < tokens.size(); i++) {
        Expect(last[i].span.start == tokens[i].span.start && last[i].span.end == tokens[i].span.end,
               "the last step is the document");
    }
    StepsClose(steps);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* text =
        size > 0 ? reinterpret_cast<const char*>(bytes) : ""; // may be null when empty
    Document_t* doc = DocumentOpen(text, size);
    Expect(doc != nullptr, "a document opens");
    size_t text_size = 0;
    DocumentText(doc, &text_size);
    Expect(text_size == strnlen(text, size), "the text up to its first zero byte");
    std::vector<DocToken_t> tokens = Tokens(doc, text_size);
    ExpectTexts(text, tokens);
    ExpectCursorsAndSearch(doc, tokens, text_size);
    ExpectComments(doc, tokens);
    ExpectItems(doc, text, text_size);
    ExpectPlaces(doc, tokens);
    ExpectWrittenStream(doc, tokens);
    if (size <= 65536) { // the steps keep every step's tokens: for texts a person reads
        ExpectSteps(text, size, tokens);
    }
    DocumentClose(doc);
    return 0;
}
