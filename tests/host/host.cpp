// The part of the host that uses the front end, linked before liborvane.a.
#include <OrvaneCompiler.hpp>

int CountTokens(const char* text) {
    orvane::list_t* tokens = orvane::ListInit(nullptr);
    orvane::LexSource(text, tokens);
    int count = tokens->size;
    orvane::ListFree(tokens, orvane::ClearTokens);
    return count;
}
