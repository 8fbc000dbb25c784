// Preloaded into the dataserver by the memory tests (LD_PRELOAD), in place of two calls of
// the allocator:
//   ALLOCSHIM_TRIM=off        malloc_trim does nothing (the program without its trim);
//   ALLOCSHIM_TRIM=gate:DIR   each malloc_trim creates DIR/trimming, then waits (at most two
//                             minutes) until DIR/open exists, then trims;
//   ALLOCSHIM_ARENA_MAX=ignore  mallopt(M_ARENA_MAX, n) is dropped (the allocator's own
//                             number of arenas).
// Anything else leaves the call to the allocator.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void gate(const std::string& dir) {
    const int fd = ::open((dir + "/trimming").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    const timespec pause{0, 10 * 1000 * 1000};
    for (int i = 0; i < 12000 && !exists(dir + "/open"); ++i) ::nanosleep(&pause, nullptr);
}

}  // namespace

extern "C" int malloc_trim(size_t pad) {
    const char* how = std::getenv("ALLOCSHIM_TRIM");
    if (how && std::strcmp(how, "off") == 0) return 0;
    if (how && std::strncmp(how, "gate:", 5) == 0) gate(how + 5);
    static const auto trim = next<int (*)(size_t)>("malloc_trim");
    return trim ? trim(pad) : 0;
}

extern "C" int mallopt(int param, int value) {
    const char* arenas = std::getenv("ALLOCSHIM_ARENA_MAX");
    if (param == M_ARENA_MAX && arenas && std::strcmp(arenas, "ignore") == 0) return 1;
    static const auto set = next<int (*)(int, int)>("mallopt");
    return set ? set(param, value) : 0;
}
