#include "kitext/rwestring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kit/exceptions.h"
#include "testing/capture.h"

TEST(RWEString, NumberConstructorsAndThePointZeroRule) {
    EXPECT_EQ(RWEString(3.0), "3.0");
    EXPECT_EQ(RWEString(-12.0), "-12.0");
    EXPECT_EQ(RWEString(2.5), "2.5");
    EXPECT_EQ(RWEString(0.1), "0.1");
    EXPECT_EQ(RWEString(1e20), "1E+20");
    EXPECT_EQ(RWEString(7), "7");
    EXPECT_EQ(RWEString(255, "%x"), "ff");

    RWEString s;
    s.appendFormat(RWEString::formatDouble, 4.0);
    EXPECT_EQ(s, "4.0");
    RWEString t;
    const char sameText[] = "%1.14G";  // same text, other pointer: no ".0"
    t.appendFormat(sameText, 4.0);
    EXPECT_EQ(t, "4");
}

// The default double text is printf's "%1.14G" with the ".0" rule, whichever way it is made.
TEST(RWEString, DefaultDoubleTextIsPrintfsText) {
    const auto printfText = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%1.14G", v);
        std::string s(buf);
        if (s.find_first_of(".E") == std::string::npos) s += ".0";
        return s;
    };
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 12.5, 1e-4, 1e-5, 9.99999999999995e-5,
                                  123456789012345.0, 12345678901234.0, 99999999999999.0, 99999999999999.5,
                                  1e14, 1e15, 2.5e-300, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, 1.0 / 3,
                                  2.0 / 3, 0.000123456789012345, 1234567.89012345, 1e21, -4.35e-7,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(150);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(static_cast<double>(static_cast<int64_t>(bits % 2000001) - 1000000) / 8);
        // Integral values about the 1e14 bound, where the text changes to an exponent.
        values.push_back(static_cast<double>(static_cast<int64_t>(bits % 400000000000001ULL) - 200000000000000LL));
    }
    for (double v : {-99999999999999.0, -1e14, -100000000000001.0, 97.0, -97.0, 1e13, 4503599627370497.0})
        values.push_back(v);
    for (double v : values) EXPECT_EQ(RWEString(v), RWEString(printfText(v))) << std::hexfloat << v;
}

// An int's text is printf's, in the default "%d" (written without printf) as in any other
// format.
TEST(RWEString, IntTextIsPrintfsText) {
    const auto printfText = [](const char* format, int v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, v);
        return std::string(buf);
    };
    std::vector<int> values = {0, 1, -1, 9, 10, -10, 99, 100, 999999999, 1000000000, -1000000000,
                               std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    std::mt19937 random(163);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int>(random()));
    const char sameText[] = "%d";  // the same text through another pointer
    for (int v : values) {
        EXPECT_EQ(RWEString(v), RWEString(printfText("%d", v))) << v;
        EXPECT_EQ(RWEString(v, sameText), RWEString(printfText("%d", v))) << v;
        EXPECT_EQ(RWEString(v, "%05d"), RWEString(printfText("%05d", v))) << v;
    }
}

TEST(RWEString, LongExpansionsArriveWhole) {
    const std::string fill300(300, 'x'), fill5000(5000, 'y');
    RWEString s("<");
    s.appendFormat("%s", fill300.c_str());
    EXPECT_EQ(s.length(), 301u);
    EXPECT_EQ(RWEString::format("%s!", fill5000.c_str()).length(), 5001u);
    EXPECT_EQ(RWEString::format(nullptr), "");
    EXPECT_EQ(RWEString::format("%s", ""), "");
    RWEString a("old");
    a.assignFormat("%s", fill300.c_str());
    EXPECT_EQ(a, RWEString(fill300));
}

TEST(RWEString, AssignFormatCutsAtNulButAppendFormatKeepsIt) {
    RWEString a("old");
    a.assignFormat("ab%cde", '\0');
    EXPECT_EQ(a.length(), 2u);
    RWEString b;
    b.appendFormat("ab%cde", '\0');
    EXPECT_EQ(b.length(), 5u);
    EXPECT_EQ(b.str(), std::string("ab\0de", 5));
}

TEST(RWEString, NumberedArguments) {
    struct Case {
        const char* text;
        std::vector<const char*> args;
        const char* result;
    } cases[] = {
        {"Load %1 into %2", {"a", "b"}, "Load a into b"},
        {"Load %1 into %2", {"a", "b", "c"}, "Load a into bc"},
        {"%2 before %1", {"x"}, "%2 before x"},
        {"%1-%1", {"y"}, "y-y"},
        {"%1 %12", {"a"}, "a a2"},  // %1 also replaces the start of %12
        {"%12 %3", {"a"}, "a %3"},
        {"%1", {"%1"}, "%1"},  // inserted text is not searched again
        {"%1", {"%1", "z"}, "z"},
        {"100%", {"v"}, "100%v"},
        {"%0", {"v"}, "%0v"},
        {"%%1", {"v"}, "%v"},
        {"%123", {"v"}, "v3"},
    };
    for (const auto& c : cases) {
        RWEString s(c.text);
        for (const char* a : c.args) s.doArg(a);
        EXPECT_EQ(s, c.result) << c.text;
    }
    EXPECT_EQ(RWEString("x %3 %12").firstArg(), "%3");
    EXPECT_EQ(RWEString("%12 and %3").lowestArg(), "%12");
    EXPECT_EQ(RWEString("%3 and %2").lowestArg(), "%2");
    EXPECT_EQ(RWEString("none").lowestArg(), "");
    RWEString chained("%1=%2");
    EXPECT_EQ(chained.doArg("k").doArg(RWEString(3)), "k=3");
}

TEST(RWEString, TextTools) {
    EXPECT_EQ(RWEString(" \ta b \n").stripWhiteSpace(RWCString::both), "a b");
    EXPECT_EQ(RWEString(" \ta b \n").stripWhiteSpace(RWCString::leading), "a b \n");
    EXPECT_EQ(RWEString(" \ta b \n").stripWhiteSpace(RWCString::trailing), " \ta b");
    EXPECT_EQ(RWEString("   ").stripWhiteSpace(RWCString::both), "");
    EXPECT_EQ(RWEString(" x ").stripWhiteSpace(static_cast<RWCString::stripType>(0)), " x ");

    EXPECT_EQ(RWEString("a\\tb\\\\n").unescape(), RWEString("a\tb\\n"));
    EXPECT_EQ(RWEString("\\x\\r").unescape(), RWEString("x\r"));
    EXPECT_THROW(RWEString("ab\\").unescape(), RWBoundsErr);

    EXPECT_EQ(RWEString("x").quote("'"), "'x'");
    EXPECT_EQ(RWEString("a - b").reduce(" -"), "ab");
    EXPECT_EQ(RWEString("a/b/c").transpose('/', '.'), "a.b.c");
    RWEString r("abc");
    EXPECT_EQ(r.reverse(), "cba");
    RWEString e("");
    EXPECT_EQ(e.reverse(), "");

    RWEString rep("aXbXX");
    rep.replaceAll("X", "XY");
    EXPECT_EQ(rep, "aXYbXYXY");
    rep.replaceAll("", "z");
    EXPECT_EQ(rep, "aXYbXYXY");

    RWEString nl("x");
    nl.endWithNewline();
    EXPECT_EQ(nl, "x\n");
    nl.endWithNewline();
    EXPECT_EQ(nl, "x\n");
    RWEString empty;
    empty.endWithNewline();
    EXPECT_EQ(empty, "");

    EXPECT_EQ(RWEString("  one two\tthree\n").numberofwords(), 3);
    EXPECT_EQ(RWEString("banana").numberof('a'), 3);
    EXPECT_EQ(RWEString(std::string("aa\0a", 4)).numberof('a'), 2);
}

TEST(RWEString, ScramblingIsReversibleAndKeepsTheLength) {
    RWEString s(std::string("pass\0\xff", 6));
    RWEString original = s;
    s.encrypt();
    EXPECT_NE(s, original);
    EXPECT_EQ(s.length(), 6u);
    s.decrypt();
    EXPECT_EQ(s, original);
}

TEST(RWEString, HashAndCapacityCheck) {
    EXPECT_EQ(rweStringHash("foobar"), 0xbf9cf968u);
    RWEString s("hello");
    s.capacity(64);
    tvtest::captureStderr();
    EXPECT_EQ(checkString("key", s), 0);
    const std::string line = tvtest::capturedStderr();
    EXPECT_EQ(line,
              "String capacity mismatch (key): " + std::to_string(s.capacity()) + ", 5 = hello\n");
}
