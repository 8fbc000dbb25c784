#include "kitext/zlib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {
RWCString bytes(const std::string& s) {
    return RWCString(s.data(), s.size());
}

void writeFile(const std::string& path, const RWCString& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.length()));
}

// A scratch directory removed with the fixture.
class ZlibFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.str();
        if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with zlib is not available";
    }
    tvtest::ScratchDir scratch_;
    std::string path(const char* name) const { return dir_ + "/" + name; }
    void python(const std::string& script) const {
        const std::string cmd = "python3 -c \"" + script + "\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    std::string dir_;
};

std::string sampleText() {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "cell " + std::to_string(i % 97) + "\tvalue\n";
    s.push_back('\0');
    s += "tail after a NUL byte";
    return s;
}
}  // namespace

TEST(Zlib, RoundTripsAnyBytes) {
    const std::string big = sampleText();
    for (const std::string& s : {std::string(), std::string("a"), std::string("\0\0x\0", 4), big}) {
        bool ok = false;
        const RWCString packed = ZLIB::compress(bytes(s), -1, 1, &ok);
        EXPECT_TRUE(ok);
        ASSERT_GE(packed.length(), 2u);
        // RFC 1950 header: deflate with a 32K window, header check multiple of 31.
        EXPECT_EQ(static_cast<unsigned char>(packed[0u]), 0x78);
        EXPECT_EQ(((static_cast<unsigned char>(packed[0u]) << 8) |
                   static_cast<unsigned char>(packed[1u])) %
                      31,
                  0);
        const RWCString back = ZLIB::decompress(packed, 1, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(back.str(), s);
    }
    // Incompressible input makes the compressor grow its output buffer.
    std::string noise;
    unsigned x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    EXPECT_EQ(ZLIB::decompress(ZLIB::compress(bytes(noise), 9, 1), 1).str(), noise);
}

TEST(Zlib, EmptyInputDecompressesToNothingWithoutReport) {
    tvtest::captureStderr();
    bool ok = false;
    EXPECT_TRUE(ZLIB::decompressRaw("", 0, 0, &ok).isNull());
    EXPECT_TRUE(ok);
    EXPECT_EQ(tvtest::capturedStderr(), "");
}

TEST(Zlib, BadStreamsFail) {
    const RWCString packed = ZLIB::compress(bytes(sampleText()), -1, 1);
    const RWCString truncated(packed.data(), packed.length() / 2);
    RWCString damaged = packed;
    damaged[packed.length() - 1] ^= 0x55;  // Adler-32 check no longer matches
    const RWCString gzipLike("\x1f\x8b\x08\x00garbage", 12);

    for (const RWCString& bad :
         {RWCString("plain text, not a zlib stream"), gzipLike, truncated, damaged}) {
        try {
            ZLIB::decompress(bad, 1);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "ZLIB decompression failure");
        }
        tvtest::captureStderr();
        bool ok = true;
        const RWCString partial = ZLIB::decompressRaw(bad.data(), bad.length(), 0, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(tvtest::capturedStderr(), "ZLIB decompression failure\n");
        // What was decoded before the damage is handed back.
        EXPECT_EQ(partial.str(), sampleText().substr(0, partial.length()));
    }
}

TEST(Zlib, InvalidLevelFailsVisibly) {
    EXPECT_THROW(ZLIB::compress("text", 12, 1), CvException);
    tvtest::captureStderr();
    bool ok = true;
    EXPECT_TRUE(ZLIB::compress("text", 12, 0, &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_EQ(tvtest::capturedStderr(), "");
}

TEST(Zlib, DecompressionStopsAtTheLimit) {
    const RWCString bomb = ZLIB::compress(RWCString('\0', 4u << 20), 9, 1);
    ASSERT_LT(bomb.length(), 10000u);
    const size_t saved = ZLIB::decompressionLimit();
    ZLIB::decompressionLimit(1u << 20);
    try {
        ZLIB::decompress(bomb, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "ZLIB decompression failure");
    }
    tvtest::captureStderr();
    bool ok = true;
    EXPECT_EQ(ZLIB::decompress(bomb, 0, &ok).length(), 1u << 20);
    EXPECT_FALSE(ok);
    tvtest::capturedStderr();
    // Exactly at the limit is allowed.
    EXPECT_EQ(ZLIB::decompress(ZLIB::compress(RWCString('x', 1u << 20), -1, 1), 1).length(),
              1u << 20);
    ZLIB::decompressionLimit(saved);
}

TEST_F(ZlibFiles, PythonReadsWhatWeWrite) {
    const std::string text = sampleText();
    writeFile(path("ours.z"), ZLIB::compress(bytes(text), -1, 1));
    python("import zlib; d = zlib.decompress(open('" + path("ours.z") + "', 'rb').read()); open('" +
           path("ours.out") + "', 'wb').write(d)");
    EXPECT_EQ(tvtest::readText(path("ours.out")), text);
}

TEST_F(ZlibFiles, WeReadWhatPythonWrites) {
    const std::string text = sampleText();
    writeFile(path("plain"), bytes(text));
    for (int level : {1, 6, 9}) {
        python("import zlib; open('" + path("py.z") + "', 'wb').write(zlib.compress(open('" +
               path("plain") + "', 'rb').read(), " + std::to_string(level) + "))");
        const std::string packed = tvtest::readText(path("py.z"));
        bool ok = false;
        EXPECT_EQ(
            ZLIB::decompressRaw(packed.data(), static_cast<unsigned>(packed.size()), 1, &ok).str(),
            text);
        EXPECT_TRUE(ok);
    }
}

// gzip files as the gzip program writes them, and the same limit as zlib streams.
TEST_F(ZlibFiles, GzipStreamsFromTheGzipProgram) {
    const std::string text = sampleText();
    writeFile(path("plain"), bytes(text));
    const tvtest::ProgramRun packed = tvtest::runProgram({"/usr/bin/gzip", "-c", path("plain")});
    ASSERT_EQ(packed.status, 0) << packed.err;
    bool ok = false;
    EXPECT_EQ(ZLIB::gunzip(packed.out.data(), static_cast<unsigned>(packed.out.size()), 1, &ok).str(), text);
    EXPECT_TRUE(ok);
    // A zlib stream is not a gzip one.
    const RWCString zlibStream = ZLIB::compress(bytes(text), -1, 1);
    EXPECT_THROW(ZLIB::gunzip(zlibStream.data(), static_cast<unsigned>(zlibStream.length()), 1), CvException);

    const tvtest::ProgramRun bomb = tvtest::runProgram({"/usr/bin/gzip", "-c"}, {60000, std::string(4u << 20, '\0')});
    ASSERT_EQ(bomb.status, 0);
    const size_t saved = ZLIB::decompressionLimit();
    ZLIB::decompressionLimit(1u << 20);
    EXPECT_THROW(ZLIB::gunzip(bomb.out.data(), static_cast<unsigned>(bomb.out.size()), 1), CvException);
    ZLIB::decompressionLimit(saved);
}
