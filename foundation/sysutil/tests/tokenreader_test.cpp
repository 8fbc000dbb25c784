#include "sysutil/tokenreader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "kitext/rwestring.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A pipe whose read end is a stdio stream; the write end stays open until closed.
class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        reader.reset(::fdopen(fds[0], "r"));
        writeFd = fds[1];
    }
    ~Pipe() { closeWriter(); }
    void write(const std::string& s) const {
        ASSERT_EQ(::write(writeFd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeWriter() {
        if (writeFd >= 0) ::close(writeFd);
        writeFd = -1;
    }
    FilePtr reader;
    int writeFd = -1;
};

TEST(TokenFile, WaitsForASlowPipeAndTakesWhatIsThere) {
    Pipe p;
    TokenFile t(p.reader.get(), ",", 0);
    RWEString f;
    // Nothing written yet: the wait ends without input and consumes nothing.
    EXPECT_EQ(t.nextField(f, 1), FileCracker::NoInput);
    EXPECT_EQ(t.start(), 0);
    EXPECT_TRUE(t.isValid());
    // A partial line is read at once, without waiting for a full buffer.
    p.write("a,b");
    EXPECT_EQ(t.nextField(f, 1), FileCracker::GotField);
    EXPECT_EQ(f, "a");
    EXPECT_EQ(t.nextField(f, 1), FileCracker::NoInput);
    p.write("c\n");
    EXPECT_EQ(t.nextField(f, 1), FileCracker::GotField);
    EXPECT_EQ(f, "bc");
    EXPECT_EQ(t.nextField(f, 1), FileCracker::EndOfLine);
    EXPECT_EQ(t.nextLine(1), FileCracker::GotField);
    p.closeWriter();
    EXPECT_EQ(t.nextField(f, 1), FileCracker::EndOfData);
    EXPECT_FALSE(t.isValid());
}

TEST(TokenFile, ReadsAPlainFileWithoutWaiting) {
    FilePtr file(std::tmpfile());
    ASSERT_TRUE(file);
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "row" + std::to_string(i) + ";" + std::to_string(i * 7) + "\n";
    std::fputs(text.c_str(), file.get());
    std::rewind(file.get());
    TokenFile t(file.get(), ";", 0);
    int rows = 0;
    for (;;) {
        RWEString name;
        int value = -1;
        FileCracker::FieldStatus st = t.nextField(name);
        if (st == FileCracker::EndOfData) break;
        ASSERT_EQ(st, FileCracker::GotField);
        ASSERT_EQ(name.str(), "row" + std::to_string(rows));
        ASSERT_EQ(t.nextField(value), FileCracker::GotField);
        ASSERT_EQ(value, rows * 7);
        ASSERT_EQ(t.nextField(name), FileCracker::EndOfLine);
        ASSERT_EQ(t.nextLine(), FileCracker::GotField);
        ++rows;
    }
    EXPECT_EQ(rows, 3000);
    EXPECT_EQ(t.lineNumber(), 3001);
    EXPECT_FALSE(t.isValid());
}

TEST(TokenFile, WithoutAFile) {
    TokenFile t(nullptr, ",", 0);
    RWEString f;
    EXPECT_FALSE(t.isValid());
    EXPECT_EQ(t.nextField(f), FileCracker::NoInput);
}

TEST(TokenStream, ReadsUntilTheEndOfTheStream) {
    std::istringstream in("x y\n  z\n");
    TokenStream t(in, " ", 1);
    RWEString f;
    EXPECT_TRUE(t.isValid());
    EXPECT_EQ(t.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "x");
    EXPECT_EQ(t.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "y");
    EXPECT_EQ(t.nextLine(), FileCracker::GotField);
    EXPECT_EQ(t.nextField(f), FileCracker::GotField);
    EXPECT_EQ(f, "z");
    EXPECT_EQ(t.nextField(f), FileCracker::EndOfLine);
    EXPECT_EQ(t.nextLine(), FileCracker::EndOfData);
    EXPECT_FALSE(t.isValid());
}

TEST(TokenStream, AFailedStreamBringsNoInput) {
    std::istringstream in("data\n");
    in.setstate(std::ios::failbit);
    TokenStream t(in, ",", 0);
    RWEString f;
    EXPECT_EQ(t.nextField(f), FileCracker::NoInput);
    EXPECT_FALSE(t.isValid());
}

}  // namespace
