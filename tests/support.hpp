// Shared test helpers: token lists built from rows and read back as rows,
// the list invariants, and the lexer chain run up to a named pass.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"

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

enum class Pass { Scan, Prune, Words, Symbols, Floats, Exponents, Operators, Identify };

// Trigraph replacement, then the lexer chain up to and including `last`.
std::vector<Row> LexUpTo(const std::string& text, Pass last);

// Runs `pass` on a list made from `rows`, checks the invariants after it,
// and returns the rows it leaves.
std::vector<Row> RunPass(void (*pass)(list_t*), const std::vector<Row>& rows);

} // namespace orvane::test
