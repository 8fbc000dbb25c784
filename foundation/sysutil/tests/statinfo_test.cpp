#include "sysutil/statinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sysutil/directory.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::ScratchDir;
using tvtest::writeText;

TEST(StatInfoTest, CountsLineEnds) {
    ScratchDir dir{ScratchDir::Enter};
    const struct {
        std::string text;
        unsigned long lines;
    } cases[] = {{"a\nb\nc\n", 3}, {"a\nb\nc", 2}, {"", 0}, {"\n\n", 2}, {"  x\n", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(dir.file("f"), c.text);
        StatInfo info(dir.file("f").c_str());
        unsigned long lines = 99, size = 99;
        EXPECT_TRUE(info.count(lines));
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(info.size(size));
        EXPECT_EQ(size, c.text.size());
    }
}

TEST(StatInfoTest, StatReportsFailureAsTrue) {
    ScratchDir dir{ScratchDir::Enter};
    const std::string path = dir.file("f");
    writeText(path, "abc");
    StatInfo info(path.c_str());
    EXPECT_FALSE(info.stat());
    long t = 0;
    EXPECT_TRUE(info.modificationTime(t));
    EXPECT_GT(t, 0);
    ::unlink(path.c_str());
    unsigned long size = 99;
    EXPECT_TRUE(info.size(size)) << "figures of the last stat() until the next";
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(info.stat());
    EXPECT_FALSE(info.size(size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(info.modificationTime(t));
    EXPECT_EQ(t, 0);
    unsigned long lines = 99;
    EXPECT_FALSE(info.count(lines));
    EXPECT_EQ(lines, 0u);

    StatInfo none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.fileName(), "");
    EXPECT_FALSE(none.size(size));

    Directory d(dir.path().string().c_str());
    StatInfo ofDirectory(&d);
    EXPECT_EQ(ofDirectory.fileName(), dir.path().string().c_str());
    EXPECT_FALSE(ofDirectory.stat());
    ofDirectory.count(lines);
    EXPECT_EQ(lines, 0u) << "reading a directory ends at once";
}
