#include "sysutil/heapprefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

bool kernelPopulates() {
    void* probe = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool known = ::madvise(probe, kPage, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
    ::munmap(probe, kPage);
    return known;
}

// How many of the pages of [from, from + size) are present.
size_t presentPages(uintptr_t from, size_t size, std::vector<unsigned char>& flags) {
    if (::mincore(reinterpret_cast<void*>(from), size, flags.data()) != 0) return 0;
    size_t present = 0;
    for (size_t i = 0; i < size / kPage; ++i) present += flags[i] & 1;
    return present;
}

}  // namespace

// The program break moved up by hand stands for the heap growing: the pages between the old
// and the new break become present without anyone touching them, and read as zeros. The break
// is left where it is (malloc copes with a break that moved under it).
TEST(HeapPrefault, PagesUpToTheProgramBreakBecomePresentAndStayZero) {
    if (!kernelPopulates()) GTEST_SKIP() << "the kernel does not know MADV_POPULATE_WRITE";
    const HeapPrefault prefault(1u << 20);
    const size_t grow = 16u << 20;
    const uintptr_t old = reinterpret_cast<uintptr_t>(::sbrk(0));
    ASSERT_NE(::sbrk(static_cast<intptr_t>(grow)), reinterpret_cast<void*>(-1));
    const uintptr_t from = (old + kPage - 1) & ~(kPage - 1);
    const size_t size = (old + grow - from) & ~(kPage - 1);
    std::vector<unsigned char> flags(size / kPage + 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t present = 0;
    while ((present = presentPages(from, size, flags)) < size / kPage && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(present, size / kPage);
    EXPECT_GE(prefault.populated(), size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(from);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
}
