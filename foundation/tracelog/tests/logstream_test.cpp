#include "tracelog/logstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/capture.h"
#include "testing/scratch.h"
#include "tracelog/namedvar.h"
#include "tracelog/trace.h"

namespace {

class LogFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "logstream" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
    }
    void TearDown() override {
        for (const char* n : {"/a.log", "/b.log"}) unlink((dir_ + n).c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

}  // namespace

TEST(LogStream, StreambufTraceSwitchIsDeclaredWhenTheLibraryLoads) {
    CvGlobalNamedVariable& environment = CvGlobalNamedVariable::create("Environment");
    EXPECT_NE(environment.priv()->find("CV_TRACE_STREAMBUF"), nullptr);
}

TEST(LogStream, DefaultCreationFunctionInstallsNothing) {
    std::ostringstream fallback;
    EXPECT_EQ(CvLogStream::init(&fallback), &fallback);
    EXPECT_EQ(CvLogStream::init(&fallback), &fallback);
    EXPECT_EQ(CvLogStream::_ostream, nullptr);
    EXPECT_EQ(CvLogStream::setstream(&std::cerr), 0);
}

namespace {
std::ostringstream* made = nullptr;
std::ostream* makeLog() {
    return made;
}
}  // namespace

TEST(LogStream, CreationFunctionInstallsItsStreamAndRedirectsStandardStreams) {
    std::ostringstream log;
    made = &log;
    CvLogStream::setCreateFunc(makeLog);
    EXPECT_EQ(CvLogStream::init(nullptr), &log);
    std::cerr << "to the log";
    EXPECT_EQ(log.str(), "to the log");
    EXPECT_EQ(CvOutputStreambuf::flags(log.rdbuf()), 3);

    CvLogStream handle(&log);
    handle.reset();
    EXPECT_EQ(CvOutputStreambuf::flags(log.rdbuf()), 0);

    // A standard stream that other code has redirected elsewhere is left alone.
    EXPECT_EQ(CvOutputStreambuf::assign_clogbuf(log.rdbuf()), 1);  // saves its own buffer
    EXPECT_EQ(CvOutputStreambuf::restore_clogbuf(), 1);
    std::ostringstream other;
    std::streambuf* own = std::clog.rdbuf(other.rdbuf());
    EXPECT_EQ(CvOutputStreambuf::reassign(4, log), 0);
    EXPECT_EQ(CvOutputStreambuf::restore(log), 0);
    EXPECT_EQ(std::clog.rdbuf(), other.rdbuf());
    std::clog.rdbuf(own);
    CvLogStream::setCreateFunc(nullptr);
    made = nullptr;
    EXPECT_EQ(CvLogStream::_ostream, nullptr);
}

TEST_F(LogFiles, InstalledFileReceivesTraceAndStandardErrorUntilClosed) {
    {
        CvLogEnv env;
        ASSERT_TRUE(env.openLog(path("a.log").c_str(), true));
        CvTraceStatic::output("F()", "into the file");
        std::cerr << "stderr text" << std::endl;
        EXPECT_TRUE(env.closeLog());
        EXPECT_EQ(CvLogStream::_ostream, nullptr);
        EXPECT_EQ(std::cerr.rdbuf(), CvOutputStreambuf::_cerrbuf);
        EXPECT_EQ(std::cout.rdbuf(), CvOutputStreambuf::_coutbuf);
    }
    const std::string text = tvtest::readText(path("a.log"));
    EXPECT_NE(text.find("|into the file\n"), std::string::npos);
    EXPECT_NE(text.find("stderr text\n"), std::string::npos);

    tvtest::captureStderr();
    CvTraceStatic::output("F()", "back on stderr");
    EXPECT_NE(tvtest::capturedStderr().find("back on stderr"), std::string::npos);
}

TEST_F(LogFiles, OpenWithoutInstallAndReopenKeepsInstalling) {
    CvLogEnv env;
    ASSERT_TRUE(env.openLog(path("a.log").c_str(), false));
    EXPECT_FALSE(env.isInstalled());
    EXPECT_FALSE(env.closeLog());

    ASSERT_TRUE(env.openLog(path("a.log").c_str(), true));
    ASSERT_TRUE(env.openLog(path("b.log").c_str(), false));  // installed before: stays installed
    EXPECT_TRUE(env.isInstalled());
    CvTraceStatic::output("F()", "second file");
    EXPECT_TRUE(env.closeLog());
    EXPECT_NE(tvtest::readText(path("b.log")).find("second file"), std::string::npos);
    EXPECT_EQ(tvtest::readText(path("a.log")).find("second file"), std::string::npos);
}

TEST_F(LogFiles, FailedOpenKeepsTheInstalledLog) {
    CvLogEnv env;
    ASSERT_TRUE(env.openLog(path("a.log").c_str(), true));
    EXPECT_FALSE(env.openLog((dir_ + "/missing/dir/x.log").c_str(), true));
    EXPECT_TRUE(env.isInstalled());
    CvTraceStatic::output("F()", "still here");
    env.closeLog();
    const std::string text = tvtest::readText(path("a.log"));
    EXPECT_NE(
        text.find("Error! Unable to open log file for writing: " + dir_ + "/missing/dir/x.log"),
        std::string::npos);
    EXPECT_NE(text.find("still here"), std::string::npos);
}

TEST_F(LogFiles, LogFileIsNotInheritedByChildren) {
    CvLogEnv env;
    ASSERT_TRUE(env.openLog(path("a.log").c_str(), false));
    // The only descriptor on the file must carry FD_CLOEXEC.
    bool found = false;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[512];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path("a.log") == target) {
            found = true;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_TRUE(found);
}
