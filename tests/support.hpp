// Shared test helpers: token lists built from rows and read back as rows,
// the list invariants, and the lexer chain run up to a named pass.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"

namespace orvane::test {

struct Row {
    TKN_CTX ctx;
    std::string text;
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& row);

// Rows are TOK_RAW unless a kind is given.
Row Raw(std::string text);

// Checks first/last/size against the chain, one flag per token and
// size == strlen(data); reports through gtest.
void ExpectListInvariants(const list_t* lst);

// A new list holding tokens made from `rows`; release with FreeTokens.
list_t* MakeList(const std::vector<Row>& rows);
std::vector<Row> Rows(const list_t* lst);
void FreeTokens(list_t* lst);

using ListPassFunction = void (*)(list_t*);
// Stands for "the initial scanner alone" where a pass of LIST_PASSES goes.
inline constexpr ListPassFunction kScanOnly = nullptr;

// Trigraph replacement, the initial scanner, then the rows of LIST_PASSES up
// to and including the one that runs `last`: the list (release it with
// FreeTokens), or its rows.
list_t* ListUpTo(const std::string& text, ListPassFunction last);
std::vector<Row> LexUpTo(const std::string& text, ListPassFunction last);

// The bytes of the file at `path`.
std::string ReadFile(const std::string& path);
// The bytes of every golden source (tests/golden/NAME.orv).
std::vector<std::string> GoldenSources();

// The list LexSource makes of `text` after trigraph replacement; release it
// with FreeTokens.
list_t* Lexed(const std::string& text);

// What `write(out)` writes into a file in memory.
template <typename Write> std::string Captured(Write write) {
    char* block = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&block, &size);
    write(out);
    fclose(out);
    std::string written(block, size);
    free(block);
    return written;
}

// Runs `pass` on a list made from `rows`, checks the invariants after it,
// and returns the rows it leaves.
std::vector<Row> RunPass(void (*pass)(list_t*), const std::vector<Row>& rows);

} // namespace orvane::test
