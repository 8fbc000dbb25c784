// The load's passes over the rows in parts side by side.
#include "inparts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

// Every item is taken by exactly one part, parts are contiguous runs of ceil(count / parts)
// items in part order (the key sort merges runs of that length), and a part index is never
// out of range, for counts smaller than, equal to and larger than the parts.
TEST(InParts, EveryItemIsTakenOnceByContiguousPartsOfTheStatedLength) {
    const struct {
        size_t count;
        int parts;
    } cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {4097, 4}, {10000, 3}, {10, 1}, {10, 0}, {7, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.parts) + " parts");
        std::vector<int> takenBy(c.count, -1);
        std::vector<std::atomic<int>> takes(c.count);
        std::atomic<int> outOfRange{0};
        loaderparts::inParts(c.count, c.parts, [&](size_t begin, size_t end, int part) {
            if (part < 0 || part >= std::max(c.parts, 1)) ++outOfRange;
            for (size_t i = begin; i < end; ++i) {
                ++takes[i];
                takenBy[i] = part;
            }
        });
        EXPECT_EQ(outOfRange.load(), 0);
        const int parts = std::max(1, std::min(c.parts, static_cast<int>(std::max<size_t>(c.count, 1))));
        const size_t step = (c.count + static_cast<size_t>(parts) - 1) / static_cast<size_t>(parts);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(takes[i].load(), 1) << i;
            EXPECT_EQ(takenBy[i], static_cast<int>(i / step)) << i;
        }
    }
}

// A part that throws does not stop the others; its exception reaches the caller after all.
TEST(InParts, APartsExceptionIsThrownAfterEveryPartEnded) {
    std::atomic<size_t> done{0};
    EXPECT_THROW(loaderparts::inParts(40000, 4,
                                      [&](size_t begin, size_t end, int part) {
                                          if (part == 2) throw std::runtime_error("bad part");
                                          done += end - begin;
                                      }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 30000u);
}
