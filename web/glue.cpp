// The playground's side of the module: runs of the front end over the bytes
// that the page holds, as orvanec reads them from a file, with what the page
// shows of each written into one block that the page reads and frees.
// Nothing here lexes: the tokens come from the chain, the steps from
// LIST_PASSES, the reports from PrintReport and PrintReportWithPositions,
// and the parser's lines from Parse, which prints them on standard output:
// a file in the module's memory, so that they keep their bytes and cost no
// call into the page per character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrvaneCompiler.hpp"
#include "places.hpp"

using namespace orvane;

namespace {

const char PARSER_LINES[] = "/parser-lines";

void PutWord(std::string& out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.append(bytes, 4);
}

void PutBytes(std::string& out, const char* bytes, size_t size) {
    PutWord(out, static_cast<uint32_t>(size));
    out.append(bytes, size);
}

// A report written into memory, exactly the bytes orvanec writes.
void PutReport(std::string& out, const list_t* tokens, const SourceMap_t* map) {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    if (file == nullptr) {
        OutOfMemory();
    }
    bool written =
        map != nullptr ? PrintReportWithPositions(tokens, map, file) : PrintReport(tokens, file);
    if (fclose(file) != 0 || !written) {
        OutOfMemory();
    }
    PutBytes(out, text, size);
    free(text);
}

// The bytes of a file of the module's memory.
void PutFile(std::string& out, const char* path) {
    std::string text;
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
        OutOfMemory();
    }
    char chunk[1 << 12];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    fclose(file);
    PutBytes(out, text.data(), text.size());
}

void PutPosition(std::string& out, const SourceMap_t* map, uint32_t offset) {
    Position_t at{0, 0};
    SourceMapFind(map, offset, &at);
    PutWord(out, static_cast<uint32_t>(at.line));
    PutWord(out, static_cast<uint32_t>(at.column));
}

// Per token: kind, offset, line and column of its first and of its last
// byte in the file as loaded (0 when it has no position), then its text.
void PutTokens(std::string& out, const list_t* tokens, const SourceMap_t* map) {
    PutWord(out, static_cast<uint32_t>(tokens->size));
    for (const node_t* n = tokens->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        PutWord(out, t->ctx);
        PutWord(out, t->offset);
        PutPosition(out, map, t->offset);
        uint32_t last = t->offset == NO_POSITION || t->size == 0
                            ? t->offset
                            : t->offset + static_cast<uint32_t>(t->size - 1);
        PutPosition(out, map, last);
        PutBytes(out, t->data, t->size);
    }
}

// Where the comments lie: per comment, line and column of its first byte
// and of the byte just past it, in the file as loaded.
void PutComments(std::string& out, const char* data, const SourceMap_t* map) {
    std::string places;
    uint32_t count = 0;
    ForEachComment(data, [&](size_t from, size_t to) {
        PutPosition(places, map, static_cast<uint32_t>(from));
        PutPosition(places, map, static_cast<uint32_t>(to));
        count++;
    });
    PutWord(out, count);
    out += places;
}

// The text as orvanec reads it from a file: up to its first zero byte.
struct Source {
    char* data;       // after trigraph replacement
    SourceMap_t* map; // made before it
};

Source Load(const char* bytes, size_t size) {
    Source source{CopyText(bytes, strnlen(bytes, size)), nullptr};
    source.map = SourceMapMake(source.data);
    if (source.map == nullptr) {
        OutOfMemory();
    }
    ResolveTrigraphs(source.data);
    return source;
}

void Release(Source source) {
    SourceMapFree(source.map);
    free(source.data);
}

list_t* NewList() {
    list_t* lst = ListInit(nullptr);
    if (lst == nullptr) {
        OutOfMemory();
    }
    return lst;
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

// The steps of the chain the page can show: the scanner, then each pass.
int PlaygroundStepCount() {
    return 1 + LIST_PASS_COUNT;
}

const char* PlaygroundStepName(int step) {
    return step == 0 ? "InitialScanner" : LIST_PASSES[step - 1].name;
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

// Lexes the `size` bytes at `bytes` and returns a block of `*out_size`
// bytes: the report, the report with positions, the parser's lines, whether
// the parser stopped on an error and the offset where it stopped, the
// tokens, then where the comments lie.
char* PlaygroundRun(const char* bytes, size_t size, size_t* out_size) {
    Source source = Load(bytes, size);
    list_t* tokens = NewList();
    LexSource(source.data, tokens);

    std::string out;
    PutReport(out, tokens, nullptr);
    PutReport(out, tokens, source.map);
    if (freopen(PARSER_LINES, "w", stdout) == nullptr) {
        OutOfMemory();
    }
    Parser_t parser = ParserInit(tokens);
    Parse(&parser);
    fflush(stdout);
    PutFile(out, PARSER_LINES);
    const Token_t* stop = parser.error ? Peek(&parser) : nullptr;
    PutWord(out, parser.error ? 1 : 0);
    PutWord(out, stop != nullptr ? stop->offset : static_cast<uint32_t>(strlen(source.data)));
    PutTokens(out, tokens, source.map);
    PutComments(out, source.data, source.map);
    ListFree(tokens, ClearTokens);
    Release(source);
    return Block(out, out_size);
}

// For the same bytes, the text after trigraph replacement, then the tokens
// after each step of the chain: the scanner, then each pass.
char* PlaygroundSteps(const char* bytes, size_t size, size_t* out_size) {
    Source source = Load(bytes, size);
    list_t* tokens = NewList();
    std::string out;
    PutBytes(out, source.data, strlen(source.data));
    InitialScanner(source.data, tokens);
    PutTokens(out, tokens, source.map);
    for (const ListPass& pass : LIST_PASSES) {
        pass.run(tokens);
        PutTokens(out, tokens, source.map);
    }
    ListFree(tokens, ClearTokens);
    Release(source);
    return Block(out, out_size);
}

} // extern "C"
