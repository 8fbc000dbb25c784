#include "kit/cstring.h"
#include "kit/ignorecase.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kit/exceptions.h"

TEST(RWCString, CompareIsUnsignedBytewiseWithShorterFirst) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
        RWCString::caseCompare cmp;
    } cases[] = {
        {"abc", "abd", -1, RWCString::exact},
        {"ab", "abc", -1, RWCString::exact},
        {"abc", "ab", 1, RWCString::exact},
        {"\xe9", "z", 1, RWCString::exact},  // bytes above 127 sort after ASCII
        {"ABC", "abc", -1, RWCString::exact},
        {"ABC", "abc", 0, RWCString::ignoreCase},
        {"\xc9", "\xe9", -1, RWCString::ignoreCase},  // no folding beyond ASCII
        {"", "", 0, RWCString::exact},
    };
    for (const auto& c : cases) {
        int r = RWCString(c.a).compareTo(c.b, c.cmp);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        if (c.cmp != RWCString::ignoreCase) continue;
        r = rwCompareIgnoreCase(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// The free forms compare whole views: bytes after an embedded NUL count.
TEST(RWCString, EqualAndEndsWithIgnoringCase) {
    using namespace std::string_literals;
    EXPECT_TRUE(rwEqualIgnoreCase("UserType", "usertype"));
    EXPECT_FALSE(rwEqualIgnoreCase("admin", "admins"));
    EXPECT_FALSE(rwEqualIgnoreCase("a\0b"s, "a\0c"s));
    EXPECT_TRUE(rwEndsWithIgnoreCase("Q1.QueryLockInCache", ".QUERYLOCKINCACHE"));
    EXPECT_FALSE(rwEndsWithIgnoreCase("LockInCache", ".QUERYLOCKINCACHE"));
    EXPECT_TRUE(rwEndsWithIgnoreCase("x", ""));
}

TEST(RWCString, HashIsFnv1aAndIgnoreCaseFoldsAscii) {
    EXPECT_EQ(RWCString("").hash(), 2166136261u);
    EXPECT_EQ(RWCString("a").hash(), 0xe40c292cu);
    EXPECT_EQ(RWCString("foobar").hash(), 0xbf9cf968u);
    EXPECT_EQ(RWCString("FooBar").hash(RWCString::ignoreCase), RWCString("foobar").hash());
    EXPECT_NE(RWCString("FooBar").hash(), RWCString("foobar").hash());
}

TEST(RWCString, EmbeddedNulBytesCount) {
    RWCString s("a\0b", 3);
    EXPECT_EQ(s.length(), 3u);
    EXPECT_NE(s, RWCString("a"));
    EXPECT_EQ(s.index(RWCString("b")), 2u);
}

TEST(RWCString, BoundsErrorsOnPositionalAccess) {
    RWCString s("abc");
    EXPECT_EQ(s[2], 'c');
    EXPECT_THROW(s[3], RWBoundsErr);
    EXPECT_THROW(s[-1], RWBoundsErr);
    EXPECT_THROW(s(2, 2), RWBoundsErr);
    EXPECT_NO_THROW(s(3, 0));
}

TEST(RWCString, SubStringAssignmentReplacesThePart) {
    RWCString s("hello world");
    s(0, 5) = "HELLO there,";
    EXPECT_EQ(s, "HELLO there, world");
    RWCString t("  x  ");
    EXPECT_EQ(RWCString(t.strip(RWCString::both)), "x");
    EXPECT_EQ(RWCString(t.strip(RWCString::leading)), "x  ");
    EXPECT_EQ(RWCString(t.strip()), "  x");
}

TEST(RWCString, SearchesAndCaseChanges) {
    RWCString s("Hello World");
    EXPECT_EQ(s.index("world", 0, RWCString::ignoreCase), 6u);
    EXPECT_EQ(s.index("world"), RW_NPOS);
    EXPECT_EQ(s.index("o", 5), 7u);
    EXPECT_EQ(s.index("o", 50), RW_NPOS);
    EXPECT_TRUE(s.contains("WORLD", RWCString::ignoreCase));
    EXPECT_EQ(s.first('o'), 4u);
    EXPECT_EQ(s.last('o'), 7u);
    EXPECT_EQ(toUpper(s), "HELLO WORLD");
    RWCString u("\xe9t\xe9");
    EXPECT_EQ(u.toUpper(), "\xe9T\xe9");
}

TEST(RWCString, ReadLineKeepsEmptyLinesAndLastLineWithoutNewline) {
    std::istringstream in("  one\n\ntwo");
    RWCString line;
    line.readLine(in, false);
    EXPECT_EQ(line, "  one");
    line.readLine(in, false);
    EXPECT_EQ(line, "");
    line.readLine(in, false);
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(line.readLine(in, false));

    std::istringstream in2("\n\n  three\n");
    line.readLine(in2, true);
    EXPECT_EQ(line, "three");
}

TEST(RWCTokenizer, SkipsSeparatorRunsAndEndsEmpty) {
    RWCTokenizer next(RWCString(" one  two\tthree\n"));
    EXPECT_EQ(next(), "one");
    EXPECT_EQ(next(), "two");
    EXPECT_EQ(next(), "three");
    EXPECT_TRUE(next().isNull());

    RWCTokenizer t(RWCString("a,b;c"));
    EXPECT_EQ(t(","), "a");
    EXPECT_EQ(t(""), ",b;c");  // empty separator set: the whole rest
    EXPECT_TRUE(t(",").isNull());
}
