// The parser on the lexed list of arbitrary bytes: it must only read. Every
// node, token record, text and kind is the same after Parse as before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"

using namespace orvane;

namespace {

struct Snapshot {
    const node_t* node;
    const Token_t* token;
    const char* data;
    TKN_CTX ctx;
    std::string text;
    bool operator==(const Snapshot&) const = default;
};

std::vector<Snapshot> Take(const list_t* lst) {
    std::vector<Snapshot> out;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        out.push_back({n, t, t->data, t->ctx, std::string(t->data, t->size)});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser prints a line per token; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    char* data = orvane::CopyText(reinterpret_cast<const char*>(bytes), size);
    ResolveTrigraphs(data);
    list_t* lst = ListInit(nullptr);
    LexSource(data, lst);
    free(data);
    const list_t header = *lst;
    std::vector<Snapshot> before = Take(lst);

    Parser_t p = ParserInit(lst);
    Parse(&p);
    if (p.iter.current != nullptr && !p.error) {
        fprintf(stderr, "parser_fuzz: Parse stopped early without an error\n");
        abort();
    }
    if (Take(lst) != before || lst->first != header.first || lst->last != header.last ||
        lst->size != header.size) {
        fprintf(stderr, "parser_fuzz: the parser changed the list\n");
        abort();
    }
    ListFree(lst, ClearTokens);
    return 0;
}
