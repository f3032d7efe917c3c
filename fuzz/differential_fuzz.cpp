// The shipped chain against the literal step-by-step algorithms of each pass:
// after trigraph replacement and after every pass, both lists must hold the
// same tokens (kind, size, text) in the same order, with the same header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OrvaneCompiler.hpp"
#include "reference_lexer.hpp"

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
