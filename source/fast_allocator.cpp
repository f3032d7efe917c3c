// Linked into the orvanec program only, together with mimalloc, which then
// serves every malloc and free of the process. The library never has this.
#include <mimalloc.h>

// A run makes millions of small blocks and touches every page it is given:
// with 2 MiB pages it takes 512 times fewer page faults. Where the kernel
// has no large pages to give, mimalloc falls back to ordinary ones.
[[gnu::constructor]] static void UseLargePages() {
    mi_option_enable(mi_option_large_os_pages);
}
