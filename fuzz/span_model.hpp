// Where each token of the chain stands, by a model that follows every piece
// through the passes: the pieces that the cutting passes leave (each its own
// bytes, from the list functions, whose offsets the position tests check),
// then the merging rules, each written out over the whole sequence as the
// passes describe them. A merged token spans from its first piece's first
// byte to its last piece's last.
#pragma once

#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"

namespace reference {

struct SpannedToken {
    std::string text;
    size_t start;
    size_t end;
};

// The tokens of the zero-terminated, replaced text, with their spans.
std::vector<SpannedToken> SpannedTokens(const char* replaced);

} // namespace reference
