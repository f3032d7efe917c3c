// parse_decls FILE: reads FILE into a document of the orvanec front end and
// prints the declaration parser's lines for it. After a syntax error, writes
// it once more on standard error as a compiler does, "FILE:LINE:COL: syntax
// error: " and the parser's own words, at the token where the parser
// stopped, and exits 1. A FILE name with bytes a shell would not take bare
// is quoted as GNU tools do.
#include <orvane/OrvaneCompiler.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace orvane;

// FILE:LINE:COL: of where the parser stopped: the token it stood on, or the
// end of the text. Lines and columns count from 1, in bytes, as the
// program's positions do.
static void ReportSyntaxError(const Document_t* doc, const char* file, const DocItem_t* error) {
    DocCursor_t at = DocumentTokensFrom(doc, error->first);
    DocToken_t stop;
    size_t offset = 0;
    DocumentText(doc, &offset); // past the last token: the end of the text
    if (DocumentNextToken(&at, &stop)) {
        offset = stop.span.start;
    }
    PlaceWalker_t walker = PlaceWalkerStart(DocumentLines(doc, LINE_ENDS_LF), COLUMN_BYTES);
    Place_t place = PlaceOf(&walker, offset);
    // A plain name stands bare, as compilers write it and editors read it
    // back; any other is quoted, so no byte reaches the terminal raw.
    std::string name(QuoteFileName(file, false, nullptr, 0), '\0');
    QuoteFileName(file, false, name.data(), name.size() + 1);
    std::string words(DocumentFormatItem(doc, error, nullptr, 0), '\0');
    DocumentFormatItem(doc, error, words.data(), words.size() + 1);
    const char* prefix = "Syntax Error: "; // the parser's line; the message follows it
    fprintf(stderr, "%s:%zu:%zu: syntax error: %s\n", name.c_str(), place.line + 1,
            place.column + 1, words.c_str() + strlen(prefix));
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: parse_decls FILE\n", stderr);
        return 2;
    }
    char* data = LoadFile(argv[1]); // ends the run with a diagnostic if unreadable
    Document_t* doc = DocumentOpen(data, strlen(data));
    free(data);
    if (doc == nullptr) {
        fprintf(stderr, "parse_decls: %s\n", strerror(errno));
        return 1;
    }
    DocumentPrintParse(doc, stdout);
    DocItem_t stop{PARSED_ERROR, 0, 0, nullptr};
    bool error = DocumentSyntaxError(doc, &stop.first, &stop.expected);
    if (error) {
        fflush(stdout);
        ReportSyntaxError(doc, argv[1], &stop);
    }
    DocumentClose(doc);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "parse_decls: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    return error ? 1 : 0;
}
