// The host program's main, kept in an archive of its own.
#include <cstdio>

int CountTokens(const char* text);

int main() {
    printf("host main: %d tokens\n", CountTokens("int x = 5;"));
    return 0;
}
