#include "kitext/databuffer.h"

#include <gtest/gtest.h>

#include <string>

TEST(DataBuffer, NewBufferIsEmpty) {
    DataBuffer b(4096);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(b.toString().isNull());
}

TEST(DataBuffer, ChunksFillInOrder) {
    // (bytes appended, size afterwards) with chunks of 4 bytes; appends cross chunk ends.
    DataBuffer b(4);
    std::string expect;
    const std::string pieces[] = {"ab", "cdefgh", "", "ijklmnopq", std::string("\0r\0", 3)};
    for (const std::string& p : pieces) {
        b.append(p.data(), static_cast<unsigned>(p.size()));
        expect += p;
        EXPECT_EQ(b.size(), expect.size());
        EXPECT_EQ(b.toString().str(), expect);
    }
    EXPECT_FALSE(b.empty());
}

TEST(DataBuffer, FullLastChunkHasNoEmptyChunkBehind) {
    DataBuffer b(4);
    b.append("12345678", 8);
    EXPECT_EQ(b.size(), 8u);
    b.append("9", 1);  // must land in a third chunk, not overwrite
    EXPECT_EQ(b.toString(), "123456789");
}

TEST(DataBuffer, RepeatedBytesAndClear) {
    DataBuffer b(4);
    b.append('x', 0);
    b.append('x', -5);
    EXPECT_TRUE(b.empty());
    b.append('-', 6);
    EXPECT_EQ(b.toString(), "------");
    b.append("abcdefghij", 10);
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.size(), 0u);
    b.append("xyz12", 5);
    EXPECT_EQ(b.toString(), "xyz12");
}

TEST(DataBuffer, ZeroItemSizeStillWorks) {
    DataBuffer b(0);
    b.append("abc", 3);
    EXPECT_EQ(b.toString(), "abc");
}

// Past its bound a buffer keeps nothing more but counts all; a clear lifts the bound.
TEST(DataBuffer, ABoundKeepsTheBeginningAndCountsTheRest) {
    DataBuffer b(4);
    b.append("ab", 2);
    b.keepAtMost(5);
    b.append("cdef", 4);
    b.append('x', 10);
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(b.appended(), 16u);
    EXPECT_EQ(std::string(b.toString().data(), b.size()), "abcde");
    b.clear();
    b.append("0123456789", 10);
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(b.appended(), 10u);
}
