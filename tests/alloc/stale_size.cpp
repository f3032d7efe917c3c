// Preloaded into a run of orvanec: fstat reports every regular file as
// ORVANE_STAT_SIZE bytes long, as a file that grew (or shrank) after its
// size was taken looks to a reader that goes by the size.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

extern "C" int fstat(int fd, struct stat* info) {
    static auto next = reinterpret_cast<int (*)(int, struct stat*)>(dlsym(RTLD_NEXT, "fstat"));
    int status = next(fd, info);
    const char* size = getenv("ORVANE_STAT_SIZE");
    if (status == 0 && size != nullptr && S_ISREG(info->st_mode)) {
        info->st_size = strtoll(size, nullptr, 10);
    }
    return status;
}
