// The playground's side of the module: what the front end states of the
// bytes the page holds, read as orvanec reads a file, written into one block
// that the page reads and frees. Every fact comes from the header's API: the
// tokens, their spans as written, the comments, the places, the parser's
// items and its error's words, and both reports from a document; the
// chain's steps, what each did and the trigraphs it replaced from the
// steps; the kinds from KIND_TABLE. Nothing here lexes, places or parses by
// itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrvaneCompiler.hpp"

using namespace orvane;

namespace {

// Little-endian words: what the page's reader reads. A link to no token
// (SIZE_MAX, which is 32 bits here) stays 0xFFFFFFFF.
void PutWord(std::string& out, size_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.append(bytes, 4);
}

void PutBytes(std::string& out, const char* bytes, size_t size) {
    PutWord(out, size);
    out.append(bytes, size);
}

// The report's LINE:COL of `offset`: lines and columns from 1, in bytes.
void PutPlace(std::string& out, PlaceWalker_t* walker, size_t offset) {
    Place_t place = PlaceOf(walker, offset);
    PutWord(out, place.line + 1);
    PutWord(out, place.column + 1);
}

// A token's kind, its span as written, the place of its first byte and its
// text as the chain made it.
void PutToken(std::string& out, PlaceWalker_t* walker, TKN_CTX ctx, TextSpan_t span,
              const char* text, size_t size) {
    PutWord(out, ctx);
    PutWord(out, span.start);
    PutWord(out, span.end);
    PutPlace(out, walker, span.start);
    PutBytes(out, text, size);
}

// The report as the program writes it, with or without its positions
// column, into memory that the glue owns.
void PutReport(std::string& out, const Document_t* doc, bool positions) {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    if (file == nullptr) {
        OutOfMemory();
    }
    bool written = DocumentPrintReport(doc, positions, file);
    if (fclose(file) != 0 || !written) {
        OutOfMemory();
    }
    PutBytes(out, text, size);
    free(text);
}

void PutTokens(std::string& out, const Document_t* doc, PlaceWalker_t* walker) {
    PutWord(out, DocumentTokenCount(doc));
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t token; DocumentNextToken(&cursor, &token);) {
        PutToken(out, walker, token.ctx, token.span, token.text, token.size);
    }
}

void PutComments(std::string& out, const Document_t* doc) {
    size_t count = DocumentCommentCount(doc);
    PutWord(out, count);
    for (size_t i = 0; i < count; i++) {
        TextSpan_t span = DocumentComment(doc, i);
        PutWord(out, span.start);
        PutWord(out, span.end);
    }
}

// What `format` writes as snprintf does, in `buffer`, which grows when it
// does not fit: each line is formatted once, but for the few longer than
// any before.
template <typename Format> std::string_view Formatted(std::string& buffer, Format format) {
    size_t size = format(buffer.data(), buffer.size() + 1);
    if (size > buffer.size()) {
        buffer.resize(size);
        format(buffer.data(), size + 1);
    }
    return std::string_view(buffer.data(), size);
}

// Per item of the parser: its kind, its first token (for the error, the
// token it stopped on, or the token count at the end) and its line.
void PutItems(std::string& out, const Document_t* doc) {
    std::string items;
    std::string buffer;
    size_t count = 0;
    DocItemCursor_t cursor = DocumentItems(doc);
    for (DocItem_t item; DocumentNextItem(&cursor, &item); count++) {
        std::string_view line = Formatted(buffer, [&](char* at, size_t capacity) {
            return DocumentFormatItem(doc, &item, at, capacity);
        });
        PutWord(items, item.kind);
        PutWord(items, item.first);
        PutBytes(items, line.data(), line.size());
    }
    PutWord(out, count);
    out += items;
}

// The parser's words for its error alone (none when it read every token):
// the page puts them after the place where it stopped.
void PutSyntaxError(std::string& out, const Document_t* doc) {
    std::string buffer;
    std::string_view words = Formatted(buffer, [&](char* at, size_t capacity) {
        return DocumentFormatSyntaxError(doc, at, capacity);
    });
    PutBytes(out, words.data(), words.size());
}

// The trigraphs that step 0 replaced, each as its three bytes as written.
void PutTrigraphs(std::string& out, const Steps_t* steps) {
    size_t count = StepsTrigraphCount(steps);
    PutWord(out, count);
    for (size_t i = 0; i < count; i++) {
        size_t replaced_at = 0;
        TextSpan_t span = StepsTrigraph(steps, i, &replaced_at);
        PutWord(out, span.start);
        PutWord(out, span.end);
    }
}

// Per token of a step: how its step made it, what the next step did to it
// and the two links, then as PutToken.
void PutStep(std::string& out, const Steps_t* steps, size_t step, const Lines_t* lines) {
    PlaceWalker_t walker = PlaceWalkerStart(lines, COLUMN_BYTES);
    size_t count = StepTokenCount(steps, step);
    const StepToken_t* tokens = StepTokens(steps, step);
    PutWord(out, count);
    for (size_t i = 0; i < count; i++) {
        const StepToken_t& t = tokens[i];
        PutWord(out, t.made);
        PutWord(out, t.done);
        PutWord(out, t.from);
        PutWord(out, t.to);
        PutToken(out, &walker, t.ctx, t.span, t.text, t.size);
    }
}

// The page's word for each act of a step and each kind of parser item.
const char* ActWord(StepAct act) {
    switch (act) {
    case STEP_SCANNED: return "scanned";
    case STEP_LEFT: return "left";
    case STEP_RELABELLED: return "relabelled";
    case STEP_CUT: return "cut";
    case STEP_MERGED: return "merged";
    case STEP_ABSORBED: return "absorbed";
    case STEP_DROPPED: return "dropped";
    case STEP_KEPT: return "kept";
    }
    return "";
}

const char* ItemWord(ParsedKind kind) {
    switch (kind) {
    case PARSED_DECLARATION: return "declaration";
    case PARSED_UNKNOWN: return "unknown";
    case PARSED_ERROR: return "error";
    }
    return "";
}

// The words of the values 0 to `last`, a space between two: the page reads
// a value as its index in them.
template <typename Value>
const char* Words(std::string& words, Value last, const char* (*word)(Value)) {
    words.clear();
    for (int value = 0; value <= last; value++) {
        words += words.empty() ? "" : " ";
        words += word(static_cast<Value>(value));
    }
    return words.c_str();
}

char* Block(const std::string& out, size_t* out_size) {
    char* block = static_cast<char*>(malloc(out.size()));
    if (block == nullptr) {
        OutOfMemory();
    }
    memcpy(block, out.data(), out.size());
    *out_size = out.size();
    return block;
}

} // namespace

extern "C" {

const char* PlaygroundVersion() {
    return ORVANE_VERSION;
}

// The kinds, row by row of KIND_TABLE: the page names and styles them.
int PlaygroundKindCount() {
    return KIND_COUNT;
}

int PlaygroundKindValue(int row) {
    return KIND_TABLE[row].ctx;
}

const char* PlaygroundKindName(int row) {
    return KIND_TABLE[row].name;
}

const char* PlaygroundActs() {
    static std::string words;
    return Words(words, STEP_KEPT, ActWord);
}

const char* PlaygroundItemKinds() {
    static std::string words;
    return Words(words, PARSED_ERROR, ItemWord);
}

// The steps of the chain: the trigraphs, the scanner, then each pass.
int PlaygroundStepCount() {
    return STEP_COUNT;
}

const char* PlaygroundStepName(int step) {
    return StepName(step);
}

// The characters of SYMBOLS, and the operators of MUNCH_TABLE with a space
// between two, for the page's descriptions of the steps.
const char* PlaygroundSymbols() {
    return SYMBOLS;
}

const char* PlaygroundOperators() {
    static std::string list;
    list.clear();
    for (const MultiOp* row = MUNCH_TABLE; row->op != nullptr; row++) {
        list += list.empty() ? "" : " ";
        list += row->op;
    }
    return list.c_str();
}

// The names of KEYWORD_TABLE of kind `ctx`, a space between two.
const char* PlaygroundKeywords(int ctx) {
    static std::string names[2];
    std::string& list = names[ctx == TOK_KEY ? 0 : 1];
    list.clear();
    for (const KeywordEntry* k = KEYWORD_TABLE; k->name != nullptr; k++) {
        if (k->ctx == static_cast<TKN_CTX>(ctx)) {
            list += list.empty() ? "" : " ";
            list += k->name;
        }
    }
    return list.c_str();
}

// Reads the `size` bytes at `bytes` and returns a block of `*out_size`
// bytes: the report, the report with positions, the tokens, the place
// where the text ends, the comments, the parser's items, then the words of
// its error.
char* PlaygroundRun(const char* bytes, size_t size, size_t* out_size) {
    Document_t* doc = DocumentOpen(bytes, size);
    if (doc == nullptr) {
        OutOfMemory();
    }
    std::string out;
    PutReport(out, doc, false);
    PutReport(out, doc, true);
    size_t read = 0;
    DocumentText(doc, &read);
    PlaceWalker_t walker = PlaceWalkerStart(DocumentLines(doc, LINE_ENDS_LF), COLUMN_BYTES);
    PutTokens(out, doc, &walker);
    PutPlace(out, &walker, read);
    PutComments(out, doc);
    PutItems(out, doc);
    PutSyntaxError(out, doc);
    DocumentClose(doc);
    return Block(out, out_size);
}

// For the same bytes, the text after trigraph replacement and the trigraphs
// it replaced, then the tokens of each step from the scanner on.
char* PlaygroundSteps(const char* bytes, size_t size, size_t* out_size) {
    Steps_t* steps = StepsOpen(bytes, size);
    Lines_t* lines = LinesMake(bytes, size, LINE_ENDS_LF);
    if (steps == nullptr || lines == nullptr) {
        OutOfMemory();
    }
    std::string out;
    size_t replaced = 0;
    const char* text = StepsReplacedText(steps, &replaced);
    PutBytes(out, text, replaced);
    PutTrigraphs(out, steps);
    for (size_t step = 1; step < STEP_COUNT; step++) {
        PutStep(out, steps, step, lines);
    }
    LinesFree(lines);
    StepsClose(steps);
    return Block(out, out_size);
}

} // extern "C"
