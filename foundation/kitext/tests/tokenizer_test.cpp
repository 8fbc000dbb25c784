#include "kitext/tokenizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "testing/scratch.h"

namespace {
std::string str(const RWCSubString& s) {
    return std::string(s.view());
}

std::vector<std::string> fields(const RWEString& text, char sep, int skipRepeats) {
    Tokenizer t(text, skipRepeats);
    std::vector<std::string> out;
    for (RWEString f = t.next(sep); !t.done(); f = t.next(sep)) out.push_back(f.str());
    return out;
}

using Lines = std::vector<std::vector<std::string>>;
}  // namespace

TEST(RWETokenizer, TokensSkipDelimiterRunsAndRewind) {
    RWETokenizer t("  a  bb ");
    EXPECT_EQ(str(t()), "a");
    EXPECT_EQ(str(t()), "bb");
    t.rewind();
    EXPECT_EQ(str(t()), "bb");
    EXPECT_TRUE(t().isNull());
    EXPECT_TRUE(t().isNull());
    EXPECT_TRUE(t.atEnd());
}

TEST(RWETokenizer, NulBytesSeparateTokens) {
    RWETokenizer t(RWCString("a\0\0b", 4));
    EXPECT_EQ(str(t(",")), "a");
    EXPECT_EQ(str(t(",")), "b");
    EXPECT_EQ(t(",").start(), RW_NPOS);
}

TEST(RWETokenizer, HistoryKeepsTheLastTenSteps) {
    RWETokenizer t("t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11");
    for (int i = 0; i < 11; ++i) t();
    t.rewind();
    EXPECT_EQ(str(t()), "t10");
    t.rewind();
    t.rewind();  // the history restarted at the 11th token: nothing older is left
    EXPECT_EQ(str(t()), "t10");
}

TEST(RWETokenizer, LocationIsClampedAndRewindable) {
    RWETokenizer t("0123456789");
    t.location(3);
    t.location(100);
    EXPECT_EQ(t.location(), 10);
    EXPECT_TRUE(t.atEnd());
    t.rewind();
    EXPECT_EQ(t.location(), 3);
    EXPECT_EQ(str(t()), "3456789");
}

TEST(RWETokenizer, TypedReadsAndAdvance) {
    RWETokenizer t("12,x;2.5");
    EXPECT_EQ(t.nextInt(",;"), 12);
    EXPECT_EQ(t.advance(";"), 0);
    EXPECT_EQ(t.advance(",;"), 1);
    EXPECT_EQ(t.nextInt(",;"), 0);  // "x" is not a number
    EXPECT_EQ(t.advance(",;"), 1);
    EXPECT_EQ(t.location(), 5);
    EXPECT_DOUBLE_EQ(t.nextDouble(",;"), 2.5);
    EXPECT_EQ(t.nextInt(",;"), 0);  // at the end
    EXPECT_EQ(t.advance(",;"), 0);
    EXPECT_EQ(t.advance(""), 0);
}

TEST(Tokenizer, EmptyFieldsAreKept) {
    const struct {
        const char* text;
        int skip;
        std::vector<std::string> want;
    } cases[] = {
        {"a,,b", 0, {"a", "", "b"}}, {"a,", 0, {"a", ""}}, {",a", 0, {"", "a"}}, {"", 0, {""}},
        {"a,,,b", 1, {"a", "b"}},    {"a", 0, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(fields(c.text, ',', c.skip), c.want) << c.text;
}

TEST(CvStringTokenizer, SubstituteStandsForTheSeparator) {
    CvStringTokenizer t(RWEString("a\x7f"
                                  "b|c"),
                        '|', 0, 127);
    EXPECT_EQ(t.next(), "a|b");
    EXPECT_FALSE(t.end());
    EXPECT_EQ(t.next(), "c");
    EXPECT_FALSE(t.end());
    t.next();
    EXPECT_TRUE(t.end());
}

class MappedFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.str();
    }
    tvtest::ScratchDir scratch_;

    std::string write(const std::string& content) {
        const std::string path = dir_ + "/f" + std::to_string(++n_);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    Lines read(const std::string& content, char sep = ',', int skip = 0) {
        CvMappedFileTokenizer t(write(content).c_str(), sep, skip);
        EXPECT_EQ(t.good(), 1);
        Lines lines;
        for (int guard = 0; !t.end() && guard < 1000; ++guard) {
            std::vector<std::string> line;
            do line.push_back(t.next().str());
            while (!t.endOfLine() && line.size() < 1000);
            lines.push_back(line);
            t.nextLine();
        }
        return lines;
    }

    std::string dir_;
    int n_ = 0;
};

TEST_F(MappedFile, ReadsLinesOfFields) {
    const Lines want = {{"a", "b"}, {"c", "", "d"}};
    EXPECT_EQ(read("a,b\nc,,d\n"), want);
    EXPECT_EQ(read("a,b\nc,,d"), want);  // no final newline
    EXPECT_EQ(read("\n"), (Lines{{""}}));
    EXPECT_EQ(read(""), Lines{});
    EXPECT_EQ(read("a,\n,b\n,\n"), (Lines{{"a", ""}, {"", "b"}, {"", ""}}));
    EXPECT_EQ(read("x\n\ny\n"), (Lines{{"x"}, {""}, {"y"}}));
}

TEST_F(MappedFile, LeadingSeparatorTreatedAlikeOnEveryLine) {
    EXPECT_EQ(read(",a\n,b\n"), (Lines{{"", "a"}, {"", "b"}}));
    EXPECT_EQ(read("a,,b\n,,c\n", ',', 1), (Lines{{"a", "b"}, {"", "c"}}));
}

TEST_F(MappedFile, NewlineSeparatorJoinsTheFileIntoOneLine) {
    EXPECT_EQ(read("a\nb\n", '\n'), (Lines{{"a", "b", ""}}));
}

TEST_F(MappedFile, MissingFileRaises) {
    const std::string path = dir_ + "/absent";
    try {
        CvMappedFileTokenizer t(path.c_str(), ',', 0);
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()),
                  "Error opening file: " + path + ", No such file or directory");
    }
}

TEST_F(MappedFile, DirectoryCannotBeMapped) {
    EXPECT_THROW(CvMappedFileTokenizer(dir_.c_str(), ',', 0), CvException);
}
