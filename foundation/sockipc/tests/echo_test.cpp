// End to end: the echo server program (a Selector and a MultiServer) in a child process,
// driven by an independent client written with Python's socket module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/peer.h"
#include "testing/scratch.h"

namespace {

class EchoServerTest : public ::testing::Test {
  protected:
    void start(std::vector<std::string> extra = {}) {
        errFile = ::testing::TempDir() + "echo_server_" + std::to_string(::getpid()) + ".err";
        std::vector<std::string> args{ECHO_SERVER};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<tvtest::Child>(args, errFile);
        ASSERT_GT(server->pid(), 0);
        const std::string ready = server->readLine(30);
        ASSERT_EQ(ready.rfind("PORT ", 0), 0u)
            << "server said: " << ready << tvtest::readText(errFile);
        port = ready.substr(5);
    }

    // Runs one scenario of the raw client; its output when it failed.
    void client(const std::string& scenario) {
        tvtest::PythonPeer c(RAW_CLIENT, {port, scenario});
        std::string out;
        const int status = c.finish(120, &out);
        EXPECT_EQ(status, 0) << scenario << ": " << out;
        EXPECT_NE(out.find("ok"), std::string::npos) << out;
    }

    bool serverAlive() const { return ::kill(server->pid(), 0) == 0; }

    // The peak resident size of the server in KiB, from /proc.
    long peakKiB() const {
        const std::string status =
            tvtest::readText("/proc/" + std::to_string(server->pid()) + "/status");
        const size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }

    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(), 0) << tvtest::readText(errFile);
        }
        if (!errFile.empty()) ::unlink(errFile.c_str());
    }

    std::unique_ptr<tvtest::Child> server;
    std::string errFile;
    std::string port;
};

TEST_F(EchoServerTest, TextFrameComesBackByteForByte) {
    start();
    client("echo");
}

TEST_F(EchoServerTest, PingIsNotEchoedAndTheNextFrameIs) {
    start();
    client("ping");
}

TEST_F(EchoServerTest, NonZeroReservedByteClosesThatConnection) {
    start();
    client("bad_header");
    EXPECT_NE(
        tvtest::readText(errFile).find("TqsSocket::getmsg() Invalid input to socket - closing"),
        std::string::npos);
    client("echo");
}

TEST_F(EchoServerTest, HugeAnnouncedLengthNeitherAbortsNorBloatsTheServer) {
    start();
    client("huge");
    ASSERT_TRUE(serverAlive());
    // Nothing near the announced sizes (2 GiB and 200 MiB) was ever resident.
    const long peak = peakKiB();
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 150L * 1024) << "peak resident KiB";
    EXPECT_NE(tvtest::readText(errFile).find("exceeds the limit"), std::string::npos);
}

TEST_F(EchoServerTest, ThreeClientsAtOnceEachGetTheirOwnEchoes) {
    start();
    client("three");
}

TEST_F(EchoServerTest, ClientThatStallsInAHeaderDoesNotStopTheOthers) {
    start({"--frame-timeout", "1000"});
    client("stall");
    EXPECT_NE(tvtest::readText(errFile).find("Frame header incomplete - closing"),
              std::string::npos);
}

TEST_F(EchoServerTest, TricklingClientHoldsNoOtherConnection) {
    start({"--frame-timeout", "60000"});
    client("trickle");
}

TEST_F(EchoServerTest, FrameNotCompleteWithinTheTimeOutDropsThatConnection) {
    start({"--frame-timeout", "1500"});
    client("trickle_drop");
    const std::string err = tvtest::readText(errFile);
    EXPECT_TRUE(err.find("Frame header incomplete - closing") != std::string::npos ||
                err.find("Frame incomplete - closing") != std::string::npos)
        << err;
}

}  // namespace
