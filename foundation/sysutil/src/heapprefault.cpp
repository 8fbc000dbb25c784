#include "sysutil/heapprefault.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

// malloc's own top pad.
constexpr int kDefaultTopPad = 128 * 1024;

uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

uintptr_t programBreak() {
    return reinterpret_cast<uintptr_t>(::sbrk(0));
}

}  // namespace

HeapPrefault::HeapPrefault(size_t ahead) {
    ::mallopt(M_TOP_PAD, static_cast<int>(ahead));
    // The break of now: the pages below it are the heap's already.
    const uintptr_t start = programBreak();
    _thread = std::jthread([this, start](std::stop_token stop) { watch(stop, start); });
}

HeapPrefault::~HeapPrefault() {
    _thread.request_stop();
    if (_thread.joinable()) _thread.join();
    ::mallopt(M_TOP_PAD, kDefaultTopPad);
}

void HeapPrefault::watch(std::stop_token stop, uintptr_t start) {
    const uintptr_t page = pageSize();
    // Everything below `done` was made present (or was there when the watch began).
    uintptr_t done = start;
    while (!stop.stop_requested()) {
        const uintptr_t top = programBreak();
        if (top > done) {
            const uintptr_t from = done & ~(page - 1);
            const uintptr_t to = (top + page - 1) & ~(page - 1);
            if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0)
                _populated += to - from;
            else if (errno == EINVAL)
                return;  // a kernel without the request
            // Otherwise the heap shrank meanwhile: what is left of it is present.
            done = top;
        } else if (top < done) {
            done = top;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}
