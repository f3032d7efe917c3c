// Opens a document and the steps on a file and prints the parse and some
// counts, as an embedder would: a document or steps that cannot be made are
// a result (status 3 and "no memory"), never an exit from inside the front
// end. Status 4: the file itself could
// not be read into memory, before any document.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OrvaneCompiler.hpp"

int main(int ac, char** av) {
    FILE* in = ac == 2 ? fopen(av[1], "rb") : nullptr;
    static char text[1 << 20];
    size_t size = in != nullptr ? fread(text, 1, sizeof text, in) : 0;
    if (in == nullptr) {
        return 4;
    }
    fclose(in);
    orvane::Document_t* doc = orvane::DocumentOpen(text, size);
    if (doc == nullptr) {
        fprintf(stderr, "no memory: %s\n", errno == ENOMEM ? "ENOMEM" : strerror(errno));
        return 3;
    }
    orvane::Steps_t* steps = orvane::StepsOpen(text, size);
    if (steps == nullptr) {
        orvane::DocumentClose(doc);
        fprintf(stderr, "no memory: %s\n", errno == ENOMEM ? "ENOMEM" : strerror(errno));
        return 3;
    }
    bool printed = orvane::DocumentPrintParse(doc, stdout);
    printf("tokens %zu comments %zu steps' last %zu\n", orvane::DocumentTokenCount(doc),
           orvane::DocumentCommentCount(doc),
           orvane::StepTokenCount(steps, orvane::STEP_COUNT - 1));
    orvane::StepsClose(steps);
    orvane::DocumentClose(doc);
    return printed ? 0 : 1;
}
