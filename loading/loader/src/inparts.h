// Read-only passes over a large table's rows, cut into contiguous parts run side by side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace loaderparts {

// Threads the table build and the load's passes over the rows use (CV_LOADER_BUILD_THREADS,
// else up to 4); defined with the loader's settings.
int threads();
// Threads of the parse's parts: the setting when it is given, else up to 8 (the parse's parts
// pay more of their time in page faults than the build, so more of them still gain).
int parseThreads();

// The least items (rows, or lines of a parse) worth cutting into parts: below a few
// thousand, starting threads costs more than the pass.
inline constexpr size_t kLeastItems = 4096;

// Parts for `count` items: one below kLeastItems.
inline int partsFor(size_t count) { return count < kLeastItems ? 1 : threads(); }

// The length of each part but the last when `count` items are cut into `parts` parts.
inline size_t partLength(size_t count, int parts) {
    const size_t n = static_cast<size_t>(std::max(1, parts));
    return (count + n - 1) / n;
}

// Runs work(begin, end, part) over [0, count) cut into `parts` contiguous parts, the first
// on the calling thread, the others on threads of their own (here too when no thread can be
// started), and returns when all are done. A part writes only what is its own (its items of
// an output, its slot); what the parts share they only read. The first exception of a part
// is thrown here after every part ended.
template <class Work>
void inParts(size_t count, int parts, Work work) {
    if (parts < 1) parts = 1;
    if (static_cast<size_t>(parts) > count) parts = count == 0 ? 1 : static_cast<int>(count);
    const size_t step = partLength(count, parts);
    std::vector<std::exception_ptr> failed(static_cast<size_t>(parts));
    auto run = [&](int part) {
        const size_t begin = std::min(count, step * static_cast<size_t>(part));
        const size_t end = std::min(count, begin + step);
        try {
            work(begin, end, part);
        } catch (...) {
            failed[static_cast<size_t>(part)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> others;
        others.reserve(static_cast<size_t>(parts - 1));
        for (int part = 1; part < parts; ++part) {
            try {
                others.emplace_back(run, part);
            } catch (const std::system_error&) {
                run(part);  // no thread to be had: the part runs here
            }
        }
        run(0);
    }
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace loaderparts
