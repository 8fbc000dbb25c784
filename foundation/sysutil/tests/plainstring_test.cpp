#include "sysutil/plainstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "sysutil/xdrutil.h"
#include "testing/capture.h"

namespace {

TEST(PlainString, ZeroFilledStringHasItsLengthButPrintsEmpty) {
    String s(3);
    EXPECT_EQ(s.length(), 3);
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "");
    // Appending goes by the C text, so the zero bytes vanish.
    s.append("ab");
    EXPECT_EQ(s.length(), 2);
    EXPECT_TRUE(s == "ab");
}

TEST(PlainString, NegativeSizeGivesTheEmptyText) {
    String s(-1);
    EXPECT_EQ(s.length(), 0);
    EXPECT_TRUE(s == "");
}

TEST(PlainString, AppendingToItselfChangesNothing) {
    String s("abc");
    s.append(s);
    EXPECT_TRUE(s == "abc");
    // The free operator makes a copy, so a + a works.
    EXPECT_TRUE(s + s == "abcabc");
}

TEST(PlainString, AppendsNumbersCharactersAndTexts) {
    String s("x");
    s += 42;
    s += 2.5;
    s += 'c';
    s += '\0';
    s.append(static_cast<const char*>(nullptr));
    s.append("");
    EXPECT_TRUE(s == "x42  2.50c") << s.data();
    EXPECT_EQ(s.length(), 10);
}

TEST(PlainString, TabPadsToAMultiple) {
    struct Case {
        const char* text;
        int n;
        int blanks;
    };
    for (const Case& c : std::vector<Case>{{"abcd", 4, 4},
                                           {"abcde", 4, 3},
                                           {"", 8, 8},
                                           {"ab", 1, 1},
                                           {"ab", -4, 2},
                                           {"abc", 0, 1},
                                           {"abc", INT_MIN, 1}}) {
        String s(c.text);
        s.tab(c.n);
        EXPECT_EQ(s.length() - static_cast<int>(std::string(c.text).size()), c.blanks)
            << c.text << " tab " << c.n;
    }
}

TEST(PlainString, CountsWordsAndCharacters) {
    EXPECT_EQ(String("  a\tb\n c ").numberofwords(), 3);
    EXPECT_EQ(String("").numberofwords(), 0);
    EXPECT_EQ(String("a,b,,c").numberof(','), 3);
}

TEST(PlainString, TokensEndInEmptyTokensForEver) {
    String s("a,,b");
    EXPECT_STREQ(s.strtok(','), "a");
    EXPECT_STREQ(s.strtok(','), "");
    EXPECT_STREQ(s.strtok(','), "b");
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(s.strtok(','), "");
    // The text now reads only up to the first replaced separator; the length stays.
    EXPECT_STREQ(s.data(), "a");
    EXPECT_EQ(s.length(), 4);
    s = "x,y";
    EXPECT_STREQ(s.strtok(','), "x");
}

TEST(PlainString, CursorWalksAndRewinds) {
    String s("ab");
    EXPECT_EQ(s(), 'a');
    EXPECT_EQ(s(), 'b');
    EXPECT_EQ(s(), '\0');
    EXPECT_EQ(s(), 'a');
}

TEST(PlainString, ComparisonsFollowStrcmp) {
    String a("abc");
    EXPECT_EQ(a == "abc", 1);
    EXPECT_EQ(a == String("abd"), 0);
    EXPECT_EQ(a != "abc", 0);
    EXPECT_LT(a != "abd", 0);
    a.toUpper();
    EXPECT_TRUE(a == "ABC");
    a.toLower();
    EXPECT_TRUE(a == "abc");
}

TEST(PlainString, AtoiAcceptsDigitsOnly) {
    struct Case {
        const char* text;
        int value;
        int ok;
    };
    for (const Case& c : std::vector<Case>{
             {"0042", 42, 1}, {"12a", 0, 0}, {"-5", 0, 0}, {"", 0, 1}, {" 1", 0, 0}}) {
        int ok = -1;
        EXPECT_EQ(atoi(String(c.text), ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(PlainString, OutOfRangeIndexesReportAndDoNotFault) {
    String s("abc");
    EXPECT_EQ(s[3], '\0');  // the terminating zero is in range
    s[1] = 'X';
    EXPECT_TRUE(s == "aXc");

    tvtest::captureStderr();
    s[4] = 'q';
    s[-1] = 'q';
    Substring past = s(7, 2);
    Substring direct(s, 100, 1);
    const std::string err = tvtest::capturedStderr();
    EXPECT_TRUE(s == "aXc");
    EXPECT_STREQ(past.text(), "");
    EXPECT_STREQ(direct.text(), "");
    EXPECT_NE(err.find("\nString Array Out of Bounds!! index: 4 String length (0-3)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("index: -1 String length (0-3)"), std::string::npos) << err;
    EXPECT_NE(err.find("index: 7 String length (0-3)"), std::string::npos) << err;
}

TEST(PlainString, SubstringsAreCutAtTheEnd) {
    String s("abcdef");
    EXPECT_STREQ(s(2, 3).text(), "cde");
    EXPECT_STREQ(s(4, 100).text(), "ef");
    EXPECT_STREQ(s(6, 1).text(), "");
    String t = s(1, 2);
    EXPECT_TRUE(t == "bc");
    EXPECT_EQ(s(1, 2) == String("bc"), 1);
}

TEST(PlainString, ReadsLinesCutAt1023Characters) {
    std::istringstream in("first line\n" + std::string(1500, 'x') + "\nthird");
    String a, b, c, d("unchanged");
    in >> a >> b >> c;
    EXPECT_TRUE(a == "first line");
    EXPECT_EQ(b.length(), 1023);
    EXPECT_TRUE(c == "third");
    in >> d;
    EXPECT_TRUE(d == "unchanged");
    EXPECT_TRUE(in.fail());
}

TEST(Stringlist, SortsSubtractsAndCopies) {
    Stringlist l;
    for (const char* s : {"b", "a", "c", "a"}) l.add(s);
    l.subtract("a");  // only the first
    l.subtract("zz");
    ASSERT_EQ(l.count(), 3);
    l.sort(0);
    EXPECT_TRUE(*l.at(0) == "a" && *l.at(1) == "b" && *l.at(2) == "c");
    l.sort(1);
    EXPECT_TRUE(*l.at(0) == "c" && *l.at(1) == "b" && *l.at(2) == "a");
    EXPECT_EQ(l.inlist("b"), 1);
    EXPECT_EQ(l.inlist("x"), 0);

    Stringlist copy(l);
    l.clear();
    ASSERT_EQ(copy.count(), 3);
    EXPECT_TRUE(*copy.at(0) == "c");

    char** v = copy.vector();
    EXPECT_EQ(v[0], copy.at(0)->data());  // the strings' own texts
    EXPECT_STREQ(v[2], "a");
    delete[] v;
}

TEST(XDRUtil, BigEndianTwosComplement) {
    struct Case {
        int value;
        unsigned char bytes[4];
    };
    for (const Case& c : std::vector<Case>{{256, {0, 0, 1, 0}},
                                           {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
                                           {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
                                           {-2147483647 - 1, {0x80, 0, 0, 0}}}) {
        char buf[4];
        EXPECT_EQ(XDRUtil::inttoxdr(&c.value, buf), 1);
        EXPECT_EQ(std::string(buf, 4), std::string(reinterpret_cast<const char*>(c.bytes), 4));
        int back = 0;
        EXPECT_EQ(XDRUtil::xdrtoint(&back, reinterpret_cast<const char*>(c.bytes)), 1);
        EXPECT_EQ(back, c.value);
    }
}

}  // namespace
