// The real sentry started by its manager through scripts/sentry.sh: it connects back as the
// managed "sn" (accepted here on a loopback listener, as the process manager's rendezvous
// would), halts on the halt command, and ends on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pmfixture.h"
#include "pmwire.h"
#include "procmgr/clientmanagers.h"

namespace fs = std::filesystem;

namespace {

class RealSentryTest : public pmtest::PMFixture {
  protected:
    void SetUp() override {
        PMFixture::SetUp();
        fs::copy_file(std::string(PEER_DIR) + "/../../../scripts/sentry.sh", dir_.file("bin/sentry.sh"));
        const std::string control = dir_.file("control");
        fs::create_directories(control);
        for (const auto& f : fs::directory_iterator(CONTROL_FIXTURE))
            fs::copy_file(f.path(), control + "/" + f.path().filename().string());
        fs::create_directories(dir_.file("in"));
        fs::create_directories(dir_.file("log"));
        std::ofstream(control + "/Sentry.dat")
            << "# Id, userId, transactionTime, directory, filePattern, okDirectory, failDirectory, "
               "logDirectory, commanderId, argId\n"
            << "s01\tadmin\t\t" << dir_.file("in") << "\t.*\\.dat\t/ok\t/fail\t" << dir_.file("log")
            << "\tC1\targ01\n";
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        const int port = ntohs(tvtest::localAddress(listener).sin_port);
        for (auto [name, value] :
             {std::pair<const char*, std::string>{"SENTRY_PROGRAM", SENTRY_BIN},
              {"SENTRY_DEF", control + "/control.def"},
              {"SENTRY_LOG_DIR", dir_.file("log")},
              {"SENTRY_COMMANDER", "/bin/true"},
              {"SENTRY_CVPM", std::to_string(port) + "@127.0.0.1"}})
            env_.push_back(std::make_unique<tvtest::EnvVar>(name, value));
    }
    void TearDown() override {
        if (sentry) sentry->setConnection(nullptr);
        connection.reset();
        ::close(listener);
        PMFixture::TearDown();
    }
    // Accepts the sentry's connection, reads its CONNECT and attaches the manager.
    std::string attach() {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return "";
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const std::vector<std::string> got = pmwire::frames(pmwire::arrivedWithin(fd, 20000));
        connection = std::make_unique<CvProcessConnection>(fd, &pm_->dispatcher(), *pm_);
        connection->setManagedProcess(sentry);
        sentry->setConnection(connection.get());
        return got.empty() ? "" : got.front();
    }
    std::string sentryLog() {
        std::string all;
        for (const auto& e : fs::directory_iterator(dir_.file("log")))
            if (e.is_regular_file()) all += tvtest::readText(e.path().string());
        return all;
    }

    int listener = -1;
    CvSentryManager* sentry = nullptr;
    std::unique_ptr<CvProcessConnection> connection;
};

}  // namespace

TEST_F(RealSentryTest, HaltsOnTheHaltCommandAndEndsOnSigterm) {
    sentry = new CvSentryManager("sn", *pm_);
    pm_->addManagedProcess(sentry);
    ASSERT_EQ(sentry->start(), 1);
    const std::string connect = attach();
    EXPECT_NE(connect.find("Type=\"managed\" Process=\"sn\" Pid=\"" + std::to_string(sentry->pid()) + "\""),
              std::string::npos)
        << connect << "\nthe script's process is the sentry itself";
    EXPECT_EQ(sentry->halt(), 1);
    EXPECT_TRUE(reaped(sentry)) << sentryLog();
    EXPECT_NE(sentryLog().find("sentry has been halted by cvpm\n"), std::string::npos) << sentryLog();
    EXPECT_NE(logText().find("(sn) process terminated: clean exit\n"), std::string::npos) << logText();
    sentry->setConnection(nullptr);
    connection.reset();

    ASSERT_EQ(sentry->start(), 1);
    attach();
    EXPECT_EQ(sentry->stop(), 1);
    EXPECT_TRUE(reaped(sentry)) << sentryLog();
    EXPECT_EQ(pmtest::count(logText(), "(sn) process terminated:"), 2u) << logText();
    // The sentry's status after the termination signal of the stop (5) is the stop's end.
    EXPECT_EQ(sentry->lastEnd(), "stopped by signal := 15 (exit 5)");
    EXPECT_NE(logText().find("(sn) process terminated:  stopped by signal := 15 (exit 5)\n"), std::string::npos)
        << logText();
    EXPECT_EQ(logText().find("bad exit"), std::string::npos) << logText();
    sentry->setConnection(nullptr);
    connection.reset();

    // A termination signal that cvpm did not send ends it with the same status: not a stop.
    ASSERT_EQ(sentry->start(), 1);
    attach();
    ASSERT_EQ(::kill(sentry->pid(), SIGTERM), 0);
    EXPECT_TRUE(reaped(sentry)) << sentryLog();
    EXPECT_EQ(sentry->lastEnd(), "bad exit 5");
    EXPECT_EQ(pmtest::count(logText(), "(sn) process terminated: bad exit 5\n"), 1u) << logText();
}

// The process manager's own rendezvous: the sentry that its manager started connects to
// cvpm's listening socket as the managed "sn" with its child's token, and a normal stop
// (the halt action) reaches it over that connection.
TEST_F(RealSentryTest, RendezvousesAsSnWithItsTokenAndHaltsOnANormalStop) {
    pm_->initializeServerSocket();
    const int port = ntohs(tvtest::localAddress(pm_->socket()->fd()).sin_port);
    tvtest::EnvVar toCvpm("SENTRY_CVPM", std::to_string(port) + "@127.0.0.1");
    sentry = new CvSentryManager("sn", *pm_);
    pm_->addServiceManager(sentry);
    ASSERT_EQ(pm_->startSN(nullptr), 1);
    for (int i = 0; i < 600 && !sentry->connected(); ++i) pm_->runPass(50);
    ASSERT_TRUE(sentry->connected()) << logText() << sentryLog();
    EXPECT_NE(logText().find("accepted connection from: sn\n"), std::string::npos) << logText();
    EXPECT_EQ(logText().find(sentry->rendezvousToken().data()), std::string::npos);

    ASSERT_EQ(pm_->stopSN(nullptr, 0), 1);
    for (int i = 0; i < 600 && sentry->running(); ++i) pm_->runPass(50);
    EXPECT_FALSE(sentry->running()) << logText();
    EXPECT_NE(sentryLog().find("sentry has been halted by cvpm\n"), std::string::npos) << sentryLog();
    EXPECT_NE(logText().find("(sn) process terminated: clean exit\n"), std::string::npos) << logText();
    for (int i = 0; i < 20 && pm_->connectionCount() > 0; ++i) pm_->runPass(50);
    EXPECT_EQ(pm_->connectionCount(), 0u);

    // Started again it rendezvouses with its new child's token; SIGTERM ends it.
    ASSERT_EQ(pm_->startSN(nullptr), 1);
    for (int i = 0; i < 600 && !sentry->connected(); ++i) pm_->runPass(50);
    ASSERT_TRUE(sentry->connected()) << logText();
    EXPECT_EQ(pmtest::count(logText(), "accepted connection from: sn\n"), 2u);
    EXPECT_EQ(sentry->stop(), 1);
    for (int i = 0; i < 600 && sentry->running(); ++i) pm_->runPass(50);
    EXPECT_FALSE(sentry->running()) << logText();
    EXPECT_EQ(pmtest::count(logText(), "(sn) process terminated:"), 2u) << logText();
    sentry = nullptr;  // the process manager's, and no longer attached by the fixture
}
