// HeapPrefault: the pages of the heap's top made present ahead of the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// While it lives, the heap grows by `ahead` bytes past each request (malloc's top pad) and a
// thread of its own has the kernel make the pages between the used part and the program
// break present (MADV_POPULATE_WRITE), so that a program making millions of objects does
// not stop at a page fault for each fresh page. Nothing of the memory is written. Where the
// kernel does not know the request, or malloc does not take its memory from the program
// break, the thread does nothing.
class HeapPrefault {
  public:
    explicit HeapPrefault(size_t ahead);
    ~HeapPrefault();
    HeapPrefault(const HeapPrefault&) = delete;
    HeapPrefault& operator=(const HeapPrefault&) = delete;

    // Bytes made present so far.
    size_t populated() const { return _populated.load(); }

  private:
    void watch(std::stop_token stop, uintptr_t start);

    std::atomic<size_t> _populated{0};
    std::jthread _thread;
};
