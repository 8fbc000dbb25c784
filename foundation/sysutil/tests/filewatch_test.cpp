#include "sysutil/filewatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/clock.h"
#include "testing/timerserver.h"
#include "tracelog/logstream.h"
#include "tracelog/namedvar.h"
#include "testing/scratch.h"

namespace {

struct Counting : FileChangedListener {
    using FileChangedListener::FileChangedListener;
    ~Counting() override { stopWatching(); }
    void fileChanged(const FileChecker& c) override {
        ++changes;
        seen = c.lastModified;
    }
    int changes = 0;
    int64_t seen = 0;
};

class FileWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.str();
        file_ = dir_ + "/watched.properties";
        write("FILEWATCH.COLOUR = red\n", 1000000);
        clock_.set(2005, 3, 9, 10, 0, 0);
        server_ = tvtest::FakeTimerServer::make();
    }
    void TearDown() override {
        TimerServer::deleteTimerServer();
    }
    // Writes the file and sets its modification time.
    void write(const std::string& text, time_t mtime) {
        std::ofstream(file_) << text;
        setMtime(mtime);
    }
    void setMtime(time_t mtime) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
    }
    void tick() {
        clock_.advance(30);
        server_->timerExpired();
    }
    tvtest::ScratchDir scratch_;
    std::string dir_, file_;
    tvtest::FakeClock clock_;
    tvtest::FakeTimerServer* server_ = nullptr;
};

}  // namespace

TEST_F(FileWatch, CheckerSeesForwardChangesOnly) {
    FileChecker c(file_.c_str());
    EXPECT_TRUE(c.hasChanged());
    EXPECT_EQ(c.lastModified, 1000000);
    EXPECT_FALSE(c.hasChanged());
    setMtime(999000);  // moved back: not a change
    EXPECT_FALSE(c.hasChanged());
    setMtime(1000001);
    EXPECT_TRUE(c.hasChanged());
    unlink(file_.c_str());
    EXPECT_FALSE(c.hasChanged());
    EXPECT_EQ(c.lastModified, 1000001);
    write("x", 1000002);  // back with a later time
    EXPECT_TRUE(c.hasChanged());

    FileChecker missing((dir_ + "/none").c_str());
    EXPECT_FALSE(missing.hasChanged());
    EXPECT_FALSE(missing.hasChanged());
}

TEST_F(FileWatch, ListenerFiresOncePerChange) {
    Counting l(file_.c_str());
    EXPECT_EQ(server_->entries(), 1);
    l.initialCheck();
    EXPECT_EQ(l.changes, 1);
    tick();  // 30 seconds on: unchanged
    EXPECT_EQ(l.changes, 1);
    setMtime(1000005);
    setMtime(1000009);  // two changes between looks count once
    tick();
    EXPECT_EQ(l.changes, 2);
    EXPECT_EQ(l.seen, 1000009);
    tick();
    EXPECT_EQ(l.changes, 2);
    clock_.advance(10);
    server_->timerExpired();  // not yet due
    setMtime(1000010);
    server_->timerExpired();
    EXPECT_EQ(l.changes, 2);
    clock_.advance(20);
    server_->timerExpired();
    EXPECT_EQ(l.changes, 3);
}

TEST_F(FileWatch, DestroyedListenerStopsItsTimer) {
    auto l = std::make_unique<Counting>(file_.c_str());
    EXPECT_EQ(server_->entries(), 1);
    l.reset();
    EXPECT_EQ(server_->entries(), 0);
    tick();
}

TEST_F(FileWatch, PropertiesAreReadAgainAfterEachChange) {
    std::ostringstream log;
    CvLogStream::setstream(&log);
    PropertyParserListener p(file_.c_str());
    p.initialCheck();
    const CvGlobalProperty colour("FILEWATCH.COLOUR");
    EXPECT_EQ(colour.variable().text(), "red");
    write("FILEWATCH.COLOUR = blue\n", 1000100);
    tick();
    EXPECT_EQ(colour.variable().text(), "blue");
    tick();  // unchanged: not read again
    CvLogStream::setstream(nullptr);
    const std::string trace = log.str();
    size_t reloads = 0;
    for (size_t at = trace.find("PropertyParserListener::fileChanged()"); at != std::string::npos;
         at = trace.find("PropertyParserListener::fileChanged()", at + 1))
        ++reloads;
    EXPECT_EQ(reloads, 2u);
    EXPECT_NE(trace.find(file_), std::string::npos);
}
