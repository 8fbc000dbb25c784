#include "kit/regexp.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <iterator>
#include <random>
#include <string>

namespace {

// glibc's own search over the ERE from `start` (leftmost, longest): false when the
// pattern does not compile.
bool plainSearch(const std::string& pattern, const std::string& text, size_t start, size_t& pos, size_t& len) {
    regex_t plain;
    if (regcomp(&plain, pattern.c_str(), REG_EXTENDED) != 0) return false;
    pos = RW_NPOS;
    len = 0;
    regmatch_t m[1];
    m[0].rm_so = static_cast<regoff_t>(start);
    m[0].rm_eo = static_cast<regoff_t>(text.size());
    if (start <= text.size() && regexec(&plain, text.c_str(), 1, m, REG_STARTEND | (start ? REG_NOTBOL : 0)) == 0) {
        pos = static_cast<size_t>(m[0].rm_so);
        len = static_cast<size_t>(m[0].rm_eo - m[0].rm_so);
    }
    regfree(&plain);
    return true;
}

}  // namespace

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
    EXPECT_EQ(RWCRegexp("a+b").index(RWCString(as + "cab"), &len), as.size() + 1);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(RWCRegexp("a$").index(RWCString(as), &len, 99999), 99999u);
    EXPECT_EQ(RWCRegexp("").index(RWCString("xy"), &len, 1), 1u);
    EXPECT_EQ(len, 0u);
}

// The same answers as glibc's own search over the same ERE, for many small patterns and
// texts (atoms whose ERE spelling is the dialect's own).
TEST(RWCRegexp, AgreesWithAPlainSearch) {
    const char* atoms[] = {"a", "b", "c", ".", "[ab]", "[^a]"};
    const char* repeats[] = {"", "", "*", "+", "?"};
    std::mt19937 random(20041);
    for (int round = 0; round < 3000; ++round) {
        std::string pattern = random() % 4 == 0 ? "^" : "";
        const int n = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < n; ++k)
            pattern += std::string(atoms[random() % 6]) + repeats[random() % 5];
        if (random() % 4 == 0) pattern += "$";
        std::string text;
        const size_t length = random() % 12;
        for (size_t k = 0; k < length; ++k) text += "abc\n"[random() % 4];
        const size_t start = random() % (length + 2);

        size_t wantPos = RW_NPOS, wantLen = 0;
        ASSERT_TRUE(plainSearch(pattern, text, start, wantPos, wantLen)) << pattern;

        size_t len = 0;
        EXPECT_EQ(RWCRegexp(pattern.c_str()).index(RWCString(text), &len, start), wantPos)
            << pattern << " in " << text << " from " << start;
        if (wantPos != RW_NPOS) {
            EXPECT_EQ(len, wantLen) << pattern << " in " << text << " from " << start;
        }
    }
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

// ---- the extended dialect

TEST(RWTRegex, ExtendedDialect) {
    const struct {
        const char* pattern;
        const char* text;
        size_t start;
        size_t at;  // RW_NPOS: no match
        size_t len;
    } cases[] = {
        {"x\\|y", "x|y", 0, 0, 3},
        {"x|y", "y", 0, 0, 1},
        {"x|y", "aay", 0, 2, 1},
        {"(ab)+c", "zababcx", 0, 1, 5},
        {"a{2,3}", "caaaa", 0, 1, 3},
        {"[0-9]{4}/[0-9]{2}", "at 2005/11/30", 0, 3, 7},
        {"^b|c", "abc", 0, 2, 1},
        {"^a", "aa", 1, RW_NPOS, 0},
        {"a$|b", "ab a", 0, 1, 1},
        {"(a|ab)(c|bcd)", "abcd", 0, 0, 4},
        {"[[:digit:]]+", "x42y", 0, 1, 2},
        {"[]a]+", "b]a]", 0, 1, 3},
    };
    for (const auto& c : cases) {
        const RWTRegex<char> re(c.pattern);
        ASSERT_EQ(re.status(), RWTRegex<char>::OK) << c.pattern;
        size_t len = 0;
        EXPECT_EQ(re.index(RWCString(c.text), &len, c.start), c.at) << c.pattern << " in " << c.text;
        if (c.at != RW_NPOS) {
            EXPECT_EQ(len, c.len) << c.pattern << " in " << c.text;
        }
    }
    const RWTRegex<char> pair("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8}\\|[0-9]{4}");
    EXPECT_EQ(pair.matchAt(RWCString("x 2005/11/30 09:00:00|2005/11/30"), 2), 24u);
    EXPECT_EQ(pair.matchAt(RWCString("x 2005/11/30 09:00:00|2005/11/30"), 1), RW_NPOS);
    EXPECT_TRUE(RWTRegex<char>("a(b|c)*").matchesWhole(RWCString("abcb")));
    EXPECT_FALSE(RWTRegex<char>("a(b|c)*").matchesWhole(RWCString("abcbd")));
}

TEST(RWTRegex, RefusedPatterns) {
    for (const char* p : {"(a)\\1", "(a", "a{2", "[a", "*a", "a[[:digit:]", "a**", "(ca|a*******|b)", "a+*"}) {
        const RWTRegex<char> re(p);
        EXPECT_EQ(re.status(), RWTRegex<char>::ILLEGAL) << p;
        EXPECT_EQ(re.index(RWCString("aa(a")), RW_NPOS) << p;
    }
    EXPECT_EQ(RWTRegex<char>("[\\1]").status(), RWTRegex<char>::OK);  // a set, not a reference
    const std::string limit(RWTRegex<char>::maxPatternLength, 'a');
    EXPECT_EQ(RWTRegex<char>(limit.c_str()).status(), RWTRegex<char>::OK);
    EXPECT_EQ(RWTRegex<char>((limit + "a").c_str()).status(), RWTRegex<char>::TOOLONG);
}

// Long texts that fail late stay linear; "(a*)*b" against a run of "a" answers no match.
TEST(RWTRegex, LongTextsWithoutAMatch) {
    EXPECT_EQ(RWTRegex<char>("(a*)*b").index(RWCString(std::string(40, 'a'))), RW_NPOS);
    const std::string as(100000, 'a');
    EXPECT_EQ(RWTRegex<char>("a+b|a+c").index(RWCString(as)), RW_NPOS);
    size_t len = 0;
    EXPECT_EQ(RWTRegex<char>("(a|b)+c").index(RWCString(as + "bc"), &len, 7), 7u);
    EXPECT_EQ(len, as.size() - 7 + 2);
}

// The same answers as glibc's own search over the same pattern, for many small patterns
// with alternation, groups and intervals.
TEST(RWTRegex, AgreesWithAPlainSearch) {
    const std::string atoms[] = {"a",      "b", "c",   ".",    "[ab]", "[^a]", "(a|b)",
                                 "(ab|c)", "^", "$",   "\\b", "\\<", "\\>", "\\B", "(a*|b)"};
    const char* repeats[] = {"", "", "*", "+", "?", "{1,2}", "{2}"};
    std::mt19937 random(20261);
    for (int round = 0; round < 6000; ++round) {
        std::string pattern;
        const int n = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < n; ++k) {
            const std::string atom = atoms[random() % std::size(atoms)];
            pattern += atom;
            if (atom != "^" && atom != "$" && atom[0] != '\\') pattern += repeats[random() % 7];
            if (random() % 6 == 0) pattern += "|";
        }
        if (pattern.back() == '|') pattern += "c";
        std::string text;
        const size_t length = random() % 12;
        for (size_t k = 0; k < length; ++k) text += "abc\n"[random() % 4];
        const size_t start = random() % (length + 2);

        size_t wantPos = RW_NPOS, wantLen = 0;
        if (!plainSearch(pattern, text, start, wantPos, wantLen)) {
            EXPECT_NE(RWTRegex<char>(pattern.c_str()).status(), RWTRegex<char>::OK) << pattern;
            continue;
        }

        size_t len = 0;
        EXPECT_EQ(RWTRegex<char>(pattern.c_str()).index(RWCString(text), &len, start), wantPos)
            << pattern << " in " << text << " from " << start;
        if (wantPos != RW_NPOS) {
            EXPECT_EQ(len, wantLen) << pattern << " in " << text << " from " << start;
        }
    }
}

// Repeats of repeats that the compiler would copy without bound are refused before they
// are compiled.
TEST(RWTRegex, RepeatsTheCompilerWouldCopyWithoutBoundAreRefused) {
    for (const char* p : {"(((((b+)+)+)+)+)+(((((((((((((((c+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+", "(a{200}){200}", "((a{50}){50}){50}"})
        EXPECT_EQ(RWTRegex<char>(p).status(), RWTRegex<char>::TOOLONG) << p;
    for (const char* p : {"b+", "a{2,3}(b|c){5}", "x*y?z+"}) EXPECT_EQ(RWTRegex<char>(p).status(), RWTRegex<char>::OK) << p;
}

// Copies that may match nothing cost glibc's compiler in the square of their number (a
// gigabyte and more for these): refused. Long runs of required copies and long
// alternations stay.
TEST(RWTRegex, LongRunsOfOptionalCopiesAreRefused) {
    for (const char* p : {"]{,8888}", "a{,8000}", "[^a]{0,8000}", "(a?){4000}", "(a|b?){2000}", "(a*){2000}", "x(.{,3000})"})
        EXPECT_EQ(RWTRegex<char>(p).status(), RWTRegex<char>::TOOLONG) << p;
    std::string names = "a0";
    for (int i = 1; i < 700; ++i) names += "|a" + std::to_string(i);
    for (const std::string& p : {std::string("a{,1000}"), std::string("[^a]{4000}"), std::string("(ab?){500}"), names})
        EXPECT_EQ(RWTRegex<char>(p.c_str()).status(), RWTRegex<char>::OK) << p.substr(0, 40);
    size_t len = 0;
    EXPECT_EQ(RWTRegex<char>(names.c_str()).index(RWCString("x a699 y"), &len), 2u);
    EXPECT_EQ(len, 4u);
}

// A word edge is judged by the characters on both sides, also where a search starts late
// and in the reversed pass that finds where a match begins.
TEST(RWTRegex, WordEdgesSeeTheCharacterBeforeTheStart) {
    const RWCString text("c\n\xb8" "e\\)\r\r\\b");
    const RWTRegex<char> re("\\b$|^cb");
    size_t len = 1;
    const size_t at = re.index(text, &len);
    ASSERT_EQ(at, text.length());
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(re.matchAt(text, at), 0u);
    EXPECT_EQ(RWTRegex<char>("\\<ab").index(RWCString("xab ab")), 4u);
    EXPECT_EQ(RWTRegex<char>("ab\\>").index(RWCString("abx ab")), 4u);
    EXPECT_EQ(RWTRegex<char>("\\Bb").index(RWCString("b ab"), nullptr, 1), 3u);
    EXPECT_EQ(RWTRegex<char>("\\bb").index(RWCString("ab b"), nullptr, 1), 3u);
}
