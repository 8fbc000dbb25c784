#include "sysutil/tqsfile.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class TqsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratch.str();
        path = dir + "/data.tqs";
    }
    tvtest::ScratchDir scratch;

    // Writes a finished file of type 3, revision 2 with `body`.
    void writeFile(const std::string& body, bool finish = true) {
        tqsFile w(path.c_str(), 3, 2, 0);
        ASSERT_TRUE(w.tqs());
        ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), w()), body.size());
        if (finish) {
            ASSERT_EQ(w.addmd(), 1);
            EXPECT_EQ(w(), nullptr);
        }
    }
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void setContents(const std::string& s) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
    }

    std::string dir, path;
};

TEST_F(TqsFileTest, WrittenAndReadBack) {
    writeFile("hello");
    EXPECT_EQ(std::filesystem::file_size(path), 65u);
    const std::string raw = contents();
    EXPECT_EQ(raw.substr(8, 12), std::string("\0\0\0\3\0\0\0\2\0\0\0\0", 12));
    EXPECT_EQ(raw.substr(20, 40), std::string(40, '\0'));

    tqsFile r(path.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r.type(), 3u);
    EXPECT_EQ(r.revision(), 2);
    EXPECT_EQ(r.compressed(), 0);
    EXPECT_EQ(r.checkmd(), 1);
    EXPECT_TRUE(r.tqs());
    EXPECT_EQ(static_cast<uint32_t>(r.digest()), r.md());
    char body[16] = {};
    EXPECT_EQ(std::fread(body, 1, sizeof body, r()), 5u);  // still positioned at the body
    EXPECT_STREQ(body, "hello");
}

TEST_F(TqsFileTest, TheDigestCoversEveryWordFromTheType) {
    // Bodies of every length modulo 4 (the last word padded with zeros).
    for (std::string body : {"", "a", "ab", "abc", "abcd", "abcdefghijk"}) {
        writeFile(body);
        const std::string good = contents();
        uint32_t expect = tqsFile::formatConstant;
        std::string tail = good.substr(8);
        tail.resize((tail.size() + 3) / 4 * 4, '\0');
        for (size_t i = 0; i < tail.size(); i += 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(tail.data() + i);
            expect ^= uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        }
        {
            tqsFile r(path.c_str());
            EXPECT_EQ(r.md(), expect) << body;
            EXPECT_EQ(r.checkmd(), 1) << body;
        }
        // A changed byte is caught wherever the header check does not see it: in the
        // compressed flag, the reserved words and the body.
        for (size_t at : {size_t{16}, size_t{20}, size_t{59}, good.size() - 1}) {
            if (at >= good.size()) continue;
            std::string bad = good;
            bad[at] ^= 0x40;
            setContents(bad);
            tqsFile r(path.c_str());
            EXPECT_TRUE(r.tqs()) << "header still checks";
            EXPECT_EQ(r.checkmd(), 0) << body << " at " << at;
            EXPECT_FALSE(r);
        }
    }
}

TEST_F(TqsFileTest, DamagedOrUnfinishedFilesAreRefused) {
    writeFile("12345");
    const std::string good = contents();
    for (size_t at : {size_t{0}, size_t{11}, size_t{15}}) {  // check word, type, revision
        std::string bad = good;
        bad[at] ^= 1;
        setContents(bad);
        EXPECT_FALSE(tqsFile(path.c_str()).tqs()) << at;
    }
    setContents(good.substr(0, 59));
    EXPECT_FALSE(tqsFile(path.c_str()).tqs());

    writeFile("body", false);  // never finished
    tqsFile r(path.c_str());
    EXPECT_TRUE(r.tqs());
    EXPECT_EQ(r.md(), 0xFFFFFFFFu);
    EXPECT_EQ(r.checkmd(), 0);
    EXPECT_FALSE(r.tqs());
    EXPECT_EQ(r.checkmd(), 0);
}

TEST_F(TqsFileTest, MissingFilesAndClosedStreams) {
    tqsFile missing((dir + "/none").c_str());
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing(), nullptr);
    EXPECT_EQ(missing.digest(), -1);
    EXPECT_EQ(missing.checkmd(), 0);
    EXPECT_EQ(missing.addmd(), 0);
    tqsFile none(nullptr);
    EXPECT_FALSE(none);

    tqsFile noDir((dir + "/no/such/dir").c_str(), 1, 1, 1);
    EXPECT_FALSE(noDir);
    EXPECT_EQ(noDir.addmd(), 0);

    writeFile("x");
    tqsFile r(path.c_str());
    EXPECT_EQ(r.addmd(), 0);  // only a writer finishes a file
    r.close();
    EXPECT_EQ(r(), nullptr);
    EXPECT_EQ(r.digest(), -1);
    EXPECT_EQ(r.type(), 3u);  // the header stays readable
}

}  // namespace
