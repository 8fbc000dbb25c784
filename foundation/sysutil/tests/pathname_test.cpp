#include "sysutil/pathname.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/logstream.h"

using tvtest::EnvVar;
using tvtest::ScratchDir;

namespace {

class PathnameTest : public ::testing::Test {
  protected:
    void SetUp() override { CvLogStream::setstream(&out_); }
    void TearDown() override { CvLogStream::setstream(nullptr); }

    std::string expand(const char* text) { return Pathname::expandEnvVars(text).str(); }

    std::ostringstream out_;  // standard output and error
};

}  // namespace

TEST_F(PathnameTest, AppendingAndSplitting) {
    const struct {
        const char* path;
        const char* append;
        const char* joined;
    } appends[] = {{"a", "b", "a/b"},
                   {"a/", "b", "a/b"},
                   {"", "b", "b"},
                   {"a", "/x", "/x"},
                   {"a", nullptr, "a/"}};
    for (const auto& c : appends) {
        Pathname p(c.path);
        p += c.append;
        EXPECT_EQ(p.pathname(), c.joined) << c.path;
    }
    EXPECT_EQ(Pathname("dir", "name").pathname(), "dir/name");
    EXPECT_EQ(Pathname(nullptr, "name").pathname(), "name");

    const struct {
        const char* path;
        const char* dir;
        const char* base;
    } splits[] = {{"/a/b/c", "/a/b/", "c"},
                  {"/c", "/", "c"},
                  {"c", "c", ""},
                  {"a/b/", "a/b/", ""},
                  {"", "", ""}};
    for (const auto& c : splits) {
        Pathname p(c.path);
        EXPECT_EQ(p.dirname(), c.dir) << c.path;
        EXPECT_EQ(p.basename(), c.base) << c.path;
    }
    Pathname p("/a/b/c");
    EXPECT_EQ(p.chop().pathname(), "/a/b/");
    EXPECT_EQ(p.chop().pathname(), "/a/b/");
    EXPECT_EQ(p.length(), 5);
}

TEST_F(PathnameTest, ExpandsHomeAndVariablesRecursively) {
    EnvVar home("HOME", "/h"), a("A", "1"), b("B", "2"), unset("TELVORA_UNSET", std::nullopt);
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"~/x", "/h/x"},        {"~x", "~x"},         {"a/~/x", "a/~/x"},
        {"$HOME/x", "$HOME/x"}, {"${A}/${B}", "1/2"}, {"${TELVORA_UNSET}z", "z"},
        {"${}z", "z"},          {"${A", "${A"},       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.text), c.expanded) << c.text;
    EXPECT_EQ(expand(nullptr), "");
    {
        EnvVar nested("A", "${B}x"), inner("B", "y");
        EXPECT_EQ(expand("${A}"), "yx");
    }
    {
        EnvVar homeInValue("A", "~/d");
        EXPECT_EQ(expand("/p/${A}"), "/p//h/d");
    }
    // The split happens on the stored text; a "/" in a value never moves it.
    EnvVar slashy("A", "x/y");
    Pathname p("${A}/file");
    EXPECT_EQ(p.dirname(1), "x/y/");
    EXPECT_EQ(p.basename(1), "file");
    EXPECT_EQ(p.dirname(0), "${A}/");
    EXPECT_EQ(static_cast<RWEString>(p), "x/y/file");
    EXPECT_EQ(out_.str(), "");
}

TEST_F(PathnameTest, RecursiveReferenceStopsWithAMessage) {
    const struct {
        const char* a;
        const char* text;
        const char* reference;
        const char* result;
    } cases[] = {{"${A}", "${A}/z", "${A}", "${A}/z"},
                 {"${B}${B}", "${A}", "${B}", "y${B}"},
                 {"${A}", "${A}/${B}", "${A}", "${A}/${B}"}};
    EnvVar b("B", "y");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EnvVar a("A", c.a);
        out_.str("");
        EXPECT_EQ(expand(c.text), c.result);
        EXPECT_EQ(out_.str(), std::string("Error: Pathname::expandEnvVars(): \"") + c.reference +
                                  "\" is recursively defined.\n");
    }
}

TEST_F(PathnameTest, AbsoluteRelativeAndNetworkForms) {
    ScratchDir dir{ScratchDir::Enter};
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(Pathname("x").absolutePath(), cwd + "/x");
    EXPECT_EQ(Pathname("/x").absolutePath(), "/x");
    EXPECT_EQ(Pathname("").absolutePath(), "");

    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    std::string expected = std::string("\\\\~") + host + cwd + "/x";
    for (size_t i = 3; i < expected.size(); ++i)
        if (expected[i] == '/') expected[i] = '\\';
    EXPECT_EQ(Pathname("x").ntPath(), expected);

    ASSERT_EQ(::mkdir("a", 0755), 0);
    ASSERT_EQ(::mkdir("a/b", 0755), 0);
    ASSERT_EQ(::chdir("a/b"), 0);
    const std::string here = cwd + "/a/b";
    const struct {
        std::string target;
        std::string relative;
    } cases[] = {{here + "/c/d", "./c/d"},
                 {cwd + "/a/x", "../x"},
                 {here, "."},
                 {cwd + "/a", ".."},
                 {"/zz-elsewhere/y", "/zz-elsewhere/y"},
                 {"rel", "rel"},
                 {here + "//c/", "./c"}};
    for (const auto& c : cases)
        EXPECT_EQ(Pathname::getRelativePath(c.target.c_str()), c.relative) << c.target;
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(Pathname("x").absolutePath(), "//x");
    EXPECT_EQ(Pathname::getRelativePath("/usr/lib"), "./usr/lib");

    RWEString s = "x";
    EXPECT_EQ(Pathname::prependDotDot("a/b/c", s), "../../x");
    EXPECT_EQ(s, "../../x");
}

TEST_F(PathnameTest, FileOperationsUseTheStoredPath) {
    ScratchDir dir{ScratchDir::Enter};
    const mode_t mask = ::umask(022);
    Pathname file(dir.file("f").c_str());
    EXPECT_EQ(file.exists(), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(file.ensureStatus(S_IFREG | 0640), 1);
    EXPECT_EQ(file.exists(), 1);
    EXPECT_EQ(file.permissionStatus(S_IFREG | 0640), 1);
    EXPECT_EQ(file.changePermission(0600), 1);
    EXPECT_EQ(file.permissionStatus(S_IFREG | 0640), 0);
    EXPECT_EQ(file.ensureStatus(S_IFREG | 0600), 1);
    EXPECT_EQ(Pathname(dir.file("missing/f").c_str()).createFile(0600), 0);
    // Descriptor 0 is a descriptor like any other.
    const int savedStdin = ::dup(0);
    ::close(0);
    EXPECT_EQ(Pathname(dir.file("zero").c_str()).createFile(0600), 1);
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_EQ(Pathname(dir.file("zero").c_str()).exists(), 1);
    EXPECT_EQ(Pathname(dir.path().string().c_str()).isdir(), 1);
    EXPECT_EQ(file.isdir(), 0);
    EXPECT_EQ(Pathname(dir.file("missing").c_str()).isdir(), 0);
    ::umask(mask);
}
