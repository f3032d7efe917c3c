// count_tokens FILE: counts the tokens of each kind in FILE, reading them
// one at a time from a stream as borrowed views and keeping none, so that
// memory stays small whatever the size of the file. Prints one line per kind that occurs, in
// the order of the kinds' flags, then the total.
#include <orvane/OrvaneCompiler.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    using namespace orvane;
    if (argc < 2) {
        fputs("usage: count_tokens FILE\n", stderr);
        return 2;
    }
    char* data = LoadFile(argv[1]); // ends the run with a diagnostic if unreadable
    ResolveTrigraphs(data);
    TokenStream_t* stream = StreamOpen(data);
    if (stream == nullptr) {
        OutOfMemory();
    }
    enum { KINDS = 10 }; // one per flag, TOK_NONE to TOK_NUM
    size_t counts[KINDS] = {};
    size_t total = 0;
    for (TokenView_t view; StreamNextView(stream, &view); total++) {
        for (int bit = 0; bit < KINDS; bit++) {
            if (view.ctx == (1u << bit)) { // every token carries one flag
                counts[bit]++;
                break;
            }
        }
    }
    StreamClose(stream);
    free(data);

    for (int bit = 0; bit < KINDS; bit++) {
        if (counts[bit] > 0) {
            printf("%-12s %zu\n", CtxToString(static_cast<TKN_CTX>(1u << bit)), counts[bit]);
        }
    }
    printf("%-12s %zu\n", "total", total);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "count_tokens: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
