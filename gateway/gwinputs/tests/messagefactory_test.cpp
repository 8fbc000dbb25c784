// Gateway message frames over real descriptors: pipes written in-process, and frames
// written as raw bytes by an independent Python writer into files and named pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gwinputs/messagefactory.h"
#include "gwmessages/messagekinds.h"
#include "gwmodel/events.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/scratch.h"

namespace {

const std::string kWriter = std::string(TELVORA_GWINPUTS_TESTS) + "/framewriter.py";

// Everything written into a pipe by `write`, read after the writing end is closed.
template <class F>
std::string piped(F write) {
    int fds[2];
    if (pipe(fds) != 0) return "(no pipe)";
    write(fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

// Runs the Python writer to completion on `path`.
void writeFrames(const std::string& path, const std::vector<std::string>& frames) {
    std::vector<std::string> args{tvtest::python3(), kWriter, path};
    args.insert(args.end(), frames.begin(), frames.end());
    const auto run = tvtest::runProgram(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

class FactoryTrace : public ::testing::Test {
  protected:
    void SetUp() override { CvMessageFactory::TRACEFLAG = 1; }
    void TearDown() override { CvMessageFactory::TRACEFLAG = 0; }
};

}  // namespace

TEST(CvMessageFactory, WritesFrames) {
    std::unique_ptr<CvHeartbeat> heartbeat(CvMessageFactory::makeHeartbeatMessage("fx", "host12"));
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(piped([&](int fd) { EXPECT_EQ(CvMessageFactory::sendMessage(fd, *heartbeat, CvLegacyFormat), 1); }),
              std::string("\x01\0\0\0\0\0\0\x09" "fx@host12", 17));

    std::unique_ptr<CvConnectRequest> request(CvMessageFactory::makeConnectRequestMessage("hostA", "4242", "SVC"));
    EXPECT_EQ(piped([&](int fd) { EXPECT_EQ(CvMessageFactory::sendMessage(fd, *request, CvLegacyFormat), 1); }),
              std::string("\x02\0\0\0\0\0\0\x0e" "hostA 4242 SVC", 22));

    std::unique_ptr<CvConnectRequest> nameless(CvMessageFactory::makeConnectRequestMessage("", "4242", "SVC"));
    EXPECT_EQ(piped([&](int fd) { EXPECT_EQ(CvMessageFactory::sendMessage(fd, *nameless, CvLegacyFormat), 0); }), "");

    EXPECT_EQ(piped([&](int fd) { EXPECT_EQ(CvMessageFactory::writeMessage(fd, Messagehdr(1), ""), 0); }),
              std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(CvMessageFactory::writeMessage(-1, Messagehdr(1), "x"), 0);

    // What one side writes, the other reads back as the same kind of message.
    std::unique_ptr<CvConnectAccept> accept(CvMessageFactory::makeConnectAcceptMessage("9"));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Fd reader(fds[0]);
    EXPECT_EQ(CvMessageFactory::sendMessage(fds[1], *accept, DataContent::XML), 1);
    close(fds[1]);
    std::unique_ptr<CvMessage> back(CvMessageFactory::receiveMessage(reader.fd));
    ASSERT_TRUE(back);
    auto* accepted = dynamic_cast<CvConnectAccept*>(back->self());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->getEventOutputId(), "9");
    std::unique_ptr<CvEvent> event(CvMessageFactory::makeEventMessage("PKG"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->getId(), "PKG");
}

TEST_F(FactoryTrace, ReadsFramesOfAnIndependentWriter) {
    tvtest::ScratchDir dir;
    const std::string path = dir.file("frames");
    writeFrames(path, {"1,0,-,<CONNECTED EventOutputId=\"9\"/>", "1,0,-,svc@h", "2,0,-,(x)",
                       "3,0,-,<DISCONNECT/>", "19,0,-,<Event Id=\"P\"/>", "1,0,-,svc@h"});
    Fd f(open(path.c_str(), O_RDONLY));
    std::unique_ptr<CvMessage> m(CvMessageFactory::receiveMessage(f.fd));
    ASSERT_TRUE(m);
    EXPECT_NE(dynamic_cast<CvConnectAccept*>(m->self()), nullptr);
    m.reset(CvMessageFactory::receiveMessage(f.fd));
    ASSERT_TRUE(m);
    auto* heartbeat = dynamic_cast<CvHeartbeat*>(m->self());
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat->getService(), "svc");
    EXPECT_EQ(heartbeat->getHostname(), "h");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr) << i;
    // The kinds without builder were read whole: the next frame is intact.
    m.reset(CvMessageFactory::receiveMessage(f.fd));
    EXPECT_TRUE(m && dynamic_cast<CvHeartbeat*>(m->self()));
    EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr);  // end of file
}

TEST_F(FactoryTrace, RefusesBrokenFrames) {
    tvtest::ScratchDir dir;
    {
        const std::string path = dir.file("reserved");
        writeFrames(path, {"1,1,-,Zpayload"});
        Fd f(open(path.c_str(), O_RDONLY));
        tvtest::CaptureStderr err;
        EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr);
        EXPECT_NE(err.text().find("ERROR: Invalid input received"), std::string::npos) << err.text();
        char next = 0;
        ASSERT_EQ(read(f.fd, &next, 1), 1);
        EXPECT_EQ(next, 'Z');  // the refused payload is left unread
    }
    {
        // A header announcing 2 GiB: refused before anything is allocated.
        const std::string path = dir.file("huge");
        writeFrames(path, {"1,0,0x7fffffff,x"});
        Fd f(open(path.c_str(), O_RDONLY));
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        tvtest::CaptureStderr err;
        EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr);
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
        EXPECT_NE(err.text().find("ERROR: Invalid input received"), std::string::npos);
    }
    {
        const std::string path = dir.file("short");
        writeFrames(path, {"cut:3", "1,0,-,svc@h"});
        Fd f(open(path.c_str(), O_RDONLY));
        EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr);
    }
    {
        const std::string path = dir.file("cut");
        writeFrames(path, {"cut:12", "1,0,10,svc@host"});
        Fd f(open(path.c_str(), O_RDONLY));
        tvtest::CaptureStderr err;
        EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr);
        EXPECT_NE(err.text().find("ERROR: Attempt to read 10 bytes, 4 bytes read"), std::string::npos) << err.text();
    }
    {
        const std::string path = dir.file("empty");
        writeFrames(path, {"1,0,0,", "1,0,-,svc@h"});
        Fd f(open(path.c_str(), O_RDONLY));
        EXPECT_EQ(CvMessageFactory::receiveMessage(f.fd), nullptr);  // length 0: eight bytes read
        std::unique_ptr<CvMessage> m(CvMessageFactory::receiveMessage(f.fd));
        EXPECT_TRUE(m);
    }
    EXPECT_EQ(CvMessageFactory::receiveMessage(-1), nullptr);
}

TEST(CvMessageFactory, WaitsOnANonBlockingPipeWithoutSpinning) {
    tvtest::ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Fd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(reader.fd, 0);
    tvtest::PythonPeer writer(kWriter, {fifo, "--announce", "--delay", "0.3", "1,0,-,svc@later"});
    ASSERT_TRUE(writer.awaitText("OPEN", 30));

    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CvMessage> m(CvMessageFactory::receiveMessage(reader.fd));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const double cpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    ASSERT_TRUE(m);
    EXPECT_NE(dynamic_cast<CvHeartbeat*>(m->self()), nullptr);
    // Waiting, not spinning: the thread used a small share of the time it waited.
    EXPECT_LT(cpu, 0.5 * elapsed + 0.02) << "cpu " << cpu << " s of " << elapsed << " s";
}
