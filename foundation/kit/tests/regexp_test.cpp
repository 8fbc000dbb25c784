#include "kit/regexp.h"

#include <gtest/gtest.h>

#include <string>

TEST(RWCRegexp, BasicDialectLeftmostLongest) {
    struct Case {
        const char* pattern;
        const char* text;
        size_t start;
        size_t pos;  // RW_NPOS: no match
        size_t len;
    } cases[] = {
        {"a+", "baaab", 0, 1, 3},
        {"b.*b", "abxbyb", 0, 1, 5},
        {"x?y", "zzy", 0, 2, 1},
        {"^ab", "abab", 0, 0, 2},
        {"^ab", "abab", 1, RW_NPOS, 0},  // "^" anchors at the start of the text only
        {"ab$", "abab", 0, 2, 2},
        {"a|b", "xa|by", 0, 1, 3},  // no alternation: "|" is literal
        {"(a)", "x(a)", 0, 1, 3},   // no grouping
        {"a{2}", "aa a{2}", 0, 3, 4},
        {"[/\\-]", "12-3", 0, 2, 1},  // escapes inside a set
        {"[^0-9]+", "12ab3", 0, 2, 2},
        {"[]x]", "a]", 0, 1, 1},
        {"\\.", "a.b", 0, 1, 1},
        {"\\^", "a^b", 0, 1, 1},
        {"a^b", "xa^b", 0, 1, 3},  // "^" inside is literal
        {"[\\^]", "a^b", 0, 1, 1},
        {"a", "abc", 3, RW_NPOS, 0},
        {"a", "abc", 10, RW_NPOS, 0},  // start beyond the end finds nothing
        {"%[123456789][0123456789]?", "x %12 y", 0, 2, 3},
        {"a.b", "a\nb", 0, 0, 3},  // newline is an ordinary byte
        {"[^x]+", "\n\ny", 0, 0, 3},
        {"^a", "ba", 1, RW_NPOS, 0},
        {"b$", "abab", 2, 3, 1},
    };
    for (const auto& c : cases) {
        RWCRegexp re(c.pattern);
        ASSERT_EQ(re.status(), RWCRegexp::OK) << c.pattern;
        size_t len = 0;
        EXPECT_EQ(re.index(RWCString(c.text), &len, c.start), c.pos)
            << c.pattern << " in " << c.text;
        if (c.pos != RW_NPOS) {
            EXPECT_EQ(len, c.len) << c.pattern << " in " << c.text;
        }
    }
}

TEST(RWCRegexp, IllFormedPatternsHaveBadStatusAndNeverMatch) {
    for (const char* p : {"[abc", "*a", "a\\", "[]"}) {
        RWCRegexp re(p);
        EXPECT_NE(re.status(), RWCRegexp::OK) << p;
        EXPECT_EQ(re.index(RWCString("abc")), RW_NPOS) << p;
    }
}

// Texts without a match, and matches after a long run that fails late.
TEST(RWCRegexp, LongTextsWithoutAMatch) {
    const std::string as(100000, 'a');
    EXPECT_EQ(RWCRegexp("a+b").index(RWCString(as)), RW_NPOS);
    EXPECT_EQ(RWCRegexp("a*a*a*a*a*a*a*a*[bc]").index(RWCString(as)), RW_NPOS);
    size_t len = 0;
    EXPECT_EQ(RWCRegexp("a+b").index(RWCString(as + "b"), &len, 5), 5u);
    EXPECT_EQ(len, as.size() - 5 + 1);
    EXPECT_EQ(RWCRegexp("a$").index(RWCString(as), &len, 99999), 99999u);
    EXPECT_EQ(RWCRegexp("").index(RWCString("xy"), &len, 1), 1u);
    EXPECT_EQ(len, 0u);
}

TEST(RWCRegexp, OverlongPatternsAreRefused) {
    const std::string limit(RWCRegexp::maxPatternLength, 'a');
    EXPECT_EQ(RWCRegexp(limit.c_str()).status(), RWCRegexp::OK);
    const std::string over = limit + "a";
    RWCRegexp re(over.c_str());
    EXPECT_EQ(re.status(), RWCRegexp::TOOLONG);
    EXPECT_EQ(re.index(RWCString(over)), RW_NPOS);
}

TEST(RWCRegexp, WholeMatchAndReassignment) {
    RWCRegexp re("[A-Z][0-9]*");
    EXPECT_TRUE(re.matchesWhole("A123"));
    EXPECT_FALSE(re.matchesWhole("A12x"));
    RWCRegexp copy = re;
    re = "x+";
    EXPECT_TRUE(re.matchesWhole("xxx"));
    EXPECT_TRUE(copy.matchesWhole("B7"));
}
