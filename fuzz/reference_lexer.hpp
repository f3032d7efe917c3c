// A second lexer, written as the literal step-by-step algorithms of each
// pass (slow where the shipped passes are linear: a copy of the rest of a
// word at every cut, a rebuilt text at every merge). The differential fuzz
// target checks that both leave the very same list after every pass.
#pragma once

#include "OrvaneCompiler.hpp"
#include "passes.hpp"

namespace reference {

void ResolveTrigraphs(char* data);
void InitialScanner(const char* data, orvane::list_t* lst);
void PruneWhitespaceNodes(orvane::list_t* lst);
void RefineRawNodes(orvane::list_t* lst);
void RefineSymbols(orvane::list_t* lst);
void MunchFloats(orvane::list_t* lst);
void MunchScientificNotation(orvane::list_t* lst);
void MunchTokens(orvane::list_t* lst);
void IdentifyTokens(orvane::list_t* lst);

} // namespace reference
