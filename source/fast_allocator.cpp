// Linked into the orvanec program only, together with mimalloc, which then
// serves every malloc and free of the process. The library never has this.
#include <mimalloc.h>

#include <cstdlib>

// A run makes millions of small blocks and touches every page it is given:
// with 2 MiB pages it takes 512 times fewer page faults. Where the kernel
// has no large pages to give, mimalloc falls back to ordinary ones. A user's
// own MIMALLOC_LARGE_OS_PAGES setting is left to decide.
[[gnu::constructor]] static void UseLargePages() {
    if (getenv("MIMALLOC_LARGE_OS_PAGES") == nullptr) {
        mi_option_enable(mi_option_large_os_pages);
    }
}
