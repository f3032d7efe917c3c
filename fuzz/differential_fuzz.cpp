// The shipped chain against the literal step-by-step algorithms of each pass:
// after trigraph replacement and after every pass, both lists must hold the
// same tokens (kind, size, text) in the same order, with the same header.
// And the spans of the stream's tokens against a model that follows each
// piece through the passes, in the replaced text and as written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"
#include "reference_lexer.hpp"
#include "span_model.hpp"

using namespace orvane;

namespace {

void ExpectSame(const list_t* ours, const list_t* theirs, const char* after) {
    bool same = ours->size == theirs->size;
    const node_t* a = ours->first;
    const node_t* b = theirs->first;
    for (; same && a != nullptr && b != nullptr; a = a->next, b = b->next) {
        const auto* x = static_cast<const Token_t*>(a->data);
        const auto* y = static_cast<const Token_t*>(b->data);
        same = x->ctx == y->ctx && x->size == y->size && memcmp(x->data, y->data, x->size + 1) == 0;
    }
    same = same && a == nullptr && b == nullptr;
    same = same && (ours->last == nullptr) == (theirs->last == nullptr);
    if (same && ours->last != nullptr) {
        const auto* x = static_cast<const Token_t*>(ours->last->data);
        const auto* y = static_cast<const Token_t*>(theirs->last->data);
        same = strcmp(x->data, y->data) == 0 && ours->last->next == nullptr;
    }
    if (!same) {
        fprintf(stderr, "differential_fuzz: the lists differ after %s\n", after);
        abort();
    }
}

// The literal counterpart of each LIST_PASSES row, in the same order; the
// names are checked against the rows, so the two sequences cannot drift.
const struct {
    const char* name;
    void (*run)(list_t*);
} REFERENCE_PASSES[LIST_PASS_COUNT] = {
    {"PruneWhitespaceNodes", reference::PruneWhitespaceNodes},
    {"RefineRawNodes", reference::RefineRawNodes},
    {"RefineSymbols", reference::RefineSymbols},
    {"MunchFloats", reference::MunchFloats},
    {"MunchScientificNotation", reference::MunchScientificNotation},
    {"MunchTokens", reference::MunchTokens},
    {"IdentifyTokens", reference::IdentifyTokens},
};

void Fail(const char* what) {
    fprintf(stderr, "differential_fuzz: %s\n", what);
    abort();
}

// A document's tokens are the model's, their spans as written.
void ExpectDocument(const char* loaded, const SourceMap_t* map,
                    const std::vector<reference::SpannedToken>& model) {
    Document_t* doc = DocumentOpen(loaded, strlen(loaded));
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    size_t i = 0;
    for (DocToken_t t; DocumentNextToken(&cursor, &t); i++) {
        if (i >= model.size()) {
            Fail("a document has more tokens than the model");
        }
        TextSpan_t written;
        SourceMapWritten(map, model[i].start, &written.start);
        SourceMapWritten(map, model[i].end, &written.end);
        if (t.span.start != written.start || t.span.end != written.end ||
            std::string(t.text, t.size) != model[i].text) {
            Fail("a document's token differs from the model's");
        }
    }
    if (i != model.size()) {
        Fail("a document has fewer tokens than the model");
    }
    DocumentClose(doc);
}

// Each token's span from the stream is the model's; through the source map,
// the bytes written there, trigraphs replaced, are the span's bytes.
void ExpectSpans(const char* loaded, const char* replaced) {
    std::vector<reference::SpannedToken> model = reference::SpannedTokens(replaced);
    TokenStream_t* stream = StreamOpen(replaced);
    SourceMap_t* map = SourceMapMake(loaded);
    size_t i = 0;
    TokenView_t view;
    for (TextSpan_t span; StreamNextSpan(stream, &view, &span); i++) {
        if (i >= model.size() || span.start != model[i].start || span.end != model[i].end ||
            std::string(view.data, view.size) != model[i].text) {
            Fail("a span differs from the model's");
        }
        TextSpan_t written;
        if (!SourceMapWritten(map, span.start, &written.start) ||
            !SourceMapWritten(map, span.end, &written.end)) {
            Fail("a span lies outside the text");
        }
        char* bytes = CopyText(loaded + written.start, written.end - written.start);
        ResolveTrigraphs(bytes);
        bool same = strlen(bytes) == span.end - span.start &&
                    memcmp(bytes, replaced + span.start, span.end - span.start) == 0;
        free(bytes);
        if (!same) {
            Fail("the bytes written at a span are not the span's");
        }
    }
    if (i != model.size()) {
        Fail("the model has more tokens than the stream");
    }
    ExpectDocument(loaded, map, model);
    SourceMapFree(map);
    StreamClose(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The literal algorithms are quadratic on long words; keep inputs small.
    if (size > 4096) {
        return 0;
    }
    char* ours_text = orvane::CopyText(reinterpret_cast<const char*>(bytes), size);
    char* theirs_text = orvane::CopyText(reinterpret_cast<const char*>(bytes), size);
    ResolveTrigraphs(ours_text);
    reference::ResolveTrigraphs(theirs_text);
    ExpectSpans(std::string(reinterpret_cast<const char*>(bytes), size).c_str(), ours_text);
    if (strcmp(ours_text, theirs_text) != 0) {
        fprintf(stderr, "differential_fuzz: trigraph replacement differs\n");
        abort();
    }
    list_t* ours = ListInit(nullptr);
    list_t* theirs = ListInit(nullptr);
    InitialScanner(ours_text, ours);
    reference::InitialScanner(theirs_text, theirs);
    free(ours_text);
    free(theirs_text);
    ExpectSame(ours, theirs, "InitialScanner");
    for (size_t i = 0; i < LIST_PASS_COUNT; i++) {
        if (strcmp(LIST_PASSES[i].name, REFERENCE_PASSES[i].name) != 0) {
            fprintf(stderr, "differential_fuzz: no reference for %s\n", LIST_PASSES[i].name);
            abort();
        }
        LIST_PASSES[i].run(ours);
        REFERENCE_PASSES[i].run(theirs);
        ExpectSame(ours, theirs, LIST_PASSES[i].name);
    }
    ListFree(ours, ClearTokens);
    ListFree(theirs, ClearTokens);
    return 0;
}
