#include "hubclient/requestbatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The rows of a list of the given lengths cut into batches: the rows of each batch.
std::vector<size_t> cut(RequestBatch batch, const std::vector<size_t>& lengths) {
    std::vector<size_t> batches;
    for (size_t length : lengths) {
        if (!batch.takes(length)) {
            batches.push_back(batch.rows());
            batch.clear();
        }
        batch.add(length);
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
        {"bytes", 10, 100, {40, 40, 40, 40, 40}, {2, 2, 1}},
        {"up to the byte bound exactly", 10, 100, {50, 50, 1}, {2, 1}},
        {"one long row alone", 10, 100, {5, 500, 5}, {1, 1, 1}},
        {"a long row first", 10, 100, {500, 5, 5}, {1, 2}},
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
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(batch.takes(200)) << i;
        batch.add(200);
    }
    EXPECT_FALSE(batch.takes(1));
    EXPECT_EQ(batch.rows(), 10000u);
    EXPECT_EQ(batch.bytes(), 2000000u);
    batch.clear();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.bytes(), 0u);
    // Long rows: 8 MiB a batch.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(batch.takes(1u << 20)) << i;
        batch.add(1u << 20);
    }
    EXPECT_FALSE(batch.takes(1));
    EXPECT_EQ(batch.rows(), 8u);
}

}  // namespace
