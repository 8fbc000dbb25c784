#include "sysutil/compressedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>

#include "testing/logsink.h"
#include "testing/scratch.h"
#include "tracelog/trace.h"

using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// A file name with a blank, a semicolon and a quote: one word to the shell all the same.
const std::string kAwkwardName = "my data;x'y";
const std::string kText = "first line\nsecond line\n";

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::string readAll(FILE* f) {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// The compression settings for the life of the object.
class Settings {
  public:
    Settings(const char* compress, const char* uncompress, const char* extension)
        : compress_("COMPRESSCOMMAND"),
          uncompress_("UNCOMPRESSCOMMAND"),
          extension_("COMPRESSEXTENSION") {
        compress_.putEnv(compress);
        uncompress_.putEnv(uncompress);
        extension_.putEnv(extension);
    }
    ~Settings() {
        compress_.putEnv(nullptr);
        uncompress_.putEnv(nullptr);
        extension_.putEnv(nullptr);
    }

  private:
    CvEnvironment compress_, uncompress_, extension_;
};

class CompressedFileTest : public ::testing::Test {
  protected:
    // Writes kText through a CompressedFile and reads it back by the name without the
    // extension; `written` is where the compressed file must land.
    void roundTrip(const std::string& name, const std::string& written, const std::string& magic) {
        {
            CompressedFile out(name.c_str(), "w", 1);
            ASSERT_FALSE(!out);
            EXPECT_EQ(out.piped(), 1);
            ASSERT_GE(std::fputs(kText.c_str(), out), 0);
            EXPECT_EQ(out.close(), 1);
        }
        ASSERT_TRUE(exists(written));
        EXPECT_FALSE(exists(name));
        EXPECT_EQ(readText(written).substr(0, magic.size()), magic);
        CompressedFile in(name.c_str(), "r", 0);
        ASSERT_FALSE(!in);
        EXPECT_EQ(in.piped(), 1);
        EXPECT_EQ(readAll(in), kText);
        EXPECT_EQ(in.close(), 1);
    }

    ScratchDir dir_{ScratchDir::Enter};
};

}  // namespace

TEST_F(CompressedFileTest, WritesAndReadsThroughCompress) {
    const std::string name = dir_.file(kAwkwardName);
    roundTrip(name, name + ".Z", "\x1f\x9d");
}

TEST_F(CompressedFileTest, WritesAndReadsThroughConfiguredGzip) {
    Settings gzip("gzip -c >", "gzip -dc < ", ".gz");
    const std::string name = dir_.file(kAwkwardName);
    roundTrip(name, name + ".gz", "\x1f\x8b");
    // A name that carries the extension is compressed whatever `compress` says.
    const std::string explicitName = dir_.file("explicit.gz");
    {
        CompressedFile out(explicitName.c_str(), "a", 0);
        ASSERT_FALSE(!out);
        std::fputs("x", out);
    }
    EXPECT_EQ(readText(explicitName).substr(0, 2), "\x1f\x8b");
}

TEST_F(CompressedFileTest, PlainFilesAreUsedAsTheyAre) {
    const std::string name = dir_.file("data");
    {
        CompressedFile out(name.c_str(), "w", 0);
        ASSERT_FALSE(!out);
        EXPECT_EQ(out.piped(), 0);
        std::fputs("plain\n", out);
    }
    EXPECT_EQ(readText(name), "plain\n");
    writeText(name + ".Z", "not read");
    CompressedFile in(name.c_str(), "r", 0);
    EXPECT_EQ(in.piped(), 0);
    EXPECT_EQ(readAll(in), "plain\n");

    CompressedFile missing(dir_.file("missing").c_str(), "r", 0);
    EXPECT_TRUE(!missing);
    EXPECT_EQ(missing.piped(), 0);
    EXPECT_EQ(missing.close(), 1);
}

TEST_F(CompressedFileTest, FailedCommandIsReportedAtClose) {
    const std::string name = dir_.file("out");
    {
        // The "compressor" exits without reading: the writes fail and close says so.
        Settings failing("exit 1 >", " uncompress < ", ".Z");
        CompressedFile out(name.c_str(), "w", 1);
        ASSERT_FALSE(!out);
        const std::string block(1 << 16, 'x');
        for (int i = 0; i < 32; ++i) std::fwrite(block.data(), 1, block.size(), out);
        EXPECT_EQ(out.close(), 0);
        EXPECT_EQ(out.close(), 1) << "a second close does nothing";
    }
    writeText(name + ".Z", "not compressed data");
    CompressedFile corrupt(name.c_str(), "r", 0);
    ASSERT_FALSE(!corrupt);
    readAll(corrupt);
    EXPECT_EQ(corrupt.close(), 0);
}

TEST_F(CompressedFileTest, ReaderMayStopEarly) {
    const std::string name = dir_.file("big");
    {
        CompressedFile out(name.c_str(), "w", 1);
        ASSERT_FALSE(!out);
        for (int i = 0; i < 200000; ++i) std::fprintf(out, "line %d\n", i);
        ASSERT_EQ(out.close(), 1);
    }
    CompressedFile in(name.c_str(), "r", 0);
    ASSERT_FALSE(!in);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "line 0\n");
    EXPECT_EQ(in.close(), 1);
}

TEST_F(CompressedFileTest, StreamsWriteAndReadThroughTheCommand) {
    const std::string name = dir_.file(kAwkwardName);
    {
        CompressedStream out(name.c_str(), "w", 1);
        ASSERT_EQ(out.good(), 1);
        ASSERT_EQ(out.isForWriting(), 1);
        for (int i = 0; i < 1000; ++i) *out.out() << "line " << i << "\n";
        out.close();
        EXPECT_EQ(out.out(), nullptr);
        EXPECT_EQ(out.file().close(), 1);
    }
    CompressedStream in(name.c_str(), "r", 0);
    ASSERT_EQ(in.good(), 1);
    EXPECT_EQ(in.isForWriting(), 0);
    std::string line;
    int lines = 0;
    while (std::getline(*in.in(), line)) EXPECT_EQ(line, "line " + std::to_string(lines++));
    EXPECT_EQ(lines, 1000);

    CompressedStream missing(dir_.file("missing").c_str(), "r", 0);
    EXPECT_EQ(missing.good(), 0);
    EXPECT_EQ(missing.in(), nullptr);
}
