// parse_decls FILE: lexes FILE with the orvanec chain of passes and runs the
// declaration parser over the finished token list. Prints exactly the lines
// the parser prints; exits 1 after a syntax error.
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
    char* data = LoadFile(argv[1]); // ends the run with a diagnostic if unreadable
    ResolveTrigraphs(data);
    list_t* tokens = ListInit(nullptr);
    if (tokens == nullptr) {
        OutOfMemory();
    }
    LexSource(data, tokens);
    free(data);

    Parser_t parser = ParserInit(tokens);
    Parse(&parser);
    ListFree(tokens, ClearTokens);

    if (fflush(stdout) != 0) {
        fprintf(stderr, "parse_decls: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    return parser.error ? 1 : 0;
}
