// The pipe-directory output with real named pipes (mkfifo) read by reader descriptors and
// a `cat` child, one pipe reached through a symbolic link, a full pipe and a directory
// that others may write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "eventhub/eventgroup.h"
#include "eventhub/eventpipedir.h"
#include "eventhub/eventdispatcher.h"
#include "gwmodel/events.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

// A reader that holds the pipe open without blocking; read() takes what has arrived.
class Reader {
  public:
    explicit Reader(const std::string& path) : _fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Reader() {
        if (_fd >= 0) ::close(_fd);
    }
    std::string read() {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    int fd() const { return _fd; }

  private:
    int _fd;
};

class PipeDirectoryTest : public ::testing::Test {
  protected:
    PipeDirectoryTest() : dir(scratch.str() + "/pipes") {
        ::mkdir(dir.c_str(), 0700);
        for (const char* p : {"a", "b"}) ::mkfifo((dir + "/" + p).c_str(), 0600);
        ::mkfifo(outside().c_str(), 0600);
        EXPECT_EQ(::symlink(outside().c_str(), (dir + "/d").c_str()), 0);
        tvtest::writeText(dir + "/c", "plain\n");
    }
    std::string outside() const { return scratch.str() + "/elsewhere"; }
    static EventGroup* group(std::initializer_list<const char*> ids) {
        auto* g = new EventGroup;
        for (const char* id : ids) g->events().append(CvEvent::buildMessage(id));
        return g;
    }

    tvtest::ScratchDir scratch;
    std::string dir;
    EventServerDispatcher dispatcher{1000};
    EventOutputProcessor processor{"", dispatcher, 30, 0};
};

}  // namespace

TEST_F(PipeDirectoryTest, EveryPipeAndLinkedPipeGetsTheIdsOnceAndPlainFilesAreLeftAlone) {
    Reader a(dir + "/a"), b(dir + "/b");
    // A writer kept open on the linked pipe, so that cat neither waits for one nor ends
    // when the device closes its side.
    const int keeper = ::open(outside().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    tvtest::Child linked({"/bin/cat", outside()});
    auto* device = new EventOutputPipeDirectory(processor, dir.c_str());
    ASSERT_TRUE(device->isValid());
    EXPECT_EQ(processor.numDevices(), 1);
    std::unique_ptr<EventGroup> g(group({"E1", "E2", "E3"}));
    device->sendUpdates(*g);
    EXPECT_EQ(linked.readLine(10), "E1");
    EXPECT_EQ(linked.readLine(5), "E2");
    EXPECT_EQ(linked.readLine(5), "E3");
    EXPECT_EQ(a.read(), "E1\nE2\nE3\n");
    EXPECT_EQ(b.read(), "E1\nE2\nE3\n");
    EXPECT_EQ(tvtest::readText(dir + "/c"), "plain\n");

    device->sendHeartbeat();
    EXPECT_EQ(a.read(), "_HEARTBEAT_\n");
    EXPECT_EQ(b.read(), "_HEARTBEAT_\n");
    EXPECT_EQ(linked.readLine(5), "_HEARTBEAT_");
    ::close(keeper);
}

TEST_F(PipeDirectoryTest, LineEndsInAnIdNeverMakeMoreLines) {
    Reader a(dir + "/a");
    new EventOutputPipeDirectory(processor, dir.c_str());  // the processor owns it
    std::unique_ptr<EventGroup> g(
        group({"<Event Id=\"x&#10;_HEARTBEAT_&#13;&#10;y\"/>", "plain"}));
    ASSERT_EQ(std::string(g->events().at(0)->getId().data()), "x\n_HEARTBEAT_\r\ny");
    processor.sendUpdatesToClients(*g);
    EXPECT_EQ(a.read(), "x&#10;_HEARTBEAT_&#13;&#10;y\nplain\n");
}

TEST_F(PipeDirectoryTest, AFullPipeIsReportedAndTheOthersAreStillServed) {
    Reader a(dir + "/a"), b(dir + "/b");
    {
        // 65,536 unread bytes fill a's buffer.
        const int w = ::open((dir + "/a").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(w, 0);
        const std::string block(65536, 'x');
        EXPECT_EQ(::write(w, block.data(), block.size()), 65536);
        ::close(w);
    }
    EventOutputPipeDirectory device(processor, dir.c_str());
    tvtest::CaptureStdout out;
    std::unique_ptr<EventGroup> g(group({"F1"}));
    device.sendUpdates(*g);
    EXPECT_NE(out.text().find("Error: Unable to write to pipe " + dir + "/a : Pipe full"), std::string::npos)
        << out.text();
    EXPECT_EQ(b.read(), "F1\n");
}

TEST_F(PipeDirectoryTest, ADirectoryOthersMayWriteIsRefused) {
    ::chmod(dir.c_str(), 0777);
    tvtest::CaptureStdout out;
    EventOutputPipeDirectory device(processor, dir.c_str());
    EXPECT_FALSE(device.isValid());
    EXPECT_NE(out.text().find("Error: Unable to open pipe directory " + dir + " : writable by others"),
              std::string::npos)
        << out.text();
    ::chmod(dir.c_str(), 0700);
    EXPECT_TRUE(device.isValid());
}

TEST_F(PipeDirectoryTest, AMissingDirectoryIsNotValidAndTheDeviceLeavesTheProcessor) {
    tvtest::CaptureStdout out;
    auto* device = new EventOutputPipeDirectory(processor, (dir + "/none").c_str());
    EXPECT_FALSE(device->isValid());
    EXPECT_NE(out.text().find("Error: Unable to open pipe directory " + dir + "/none : No such file or directory"),
              std::string::npos)
        << out.text();
    EXPECT_EQ(processor.purge(), 0);
}
