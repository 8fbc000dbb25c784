#include "sysutil/uniquename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"

using tvtest::EnvVar;
using tvtest::readText;
using tvtest::ScratchDir;
#include "sysutil/pipestream.h"

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string base(const RWEString& path) {
    const size_t slash = path.last('/');
    return slash == RW_NPOS ? path.str() : path.str().substr(slash + 1);
}

}  // namespace

TEST(UniqueFilenameTest, PrefixIsCleanedAndTheFileCreatedExclusively) {
    ScratchDir dir{ScratchDir::Enter};
    const RWEString where = dir.path().string();
    const struct {
        const char* prefix;
        const char* exclude;
        const char* suffix;
        const char* start;
    } cases[] = {{"a/b:c", "", nullptr, "abc"},
                 {"a/b:c", "", "_x", "abc_x"},
                 {"a;b?c*d", "d", nullptr, "abc"},
                 {"longprefix", "", nullptr, "longp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        UniqueFilename name;
        name.generate(where, c.prefix, c.exclude, c.suffix);
        ASSERT_FALSE(name.filename().isNull());
        EXPECT_EQ(name.filename().str().substr(0, where.length() + 1), (where + "/").str());
        EXPECT_EQ(base(name()).substr(0, std::string(c.start).size()), c.start);
        EXPECT_EQ(base(name()).size(), std::string(c.start).size() + 6);
        struct stat st {};
        ASSERT_EQ(::lstat(name().data(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        name.unlink();
        EXPECT_FALSE(exists(name().str()));
    }
    EXPECT_EQ(UniqueFilename::_standard_exclude.length(), 19u);
}

TEST(UniqueFilenameTest, DirectoryRules) {
    ScratchDir dir{ScratchDir::Enter};
    const std::string tmpdir = dir.file("tmp");
    ::mkdir(tmpdir.c_str(), 0755);
    {
        EnvVar env("TMPDIR", tmpdir);
        UniqueFilename chosen("pre");
        EXPECT_EQ(chosen().view().substr(0, tmpdir.size() + 4), tmpdir + "/pre");
        UniqueFilename given(RWEString(dir.path().string()), "pre");
        EXPECT_EQ(given().view().substr(0, dir.path().string().size() + 4),
                  dir.path().string() + "/pre")
            << "a directory given wins";
        UniqueFilename plain;
        EXPECT_EQ(base(plain()).substr(0, 4), "file");
    }
    {
        EnvVar env("TMPDIR", dir.file("missing"));
        UniqueFilename fallback("pre");
        EXPECT_EQ(fallback().view().substr(0, 8), "/tmp/pre");
        fallback.unlink();
    }
    UniqueFilename nowhere(RWEString(dir.file("missing")), "pre");
    EXPECT_TRUE(nowhere().isNull());
    nowhere.unlink();
}

TEST(UniqueFilenameTest, TemporaryNamesRemoveTheirFileWhenAsked) {
    ScratchDir dir{ScratchDir::Enter};
    const RWEString where = dir.path().string();
    std::string kept, removed;
    {
        TempFilename keep(where, "k", 0);
        TempFilename drop(where, "d", 1);
        kept = keep().str();
        removed = drop().str();
        EXPECT_TRUE(exists(kept));
        EXPECT_TRUE(exists(removed));
    }
    EXPECT_TRUE(exists(kept));
    EXPECT_FALSE(exists(removed));
}

TEST(UniqueFilenameTest, TempFileWritesAndRemovesItsFile) {
    ScratchDir dir{ScratchDir::Enter};
    EnvVar env("TMPDIR", dir.path().string());
    std::string name;
    {
        TempFile file;
        ASSERT_EQ(file.isValid(), 1);
        name = file.filename().str();
        EXPECT_EQ(base(file.filename()).substr(0, 4), "CVRN");
        file.os() << "spool text" << std::flush;
        EXPECT_EQ(readText(name), "spool text");
    }
    EXPECT_FALSE(exists(name));
}

TEST(UniqueFilenameTest, CommandStartedMeanwhileDoesNotInheritTheTempFile) {
    const tvtest::ScratchDir dir;
    const tvtest::EnvVar env("TMPDIR", dir.str());
    TempFile file;
    ASSERT_EQ(file.isValid(), 1);
    file.os() << "spool" << std::flush;
    // The command lists where its own descriptors lead.
    PipeIFStream listing("ls -l /proc/self/fd/");
    std::string all, line;
    while (std::getline(listing, line)) all += line + "\n";
    EXPECT_NE(all.find(" -> "), std::string::npos) << all;
    EXPECT_EQ(all.find(file.filename().str()), std::string::npos) << all;
}
