// The package's side of the module: what the front end states of some
// bytes, read as orvanec reads a file, written into one block of named
// columns that the package's script reads by name and frees. The glue is
// the one place that lays the block out: each column says its name, its
// type and its length, so the script mirrors no layout. Every fact comes
// from the header's API: the tokens, their spans as written, the comments,
// the places, the parser's items and its error's words, and both reports
// from a document; the chain's steps, what each did and the trigraphs it
// replaced from the steps; the kinds from KIND_TABLE. Nothing here lexes,
// places or parses by itself.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneCompiler.hpp"

using namespace orvane;

namespace {

// The types of a column: a word for each row, or a byte string for each.
enum ColumnType : uint32_t { COLUMN_WORDS, COLUMN_TEXTS };

// Columns of one block: a column is its name, its type, its row count,
// then its words, or the end of each text and the texts one after another;
// the block, each name and each column's bytes padded to whole words, so
// that words can be read in place. A link to no token (SIZE_MAX, which is
// 32 bits here) stays 0xFFFFFFFF.
// Its bytes grow in one block from malloc, the column count's word first,
// so that the block is handed to the script as it stands, without a copy:
// a step's block runs to megabytes.
struct Block {
    char* bytes = nullptr;
    size_t size = 4;
    size_t capacity = 0;
    uint32_t columns = 0;

    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
        free(bytes);
    }

    void Append(const void* from, size_t count) {
        if (size + count > capacity) {
            Grow(size + count);
        }
        if (count > 0) {
            memcpy(bytes + size, from, count);
        }
        size += count;
    }

    void Grow(size_t needed) {
        size_t grown = std::max({needed, 2 * capacity, size_t{4096}});
        char* moved = static_cast<char*>(realloc(bytes, grown));
        if (moved == nullptr) {
            OutOfMemory();
        }
        bytes = moved;
        capacity = grown;
    }
};

void PutWord(Block& block, size_t value) {
    const uint32_t word = static_cast<uint32_t>(value);
    block.Append(&word, 4);
}

void PutPadded(Block& block, std::string_view bytes) {
    static constexpr char ZEROS[4] = {};
    block.Append(bytes.data(), bytes.size());
    block.Append(ZEROS, (4 - bytes.size() % 4) % 4);
}

void PutHead(Block& block, std::string_view name, ColumnType type, size_t rows) {
    block.columns++;
    PutWord(block, name.size());
    PutPadded(block, name);
    PutWord(block, type);
    PutWord(block, rows);
}

// A column of words, kept as the block holds them.
typedef std::vector<uint32_t> Column;

// Words written at once: a step's columns hold hundreds of
// thousands of rows, and appending them word by word costs more than the
// chain that made them.
void PutWordsOf(Block& block, const Column& words) {
    block.Append(words.data(), 4 * words.size());
}

void PutWords(Block& block, std::string_view name, const Column& words) {
    PutHead(block, name, COLUMN_WORDS, words.size());
    PutWordsOf(block, words);
}

// Texts as the ends of each, then their bytes: `texts` holds them one
// after another, `ends` where each one ends in it.
struct Texts {
    std::string texts;
    Column ends;

    void Add(std::string_view text) {
        texts.append(text);
        ends.push_back(texts.size());
    }
};

void PutTexts(Block& block, std::string_view name, const Texts& texts) {
    PutHead(block, name, COLUMN_TEXTS, texts.ends.size());
    PutWordsOf(block, texts.ends);
    PutPadded(block, texts.texts);
}

void PutText(Block& block, std::string_view name, std::string_view text) {
    Texts one;
    one.Add(text);
    PutTexts(block, name, one);
}

// The block handed to the script: the column count, then the columns.
char* Handed(Block& block, size_t* out_size) {
    if (block.bytes == nullptr) {
        block.Grow(block.size);
    }
    memcpy(block.bytes, &block.columns, 4);
    *out_size = block.size;
    return std::exchange(block.bytes, nullptr);
}

// The columns of a list of tokens, `prefix` before each name: the kind's
// value, the span as written, the place of the first byte (lines and
// columns from 1, in bytes, as the report gives them) and the text as the
// chain made it.
struct TokenColumns {
    Column value, start, end, line, column;
    Texts text;

    void Reserve(size_t rows) {
        for (Column* words : {&value, &start, &end, &line, &column}) {
            words->reserve(rows);
        }
        text.ends.reserve(rows);
    }

    void Add(PlaceWalker_t* walker, TKN_CTX ctx, TextSpan_t span, const char* bytes, size_t size) {
        Place_t place = PlaceOf(walker, span.start);
        value.push_back(ctx);
        start.push_back(span.start);
        end.push_back(span.end);
        line.push_back(place.line + 1);
        column.push_back(place.column + 1);
        text.Add(std::string_view(bytes, size));
    }

    void Put(Block& block, const std::string& prefix) const {
        PutWords(block, prefix + "value", value);
        PutWords(block, prefix + "start", start);
        PutWords(block, prefix + "end", end);
        PutWords(block, prefix + "line", line);
        PutWords(block, prefix + "column", column);
        PutTexts(block, prefix + "text", text);
    }
};

// The document of the bytes, kept until other bytes come: the calls that a
// text's views make one after another (its tokens, its parse, its two
// reports) lex it once.
const Document_t* DocumentOf(const char* bytes, size_t size) {
    static std::string last;
    static Document_t* doc = nullptr;
    if (doc == nullptr || std::string_view(bytes, size) != last) {
        DocumentClose(doc);
        doc = nullptr;
        last.assign(bytes, size);
        doc = DocumentOpen(bytes, size);
        if (doc == nullptr) {
            OutOfMemory();
        }
    }
    return doc;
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

// The text of the document's token `index`, as the chain made it.
std::string_view TokenText(const Document_t* doc, size_t index) {
    DocCursor_t cursor = DocumentTokensFrom(doc, index);
    DocToken_t token;
    return DocumentNextToken(&cursor, &token) ? std::string_view(token.text, token.size)
                                              : std::string_view();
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

// The words of the values 0 to `last`: a value is its row in them.
template <typename Value> Texts Words(Value last, const char* (*word)(Value)) {
    Texts words;
    for (int value = 0; value <= last; value++) {
        words.Add(word(static_cast<Value>(value)));
    }
    return words;
}

// The steps of the bytes and their lines, kept until other bytes come, as
// the document is: a view of one step asks for it after each edit, and for
// another step, or a token's history, of the same text.
struct StepsKept {
    std::string bytes;
    Steps_t* steps = nullptr;
    Lines_t* lines = nullptr;
};

const StepsKept& StepsOf(const char* bytes, size_t size) {
    static StepsKept kept;
    if (kept.steps == nullptr || std::string_view(bytes, size) != kept.bytes) {
        StepsClose(kept.steps);
        LinesFree(kept.lines);
        kept.steps = nullptr;
        kept.lines = nullptr;
        kept.bytes.assign(bytes, size);
        kept.steps = StepsOpen(bytes, size);
        kept.lines = LinesMake(bytes, size, LINE_ENDS_LF);
        if (kept.steps == nullptr || kept.lines == nullptr) {
            OutOfMemory();
        }
    }
    return kept;
}

// The columns of step tokens: how each was made and what was done to it,
// its links, the index in the last step's list of what it became (by its
// `to` links, none when a step dropped it), then as a token.
struct StepColumns {
    Column made, done, from, to, last;
    TokenColumns tokens;

    void Reserve(size_t rows) {
        for (Column* words : {&made, &done, &from, &to, &last}) {
            words->reserve(rows);
        }
        tokens.Reserve(rows);
    }

    void Add(PlaceWalker_t* walker, const StepToken_t& t, size_t became) {
        made.push_back(t.made);
        done.push_back(t.done);
        from.push_back(t.from);
        to.push_back(t.to);
        last.push_back(became);
        tokens.Add(walker, t.ctx, t.span, t.text, t.size);
    }

    void Put(Block& block) const {
        PutWords(block, "token.made", made);
        PutWords(block, "token.done", done);
        PutWords(block, "token.from", from);
        PutWords(block, "token.to", to);
        PutWords(block, "token.last", last);
        tokens.Put(block, "token.");
    }
};

// For each token of step `step` and of every step after it, the index in
// the last step's list of what it became: each step's are found from the
// next one's by the `to` links.
std::vector<Column> LastIndices(const Steps_t* steps, size_t step) {
    std::vector<Column> last(STEP_COUNT);
    for (size_t s = STEP_COUNT; s-- > step;) {
        size_t count = StepTokenCount(steps, s);
        const StepToken_t* list = StepTokens(steps, s);
        last[s].resize(count);
        for (size_t k = 0; k < count; k++) {
            size_t to = list[k].to;
            last[s][k] = s + 1 == STEP_COUNT ? k : to == SIZE_MAX ? SIZE_MAX : last[s + 1][to];
        }
    }
    return last;
}

// The text after trigraph replacement, the trigraphs in the span
// [from, to) as written (each as its three bytes) and each step's token
// count: what every view of the steps shows.
void PutStepsHead(Block& block, const Steps_t* steps, size_t from, size_t to) {
    size_t replaced = 0;
    const char* text = StepsReplacedText(steps, &replaced);
    PutText(block, "replaced", std::string_view(text, replaced));
    Column starts, ends, counts;
    for (size_t i = 0; i < StepsTrigraphCount(steps); i++) {
        size_t replaced_at = 0;
        TextSpan_t span = StepsTrigraph(steps, i, &replaced_at);
        if (span.start >= from && span.start < to) {
            starts.push_back(span.start);
            ends.push_back(span.end);
        }
    }
    PutWords(block, "trigraph.start", starts);
    PutWords(block, "trigraph.end", ends);
    for (size_t step = 0; step < STEP_COUNT; step++) {
        counts.push_back(StepTokenCount(steps, step));
    }
    PutWords(block, "step.count", counts);
}

} // namespace

extern "C" {

// What does not depend on a text: the version, the kinds row by row of
// KIND_TABLE, the words of the acts and of the parser's items, the steps'
// names, the characters of SYMBOLS, the operators of MUNCH_TABLE and the
// words of KEYWORD_TABLE with their kinds.
char* OrvaneTables(size_t* out_size) {
    Block block;
    PutText(block, "version", ORVANE_VERSION);
    Column values;
    Texts names;
    for (const KindName& kind : KIND_TABLE) {
        values.push_back(kind.ctx);
        names.Add(kind.name);
    }
    PutWords(block, "kind.value", values);
    PutTexts(block, "kind.name", names);
    PutTexts(block, "act.name", Words(STEP_KEPT, ActWord));
    PutTexts(block, "item.name", Words(PARSED_ERROR, ItemWord));
    Texts steps;
    for (size_t step = 0; step < STEP_COUNT; step++) {
        steps.Add(StepName(step));
    }
    PutTexts(block, "step.name", steps);
    PutText(block, "symbols", SYMBOLS);
    Texts operators;
    for (const MultiOp* row = MUNCH_TABLE; row->op != nullptr; row++) {
        operators.Add(row->op);
    }
    PutTexts(block, "operator.text", operators);
    Texts keywords;
    Column kinds;
    for (const KeywordEntry* k = KEYWORD_TABLE; k->name != nullptr; k++) {
        keywords.Add(k->name);
        kinds.push_back(k->ctx);
    }
    PutTexts(block, "keyword.name", keywords);
    PutWords(block, "keyword.value", kinds);
    return Handed(block, out_size);
}

// The tokens of the `size` bytes at `bytes`, the comments' spans as
// written and the place where the text read ends.
char* OrvaneTokenize(const char* bytes, size_t size, size_t* out_size) {
    const Document_t* doc = DocumentOf(bytes, size);
    PlaceWalker_t walker = PlaceWalkerStart(DocumentLines(doc, LINE_ENDS_LF), COLUMN_BYTES);
    TokenColumns tokens;
    tokens.Reserve(DocumentTokenCount(doc));
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t token; DocumentNextToken(&cursor, &token);) {
        tokens.Add(&walker, token.ctx, token.span, token.text, token.size);
    }
    Block block;
    tokens.Put(block, "token.");
    Column starts, ends;
    for (size_t i = 0; i < DocumentCommentCount(doc); i++) {
        TextSpan_t span = DocumentComment(doc, i);
        starts.push_back(span.start);
        ends.push_back(span.end);
    }
    PutWords(block, "comment.start", starts);
    PutWords(block, "comment.end", ends);
    size_t read = 0;
    DocumentText(doc, &read);
    Place_t end = PlaceOf(&walker, read);
    PutWords(block, "end", {read, end.line + 1, end.column + 1});
    return Handed(block, out_size);
}

// The report as the program writes it, with or without its positions
// column.
char* OrvaneReport(const char* bytes, size_t size, bool positions, size_t* out_size) {
    const Document_t* doc = DocumentOf(bytes, size);
    char* text = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&text, &length);
    if (file == nullptr) {
        OutOfMemory();
    }
    bool written = DocumentPrintReport(doc, positions, file);
    if (fclose(file) != 0 || !written) {
        OutOfMemory();
    }
    Block block;
    PutText(block, "report", std::string_view(text, length));
    free(text);
    return Handed(block, out_size);
}

// The parser's declarations (the index of each one's "var", its token
// count, its name, its size and its line), how many tokens it took alone,
// with `items` its items (one per line it prints: kind, first token, line)
// and where it stopped on an error, if it did: the token, what it expected
// and its own words for the error. A long text has an item for nearly
// every token: a view that shows its declarations formats their lines
// only.
char* OrvaneParse(const char* bytes, size_t size, bool items, size_t* out_size) {
    const Document_t* doc = DocumentOf(bytes, size);
    Block block;
    Column firsts, counts;
    Texts names, sizes;
    for (size_t i = 0; i < DocumentDeclarationCount(doc); i++) {
        DocDeclaration_t declaration = DocumentDeclaration(doc, i);
        firsts.push_back(declaration.first);
        counts.push_back(declaration.count);
        names.Add(TokenText(doc, declaration.first + 1));
        sizes.Add(TokenText(doc, declaration.first + 3));
    }
    PutWords(block, "declaration.first", firsts);
    PutWords(block, "declaration.count", counts);
    PutTexts(block, "declaration.name", names);
    PutTexts(block, "declaration.size", sizes);
    Column kinds, item_firsts;
    Texts lines, declared;
    size_t unknown = 0;
    std::string buffer;
    DocItemCursor_t cursor = DocumentItems(doc);
    for (DocItem_t item; DocumentNextItem(&cursor, &item);) {
        unknown += item.kind == PARSED_UNKNOWN;
        if (!items && item.kind != PARSED_DECLARATION) {
            continue;
        }
        std::string_view line = Formatted(buffer, [&](char* at, size_t capacity) {
            return DocumentFormatItem(doc, &item, at, capacity);
        });
        if (item.kind == PARSED_DECLARATION) {
            declared.Add(line);
        }
        if (items) {
            kinds.push_back(item.kind);
            item_firsts.push_back(item.first);
            lines.Add(line);
        }
    }
    PutTexts(block, "declaration.line", declared);
    PutWords(block, "unknown", {unknown});
    PutWords(block, "items", {items});
    PutWords(block, "item.kind", kinds);
    PutWords(block, "item.first", item_firsts);
    PutTexts(block, "item.line", lines);
    size_t token = 0;
    const char* expected = nullptr;
    Texts wanted, words;
    size_t declaration = 0;
    Column stops, declarations;
    if (DocumentSyntaxError(doc, &token, &expected) &&
        DocumentErrorDeclaration(doc, &declaration)) {
        stops.push_back(token);
        declarations.push_back(declaration);
        wanted.Add(expected);
        words.Add(Formatted(buffer, [&](char* at, size_t capacity) {
            return DocumentFormatSyntaxError(doc, at, capacity);
        }));
    }
    PutWords(block, "error.token", stops);
    PutWords(block, "error.declaration", declarations);
    PutTexts(block, "error.expected", wanted);
    PutTexts(block, "error.words", words);
    return Handed(block, out_size);
}

// The text after trigraph replacement and the trigraphs it replaced, each
// step's token count, and the tokens of step `shown` and of the step before
// it, which it made them from (every step's when `shown` is no step), one
// list after another with the rows of each step in the block: per token
// how its step made it, what the next step did to it, its links and the
// token of the last step it became, then as a token of OrvaneTokenize. A
// view of one step writes and reads its own rows, not every step's.
char* OrvaneSteps(const char* bytes, size_t size, size_t shown, size_t* out_size) {
    const StepsKept& kept = StepsOf(bytes, size);
    const Steps_t* steps = kept.steps;
    const bool every = shown >= STEP_COUNT;
    const size_t first = every || shown == 0 ? 0 : shown - 1;
    const size_t end = every ? STEP_COUNT : shown + 1;
    Block block;
    PutStepsHead(block, steps, 0, SIZE_MAX);
    std::vector<Column> last = LastIndices(steps, first);
    Column held;
    StepColumns columns;
    size_t rows = 0;
    for (size_t step = first; step < end; step++) {
        rows += StepTokenCount(steps, step);
    }
    columns.Reserve(rows);
    for (size_t step = 0; step < STEP_COUNT; step++) {
        bool chosen = step >= first && step < end;
        size_t count = chosen ? StepTokenCount(steps, step) : 0;
        held.push_back(count);
        PlaceWalker_t walker = PlaceWalkerStart(kept.lines, COLUMN_BYTES);
        const StepToken_t* list = StepTokens(steps, step);
        for (size_t i = 0; i < count; i++) {
            columns.Add(&walker, list[i], last[step][i]);
        }
    }
    PutWords(block, "step.held", held);
    columns.Put(block);
    return Handed(block, out_size);
}

// The history of the last step's token `token`: for each step from the
// scanner on, the token it was there (its forebear: the first it came from,
// step by step back) and the tokens of the step before that it was made
// from (the one it was cut from or left as, or the pieces of a merge), one
// step after another; and the trigraphs replaced in its bytes. No steps
// when `token` is none of the last step's.
char* OrvaneHistory(const char* bytes, size_t size, size_t token, size_t* out_size) {
    const StepsKept& kept = StepsOf(bytes, size);
    const Steps_t* steps = kept.steps;
    const size_t last_step = STEP_COUNT - 1;
    const bool found = token < StepTokenCount(steps, last_step);
    std::vector<Column> last = LastIndices(steps, 1);
    Block block;
    const StepToken_t* final_token = found ? &StepTokens(steps, last_step)[token] : nullptr;
    PutStepsHead(block, steps, found ? final_token->span.start : 0,
                 found ? final_token->span.end : 0);
    // Forebears from the last step back to the scanner's piece.
    Column index(STEP_COUNT, SIZE_MAX);
    for (size_t s = last_step, k = token; found && s > 0; k = StepTokens(steps, s)[k].from, s--) {
        index[s] = k;
    }
    Column pieces;
    StepColumns columns;
    for (size_t s = 0; s < STEP_COUNT; s++) {
        if (index[s] == SIZE_MAX) {
            pieces.push_back(0);
            continue;
        }
        const StepToken_t& here = StepTokens(steps, s)[index[s]];
        PlaceWalker_t walker = PlaceWalkerStart(kept.lines, COLUMN_BYTES);
        columns.Add(&walker, here, last[s][index[s]]);
        size_t count = 0;
        if (s > 1) {
            const StepToken_t* before = StepTokens(steps, s - 1);
            size_t end = here.from + 1;
            while (here.made == STEP_MERGED && end < StepTokenCount(steps, s - 1) &&
                   before[end].done == STEP_ABSORBED) {
                end++;
            }
            PlaceWalker_t pieces_walker = PlaceWalkerStart(kept.lines, COLUMN_BYTES);
            for (size_t j = here.from; j < end; j++) {
                columns.Add(&pieces_walker, before[j], last[s - 1][j]);
            }
            count = end - here.from;
        }
        pieces.push_back(count);
    }
    PutWords(block, "history.index", index);
    PutWords(block, "history.pieces", pieces);
    columns.Put(block);
    return Handed(block, out_size);
}

} // extern "C"
