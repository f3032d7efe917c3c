// parse_decls FILE: lexes FILE with the orvanec chain of passes and runs the
// declaration parser over the finished token list. Prints exactly the lines
// the parser prints; after a syntax error, writes it once more on standard
// error as a compiler does, "FILE:LINE:COL: syntax error: " and the parser's
// own words, at the token where the parser stopped, and exits 1. A FILE
// name with bytes a shell would not take bare is quoted as GNU tools do.
#include <orvane/OrvaneCompiler.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    using namespace orvane;
    if (argc < 2) {
        fputs("usage: parse_decls FILE\n", stderr);
        return 2;
    }
    char* data = LoadFile(argv[1]);         // ends the run with a diagnostic if unreadable
    SourceMap_t* map = SourceMapMake(data); // lines as loaded, before trigraphs
    list_t* tokens = ListInit(nullptr);
    if (map == nullptr || tokens == nullptr) {
        OutOfMemory();
    }
    ResolveTrigraphs(data);
    LexSource(data, tokens);

    Parser_t parser = ParserInit(tokens);
    Parse(&parser);
    if (parser.error) {
        // The cursor stands on the token that did not fit; past the last
        // one, the place is the end of the text.
        const Token_t* stop = Peek(&parser);
        Position_t at;
        if (SourceMapFind(map, stop != nullptr ? stop->offset : strlen(data), &at)) {
            // A plain name stands bare, as compilers write it and editors
            // read it back; any other is quoted, so no byte reaches the
            // terminal raw.
            size_t len = QuoteFileName(argv[1], false, nullptr, 0);
            char* name = static_cast<char*>(malloc(len + 1));
            if (name == nullptr) {
                OutOfMemory();
            }
            QuoteFileName(argv[1], false, name, len + 1);
            fflush(stdout);
            fprintf(stderr, "%s:%zu:%zu: syntax error: ", name, at.line, at.column);
            free(name);
            PrintSyntaxError(&parser, stderr);
            fputc('\n', stderr);
        }
    }
    ListFree(tokens, ClearTokens);
    SourceMapFree(map);
    free(data);

    if (fflush(stdout) != 0) {
        fprintf(stderr, "parse_decls: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    return parser.error ? 1 : 0;
}
