// Preloaded into a run of orvanec: fails the allocation numbered
// ORVANE_FAIL_AT (1 for the first malloc, calloc or realloc of the process)
// and passes every other one to the allocator underneath. With
// ORVANE_FAIL_AT=0 nothing fails and the count is written to standard error
// when the process ends, as "allocations: N".
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

unsigned long count = 0;
unsigned long fail_at = 0;
bool armed = false;

// The variable is read once, at the first allocation after the shim is
// loaded, without allocating (getenv does not).
bool FailsNow() {
    if (!armed) {
        armed = true;
        const char* value = getenv("ORVANE_FAIL_AT");
        fail_at = value != nullptr ? strtoul(value, nullptr, 10) : 0;
    }
    if (++count != fail_at) {
        return false;
    }
    errno = ENOMEM; // as a failing allocator does
    return true;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct ReportCount {
    ~ReportCount() {
        if (fail_at == 0) {
            char line[64];
            int len = snprintf(line, sizeof line, "allocations: %lu\n", count);
            (void)!write(STDERR_FILENO, line, static_cast<size_t>(len));
        }
    }
} report_count;

} // namespace

extern "C" void* malloc(size_t size) {
    static auto next = Next<void* (*)(size_t)>("malloc");
    return FailsNow() ? nullptr : next(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    static auto next = Next<void* (*)(size_t, size_t)>("calloc");
    return FailsNow() ? nullptr : next(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    static auto next = Next<void* (*)(void*, size_t)>("realloc");
    return FailsNow() ? nullptr : next(block, size);
}
