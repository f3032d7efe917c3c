// The passes one by one and their helpers, for the front end itself, its
// tests, fuzzers and benchmarks: not part of the embedder's API, not
// installed, and free to change.
#pragma once

#include "OrvaneCompiler.hpp"

#include <array>
#include <cstdint>

namespace orvane {

// The passes, in the order LexSource runs them. Each takes the list as the
// one before it left it; LIST_PASSES below states what each takes and leaves.
void InitialScanner(const char* data, list_t* tkn_lst);
void PruneWhitespaceNodes(list_t* lst);
void RefineRawNodes(list_t* tkn_lst);
void RefineSymbols(list_t* tkn_lst);
void MunchFloats(list_t* lst);
void MunchScientificNotation(list_t* lst);
void MunchTokens(list_t* lst);
void IdentifyTokens(list_t* lst);

struct Stage_s;
struct Piece_s;

// Where a stage takes its pieces from: the stage before it, and that
// stage's step, which hands out its next piece (false at the end).
typedef struct StageInput {
    bool (*pull)(Stage_s* stage, Piece_s* out);
    Stage_s* stage;
} StageInput;

// How a cutting pass parts a TOK_RAW piece, byte by byte: a byte it keeps
// joins its neighbours, one it drops parts them and goes, one that stands
// alone is a piece of its own.
enum CutClass : uint8_t { CUT_KEEP, CUT_DROP, CUT_ALONE };
typedef std::array<CutClass, 256> CutTable;

// One pass of the chain after the initial scanner, which makes the list.
// The list function runs the pass's stage from the list back into it.
typedef struct ListPass {
    void (*run)(list_t* lst);
    // The pass as a stage: its next piece, taking its input's from `input`.
    bool (*pull)(Stage_s* stage, Piece_s* out, StageInput input);
    const char* name;     // the pass's function name
    const char* contract; // what it takes, what it leaves, which kinds it sets
    // A cutting pass: the table its stage cuts by, so that a stream runs
    // neighbouring cutting passes as one stage; null for the others.
    const CutTable* cut = nullptr;
} ListPass;

enum { LIST_PASS_COUNT = 7 };
// The chain after the initial scanner, in order: the one sequence that
// LexSource, the tests, the fuzzers and the benchmarks run.
extern const ListPass LIST_PASSES[LIST_PASS_COUNT];

// True when `s` holds only the six white-space bytes (or nothing); false
// for null.
bool IsWhitespace(const char* s);
// Cuts the token of `node` at `index` (1 to size - 1): the first part stays,
// the rest follows in a new TOK_RAW node. Any other index, or a null list
// or node, leaves the list as it is. Kept for embedders and tests: the
// chain cuts every word in one walk instead.
void ListSplitToken(list_t* lst, node_t* node, size_t index);
// Identifiers would be rewritten by type aliases; none are defined, so it
// leaves the list as it is. No pass calls it.
void ApplyTypeAliases(list_t* lst);
// A non-empty text of decimal digits only.
bool IsNumeric(const char* s);
// The start of a number: a digit, or "." and a digit, within `len` bytes.
bool IsComplexNumeric(const char* s, size_t len);

} // namespace orvane
