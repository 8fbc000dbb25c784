#include "sysutil/filecracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kitext/rwestring.h"
#include "sysutil/tokenreader.h"

namespace {

using FS = FileCracker::FieldStatus;

// An input that hands out its chunks one per refill, each cut to the room left in the
// buffer. A missing chunk stands for a wait that brings nothing. After the last chunk
// the input has ended.
class ScriptedCracker : public FileCracker {
  public:
    ScriptedCracker(std::vector<std::optional<std::string>> chunks, const char* delimiters = ",",
                    int eatWhite = 0)
        : FileCracker(delimiters, eatWhite), chunks_(chunks.begin(), chunks.end()) {}

    int isValid() override { return !chunks_.empty(); }
    int fills = 0;

  protected:
    FieldStatus fillBuffer(int) override {
        ++fills;
        if (!chunks_.empty() && !chunks_.front()) {
            chunks_.pop_front();
            return NoInput;
        }
        washBuffer();
        size_t n = 0;
        if (!chunks_.empty()) {
            std::string& c = *chunks_.front();
            n = std::min(c.size(), static_cast<size_t>(capacity_ - pos_));
            std::memcpy(data() + pos_, c.data(), n);
            c.erase(0, n);
            if (c.empty()) chunks_.pop_front();
        }
        end_ = pos_ + static_cast<int>(n);
        data()[end_] = '\0';
        return GotField;
    }

  private:
    std::deque<std::optional<std::string>> chunks_;
};

// The input delivered whole, or one byte per refill.
std::vector<std::optional<std::string>> whole(const std::string& s) {
    return {s};
}
std::vector<std::optional<std::string>> bytewise(const std::string& s) {
    std::vector<std::optional<std::string>> v;
    for (char c : s) v.emplace_back(std::string(1, c));
    return v;
}

// Reads every field, line by line, into a readable trace.
std::vector<std::string> crack(FileCracker& c) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 10000; ++guard) {
        RWEString f;
        switch (c.nextField(f)) {
            case FileCracker::GotField:
                out.push_back(f.str());
                break;
            case FileCracker::EmptyField:
                out.push_back("<empty>");
                break;
            case FileCracker::EndOfLine:
                out.push_back("<eol>");
                if (c.nextLine() != FileCracker::GotField) {
                    out.push_back("<end>");
                    return out;
                }
                break;
            case FileCracker::EndOfData:
                out.push_back("<end>");
                return out;
            default:
                out.push_back("<other>");
                return out;
        }
    }
    out.push_back("<loop>");
    return out;
}

using Trace = std::vector<std::string>;

TEST(FileCracker, DelimitedFieldsWholeAndByteByByte) {
    struct Case {
        const char* input;
        const char* delimiters;
        Trace fields;
    } cases[] = {
        {"a,,b\n", ",", {"a", "<empty>", "b", "<eol>", "<end>"}},
        {"\"x,y\",z\n", ",", {"x,y", "z", "<eol>", "<end>"}},
        {"\"a\\b\"\n", ",", {"ab", "<eol>", "<end>"}},
        {"pre\"q,\"post,t\n", ",", {"preq,post", "t", "<eol>", "<end>"}},
        {"a\\b,c\n", ",", {"a\\b", "c", "<eol>", "<end>"}},
        // The last field of data without a final newline is delivered, not lost.
        {"a,b", ",", {"a", "b", "<end>"}},
        {"a,", ",", {"a", "<end>"}},
        {"a,b\nc;d\n", ",;", {"a", "b", "<eol>", "c", "d", "<eol>", "<end>"}},
        {",\n", ",", {"<empty>", "<eol>", "<end>"}},
        {"\n\nx\n", ",", {"<eol>", "<eol>", "x", "<eol>", "<end>"}},
        {"", ",", {"<end>"}},
        {"a b\tc\n", " \t", {"a", "b", "c", "<eol>", "<end>"}},
        // A newline in the delimiter set is ignored: it always ends the line.
        {"a\nb\n", "\n", {"a", "<eol>", "b", "<eol>", "<end>"}},
        // An unterminated quote lasts to the end of its line.
        {"\"a,b\nc,d\n", ",", {"a,b", "<eol>", "c", "d", "<eol>", "<end>"}},
    };
    for (const auto& c : cases) {
        ScriptedCracker w(whole(c.input), c.delimiters);
        EXPECT_EQ(crack(w), c.fields) << "whole: " << c.input;
        ScriptedCracker b(bytewise(c.input), c.delimiters);
        EXPECT_EQ(crack(b), c.fields) << "bytewise: " << c.input;
    }
}

TEST(FileCracker, LineNumbersAndDelimiters) {
    ScriptedCracker c(whole("a,,b\nc\n"));
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(c.lastDelimiter(), ',');
    EXPECT_EQ(c.nextField(f), FileCracker::EmptyField);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "b");
    EXPECT_EQ(c.lastDelimiter(), '\n');
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfLine);
    EXPECT_EQ(c.lineNumber(), 1);
    EXPECT_EQ(c.nextLine(), FileCracker::GotField);
    EXPECT_EQ(c.lineNumber(), 2);
    EXPECT_EQ(c.lastNewline(), 4);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "c");
    EXPECT_EQ(c.start() - c.lastNewline() - 1, 0);  // column of the field
}

// Many lines through a small-chunked input: the line count and the column stay right
// while the buffer is compacted and refilled.
TEST(FileCracker, PositionsStayInStepAcrossRefills) {
    std::string text;
    for (int i = 1; i <= 2000; ++i)
        text += std::to_string(i) + ",x" + std::string(i % 17, 'y') + "\n";
    std::vector<std::optional<std::string>> chunks;
    for (size_t at = 0; at < text.size(); at += 997) chunks.emplace_back(text.substr(at, 997));
    ScriptedCracker c(chunks);
    for (int line = 1; line <= 2000; ++line) {
        int n = 0;
        ASSERT_EQ(c.nextField(n), FileCracker::GotField);
        ASSERT_EQ(n, line);
        ASSERT_EQ(c.lineNumber(), line);
        ASSERT_EQ(c.start() - c.lastNewline() - 1, 0);
        ASSERT_EQ(c.nextLine(), FileCracker::GotField);
    }
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfData);
}

TEST(FileCracker, NoInputLeavesThePositionsAndTheFieldIsReadLater) {
    // The waits come inside a quoted field, once with its quotes open and once with
    // them closed again: the field read later keeps its quoted delimiter either way.
    const std::pair<const char*, const char*> splits[] = {{"k,\"a,b", "\"cd,e\n"},
                                                          {"k,\"a,b\"c", "d,e\n"}};
    for (const auto& [first, rest] : splits) {
        ScriptedCracker c({std::string(first), std::nullopt, std::nullopt, std::string(rest)});
        RWEString f;
        ASSERT_EQ(c.nextField(f), FileCracker::GotField);
        ASSERT_EQ(f, "k");
        EXPECT_EQ(c.nextField(f), FileCracker::NoInput);
        EXPECT_EQ(f, "");
        const int start = c.start();
        EXPECT_EQ(c.pos(), start);
        EXPECT_EQ(c.next(), start);
        EXPECT_EQ(c.nextField(f), FileCracker::NoInput);
        EXPECT_EQ(c.start(), start);
        EXPECT_EQ(c.pos(), start);
        EXPECT_EQ(c.nextField(f), FileCracker::GotField);
        EXPECT_EQ(f, "a,bcd") << first;
        EXPECT_EQ(c.nextField(f), FileCracker::GotField);
        EXPECT_EQ(f, "e");
    }
}

TEST(FileCracker, FixedWidthFields) {
    ScriptedCracker c(whole("00120034\nab\ncdXY\nZ"));
    EXPECT_EQ(c.setNextFieldCharacterCount(4), 4);
    int n = 0;
    EXPECT_EQ(c.nextField(n), FileCracker::GotField);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(c.nextField(n), FileCracker::GotField);
    EXPECT_EQ(n, 34);
    EXPECT_EQ(c.lastDelimiter(), '\n');
    EXPECT_EQ(c.nextField(n), FileCracker::EndOfLine);
    EXPECT_EQ(c.nextLine(), FileCracker::GotField);
    // A fixed-width field takes newlines with it and counts them.
    RWEString f;
    EXPECT_EQ(c.lineNumber(), 2);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "ab\nc");
    EXPECT_EQ(c.lineNumber(), 3);
    EXPECT_EQ(c.lastNewline(), 11);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "dXY\n");
    EXPECT_EQ(c.lineNumber(), 4);
    // A field cut off by the end of the data is dropped.
    EXPECT_EQ(c.nextField(f), FileCracker::EmptyField);
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfData);

    EXPECT_EQ(c.setNextFieldCharacterCount(5000), FileCracker::initialCapacity - 1);
    EXPECT_EQ(c.setNextFieldCharacterCount(0), 0);
}

TEST(FileCracker, FixedWidthOverASlowInputWaitsForTheWholeField) {
    ScriptedCracker c(bytewise("abcdefgh\nX"));
    c.setNextFieldCharacterCount(3);
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "abc");
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "def");
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "gh\n");
}

TEST(FileCracker, RegularExpressionFields) {
    ScriptedCracker c(whole("abc123,def\nx\n456\n"));
    ASSERT_EQ(c.setNextFieldRegexp("[0-9]+"), 1);
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "123");
    EXPECT_EQ(c.lastDelimiter(), ',');
    EXPECT_EQ(c.next(), 6);
    // The text passed over before a match is consumed and its newlines counted.
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "456");
    EXPECT_EQ(c.lineNumber(), 3);
    // No match anywhere: nothing is consumed.
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfLine);
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfLine);

    // A pattern that does not compile leaves no expression: delimited mode again.
    ScriptedCracker d(whole("p,q\n"));
    EXPECT_EQ(d.setNextFieldRegexp("[abc"), 0);
    EXPECT_EQ(d.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "p");
    // Fixed width replaces an expression.
    EXPECT_EQ(d.setNextFieldRegexp("q"), 1);
    d.setNextFieldCharacterCount(1);
    EXPECT_EQ(d.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "q");
}

TEST(FileCracker, RegularExpressionMatchAcrossRefills) {
    ScriptedCracker c(bytewise("xx98765yy"));
    c.setNextFieldRegexp("[0-9]+");
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "98765");
}

TEST(FileCracker, WholeLines) {
    ScriptedCracker c(whole("x,1\n\na,b"));
    RWEString line;
    EXPECT_EQ(c.getNextLine(line), FileCracker::GotField);
    EXPECT_EQ(line, "x,1");
    EXPECT_EQ(c.getNextLine(line), FileCracker::EndOfLine);
    EXPECT_EQ(c.nextLine(), FileCracker::GotField);
    EXPECT_EQ(c.getNextLine(line), FileCracker::EndOfLine);
    EXPECT_EQ(line, "x,1");  // left unchanged
    EXPECT_EQ(c.nextLine(), FileCracker::GotField);
    // A last line without newline is delivered whole.
    EXPECT_EQ(c.getNextLine(line), FileCracker::GotField);
    EXPECT_EQ(line, "a,b");
    EXPECT_EQ(c.getNextLine(line), FileCracker::EndOfData);
    EXPECT_EQ(c.nextLine(), FileCracker::EndOfData);
}

TEST(FileCracker, GetNextLineContinuesAfterNoInput) {
    ScriptedCracker c({std::string("abc"), std::nullopt, std::string("def\n")});
    RWEString line;
    EXPECT_EQ(c.getNextLine(line), FileCracker::NoInput);
    EXPECT_EQ(c.getNextLine(line), FileCracker::GotField);
    EXPECT_EQ(line, "abcdef");
}

TEST(FileCracker, BlanksAfterNewline) {
    ScriptedCracker c(whole("a\n \t b,c\n   "), ",", 1);
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfLine);
    EXPECT_EQ(c.nextLine(), FileCracker::GotField);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "b");
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "c");
    EXPECT_EQ(c.nextField(f), FileCracker::EndOfLine);
    // Only blanks are left after the last newline.
    EXPECT_EQ(c.nextLine(), FileCracker::EndOfData);

    ScriptedCracker d(whole("  \t\nx"));
    EXPECT_EQ(d.eatWhite(), FileCracker::GotField);
    EXPECT_EQ(d.peekCharacter(), '\n');
}

TEST(FileCracker, Characters) {
    ScriptedCracker c(whole("a\xE9"));
    EXPECT_EQ(c.peekCharacter(), 'a');
    EXPECT_EQ(c.getCharacter(), 'a');
    EXPECT_EQ(c.getCharacter(), static_cast<signed char>('\xE9'));
    EXPECT_LT(static_cast<signed char>('\xE9'), 0);
    EXPECT_EQ(c.getCharacter(), -1);
    EXPECT_EQ(c.peekCharacter(), -1);
}

TEST(FileCracker, NumbersReadOnlyTheirOwnField) {
    ScriptedCracker c(whole("12,34x,1.5e2,abc,99999999999,-7,2.5\n"));
    int i = -1;
    long l = -1;
    double d = -1;
    float fl = -1;
    EXPECT_EQ(c.nextField(i), FileCracker::GotField);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(c.nextField(l), FileCracker::GotField);
    EXPECT_EQ(l, 34);
    EXPECT_EQ(c.nextField(d), FileCracker::GotField);
    EXPECT_DOUBLE_EQ(d, 150.0);
    EXPECT_EQ(c.nextField(i), FileCracker::GotField);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(c.nextField(i), FileCracker::GotField);
    EXPECT_EQ(i, INT_MAX);
    char ch = 0;
    EXPECT_EQ(c.nextField(ch), FileCracker::GotField);
    EXPECT_EQ(ch, '-');
    EXPECT_EQ(c.nextField(fl), FileCracker::GotField);
    EXPECT_FLOAT_EQ(fl, 2.5f);
    EXPECT_EQ(c.nextField(i), FileCracker::EndOfLine);
    EXPECT_EQ(i, 0);
}

TEST(FileCracker, FieldIntoACallersArrayIsBounded) {
    ScriptedCracker c(whole("abc,abcdefgh,z\n"));
    char out[5];
    EXPECT_EQ(c.nextField(out, sizeof out), FileCracker::GotField);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(c.nextField(out, sizeof out), FileCracker::FieldTooLong);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(c.nextField(out, sizeof out), FileCracker::GotField);
    EXPECT_STREQ(out, "z");
}

// A line longer than the buffer grows the buffer up to the cap; beyond the cap the read
// ends with an error status instead of waiting for room that never comes.
TEST(FileCracker, LongLines) {
    const std::string longField(10000, 'w');
    const std::string text = "a," + longField + ",b\nnext,line\n";

    std::istringstream grown(text);
    TokenStream g(grown, ",", 0);
    RWEString f;
    EXPECT_EQ(g.nextField(f), FileCracker::GotField);
    EXPECT_EQ(g.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f.str(), longField);
    EXPECT_GT(g.capacity(), 10000);
    EXPECT_EQ(g.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "b");

    std::istringstream capped(text);
    TokenStream c(capped, ",", 0);
    c.setMaxCapacity(8192);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(c.nextField(f), FileCracker::FieldTooLong);
    EXPECT_EQ(c.nextField(f), FileCracker::FieldTooLong);  // still an answer, no wait
    EXPECT_LE(c.capacity(), 8192);
    // The caller skips the line and goes on.
    EXPECT_EQ(c.nextLine(), FileCracker::GotField);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "next");
    EXPECT_EQ(c.lineNumber(), 2);

    std::istringstream lines(longField + "\nshort\n");
    TokenStream l(lines, ",", 0);
    l.setMaxCapacity(8192);
    EXPECT_EQ(l.getNextLine(f), FileCracker::FieldTooLong);
    EXPECT_EQ(l.nextLine(), FileCracker::GotField);
    EXPECT_EQ(l.getNextLine(f), FileCracker::GotField);
    EXPECT_EQ(f, "short");
}

TEST(FileCracker, LongQuotedFieldSurvivesGrowth) {
    const std::string inner(6000, 'q');
    ScriptedCracker c(bytewise("\"" + inner + ",\"" + ",end\n"));
    RWEString f;
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f.str(), inner + ",");
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "end");
}

TEST(FileCracker, ReallocateBufferKeepsTheData) {
    ScriptedCracker c(whole("abc,def\n"));
    RWEString f;
    ASSERT_EQ(c.nextField(f), FileCracker::GotField);
    c.reallocateBuffer(100);  // smaller: nothing
    EXPECT_EQ(c.capacity(), FileCracker::initialCapacity);
    c.reallocateBuffer(9000);
    EXPECT_EQ(c.capacity(), 9000);
    EXPECT_EQ(c.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "def");
}

}  // namespace

namespace {

// A text of lines longer than the buffer, read whole or a byte at a time: where each line
// begins in the input, and a skip to a later line start (none to an offset inside a line).
TEST(FileCrackerOffsets, LineStartsAreOffsetsIntoTheInputAcrossRefills) {
    std::string text;
    std::vector<long long> starts;
    for (int i = 0; i < 400; ++i) {
        starts.push_back(static_cast<long long>(text.size()));
        text += "line" + std::to_string(i) + "," + std::string(static_cast<size_t>(i % 37), 'x') + "\n";
    }
    for (auto chunks : {whole(text), bytewise(text)}) {
        ScriptedCracker c(chunks, ",", 1);
        EXPECT_EQ(c.lineStartOffset(), 0);
        RWEString f;
        for (int i = 1; i < 300; ++i) {
            ASSERT_EQ(c.nextField(f), FileCracker::GotField);
            ASSERT_EQ(c.nextLine(), FileCracker::GotField);
            ASSERT_EQ(c.lineStartOffset(), starts[static_cast<size_t>(i)]) << i;
            ASSERT_EQ(c.lineNumber(), i + 1);
        }
        // Forward to line 350 (counted as 1000 from there); a field there reads as it should.
        ASSERT_TRUE(c.skipToLine(starts[350], 1000));
        EXPECT_EQ(c.lineNumber(), 1000);
        ASSERT_EQ(c.nextField(f), FileCracker::GotField);
        EXPECT_EQ(f.str(), "line350");
        // An offset inside a line is passed over: no line begins there.
        EXPECT_FALSE(c.skipToLine(starts[360] + 2, 2000));
    }
}

}  // namespace
