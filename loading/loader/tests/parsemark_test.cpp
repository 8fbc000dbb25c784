// Parse marks (order, store and restore through a real file) and the token patterns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loader/parsemark.h"
#include "testing/scratch.h"

TEST(ParsePatterns, TableOfTokens) {
    ParseNumberPattern number("[0-9][0-9][0-9]+");
    ParseRegexPattern digits("[0-9]+");
    ParsePattern end("END");
    struct Case {
        ParsePattern* pattern;
        const char* token;
        int expected;
    } cases[] = {
        {&number, "123", 1},  {&number, "0000", 1}, {&number, "12", 0},    {&number, "1a3", 0},
        {&number, "-123", 0}, {&number, "", 0},     {&digits, "123", 1},   {&digits, "123a", 0},
        {&digits, "a123", 0}, {&end, "END", 1},     {&end, "END ", 0},     {&end, "end", 0},
        {&end, "EN", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pattern->matches(RWEString(c.token)), c.expected)
            << static_cast<const RWCString&>(*c.pattern).data() << " / '" << c.token << "'";
    EXPECT_TRUE(digits.isValid());
    ParseRegexPattern broken("([0-9");
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.matches(RWEString("(0")), 0);
}

TEST(ParseMarks, OrderAndStoreThroughAFile) {
    EXPECT_EQ(ParseMark().isA(), 6);
    const ParseMark a(5u, -3), b(7u, -3), c(0u, 2), big(4000000000u, -3);
    EXPECT_EQ(a.compareTo(&b), -1);  // equal signed values: the unsigned ones decide
    EXPECT_EQ(b.compareTo(&a), 1);
    EXPECT_EQ(b.compareTo(&big), -1);  // unsigned comparison
    EXPECT_EQ(c.compareTo(&a), 1);     // signed first
    EXPECT_TRUE(a.isEqual(&a));
    EXPECT_EQ(a.binaryStoreSize(), 8u);
    EXPECT_EQ(a.hash(), static_cast<unsigned>(-3) + 5u);

    tvtest::ScratchDir dir;
    const std::string path = dir.file("marks.bin");
    {
        RWFile f(path.c_str());
        ASSERT_TRUE(f.isValid());
        f << static_cast<const RWCollectable*>(&big);
        f << static_cast<const RWCollectable*>(&c);
    }
    RWFile f(path.c_str());
    ASSERT_TRUE(f.SeekToBegin());
    ParseMark* first = nullptr;
    ParseMark* second = nullptr;
    f >> first;
    f >> second;
    std::unique_ptr<ParseMark> own1(first), own2(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->isEqual(&big));
    EXPECT_EQ(first->second(), 4000000000u);
    EXPECT_EQ(first->first(), -3);
    EXPECT_TRUE(second->isEqual(&c));
}
