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

const char* PlaygroundStepContract(int step) {
    return step == 0 ? "takes the text; leaves TOK_RAW stretches between literals and comments "
                       "and TOK_STRING literals; drops comments"
                     : LIST_PASSES[step - 1].contract;
}

// Lexes the `size` bytes at `bytes` and returns a block of `*out_size`
// bytes: the report, the report with positions, the parser's lines, whether
// the parser stopped on an error and the offset where it stopped, then the
// tokens.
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
    ListFree(tokens, ClearTokens);
    Release(source);
    return Block(out, out_size);
}

// For the same bytes, the count of tokens after each step, then the tokens
// after step `step` - 1 and after step `step` (0: the scanner alone; before
// it, no tokens).
char* PlaygroundStep(const char* bytes, size_t size, int step, size_t* out_size) {
    Source source = Load(bytes, size);
    list_t* tokens = NewList();
    std::string counts;
    std::string lists;
    if (step == 0) {
        PutWord(lists, 0); // nothing comes before the scanner
    }
    InitialScanner(source.data, tokens);
    for (int i = 0; i <= LIST_PASS_COUNT; i++) {
        if (i > 0) {
            LIST_PASSES[i - 1].run(tokens);
        }
        // `tokens` is the list after step i.
        if (i == step - 1 || i == step) {
            PutTokens(lists, tokens, source.map);
        }
        PutWord(counts, static_cast<uint32_t>(tokens->size));
    }
    ListFree(tokens, ClearTokens);
    Release(source);
    return Block(counts + lists, out_size);
}

} // extern "C"
