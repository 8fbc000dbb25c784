#include "hubclient/requestbatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The rows of a list of the given lengths cut into batches: the rows of each batch.
std::vector<size_t> cut(RequestBatch batch, const std::vector<size_t>& lengths) {
    std::vector<size_t> batches;
    for (size_t length : lengths) {
        batch.add(length);
        if (batch.full()) {
            batches.push_back(batch.rows());
            batch.clear();
        }
    }
    if (!batch.empty()) batches.push_back(batch.rows());
    return batches;
}

TEST(RequestBatch, RowsAreCutAtTheRowOrTheByteBoundWhicheverComesFirst) {
    const struct {
        const char* name;
        size_t rows, bytes;
        std::vector<size_t> lengths;
        std::vector<size_t> batches;
    } cases[] = {
        {"none", 3, 100, {}, {}},
        {"rows", 3, 100, {1, 1, 1, 1, 1, 1, 1}, {3, 3, 1}},
        {"bytes", 10, 100, {40, 40, 40, 40, 40}, {3, 2}},
        {"one long row alone", 10, 100, {5, 500, 5}, {2, 1}},
        {"bounds below 1 count as 1", 0, 0, {1, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut(RequestBatch(c.rows, c.bytes), c.lengths), c.batches);
    }
}

TEST(RequestBatch, TheDefaultBatchTakesTenThousandShortRows) {
    RequestBatch batch;
    EXPECT_TRUE(batch.empty());
    for (int i = 0; i < 9999; ++i) batch.add(200);
    EXPECT_FALSE(batch.full());
    batch.add(200);
    EXPECT_TRUE(batch.full());
    EXPECT_EQ(batch.rows(), 10000u);
    EXPECT_EQ(batch.bytes(), 2000000u);
    batch.clear();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.bytes(), 0u);
    // Long rows: about 8 MiB a batch.
    for (int i = 0; i < 8; ++i) batch.add(1u << 20);
    EXPECT_TRUE(batch.full());
    EXPECT_EQ(batch.rows(), 8u);
}

}  // namespace
