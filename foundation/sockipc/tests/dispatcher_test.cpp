// The dispatcher loop: registration order, changes during a pass, the client hooks,
// descriptors above the select limit, and reaping children.
#include "sockipc/dispatcher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sockipc/socket.h"
#include "sysutil/timeval.h"
#include "testing/capture.h"
#include "testing/socket.h"

namespace {

using tvtest::Pair;

// An object on the near end of a pair that records when it is served; its reaction to
// a readable descriptor is up to the test.
class Probe : public Dispatchable {
  public:
    Probe(Dispatcher* d, std::string name, std::string& log)
        : Dispatchable(d), _name(std::move(name)), _log(log) {}
    ~Probe() override {
        if (_fd >= 0) ::close(_fd);
    }
    void attach(int fd) {
        _fd = fd;
        enregister();
    }
    void readable() override {
        _log += _name;
        char buf[64];
        (void)!::recv(_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (onReadable) onReadable();
    }
    int fd() const override { return _fd; }
    int select(unsigned long ms) const override {
        return SocketBase::select(_fd, CVTimeVal(static_cast<int64_t>(ms / 1000),
                                                 static_cast<int64_t>(ms % 1000) * 1000));
    }
    void closeFd() {
        ::close(_fd);
        _fd = -1;
    }
    std::function<void()> onReadable;

  private:
    int _fd = -1;
    std::string _name;
    std::string& _log;
};

struct Hooks : DispatcherClient {
    std::string& log;
    explicit Hooks(std::string& l) : log(l) {}
    void preDispatch(Dispatcher&) override { log += "<"; }
    void postDispatch(Dispatcher&) override { log += ">"; }
};

class DispatcherTest : public ::testing::Test {
  protected:
    // n probes named a, b, c ... on pairs whose far ends the test writes to.
    void make(int n) {
        for (int i = 0; i < n; ++i) {
            pairs.push_back(std::make_unique<Pair>());
            probes.push_back(std::make_unique<Probe>(
                &selector, std::string(1, static_cast<char>('a' + i)), log));
            probes.back()->attach(pairs.back()->releaseNear());
        }
    }
    void ready(int i) { pairs[static_cast<size_t>(i)]->send("x"); }

    std::string log;
    Hooks hooks{log};
    Selector selector{&hooks};
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::unique_ptr<Probe>> probes;
};

TEST_F(DispatcherTest, ServesReadyObjectsInRegistrationOrder) {
    make(4);
    ready(3);
    ready(0);
    ready(2);
    EXPECT_EQ(selector.dispatch(10000), 3);
    EXPECT_EQ(log, "<acd>");
    log.clear();
    EXPECT_EQ(selector.dispatch(0), 0);  // nothing left: no hooks either
    EXPECT_EQ(log, "");
}

TEST_F(DispatcherTest, ObjectUnregisteredDuringAPassIsNotServed) {
    make(3);
    probes[0]->onReadable = [&] { probes[1]->unregister(); };
    ready(0);
    ready(1);
    ready(2);
    selector.dispatch(10000);
    EXPECT_EQ(log, "<ac>");
}

TEST_F(DispatcherTest, ObjectDestroyedDuringAPassIsNotServed) {
    make(3);
    probes[0]->onReadable = [&] { probes[1].reset(); };
    ready(0);
    ready(1);
    ready(2);
    selector.dispatch(10000);
    EXPECT_EQ(log, "<ac>");
}

TEST_F(DispatcherTest, ObjectThatClosesItsDescriptorIsDroppedInTheSamePass) {
    make(2);
    probes[0]->onReadable = [&] { probes[0]->closeFd(); };
    ready(0);
    ready(1);
    selector.dispatch(10000);
    EXPECT_EQ(log, "<ab>");
    EXPECT_EQ(selector.dispee(probes[0].get()), nullptr);
    EXPECT_NE(selector.dispee(probes[1].get()), nullptr);
}

TEST_F(DispatcherTest, TwiceRegisteredIsServedTwiceAndUnregisteredOnceAtATime) {
    make(1);
    selector.enregister(probes[0].get());
    ready(0);
    selector.dispatch(10000);
    EXPECT_EQ(log, "<aa>");
    selector.unregister(probes[0].get());
    EXPECT_NE(selector.dispee(probes[0].get()), nullptr);
    selector.unregister(probes[0].get());
    EXPECT_EQ(selector.dispee(probes[0].get()), nullptr);
}

TEST_F(DispatcherTest, NegativeDescriptorsAreNeverPolled) {
    Probe none(&selector, "n", log);
    none.enregister();  // no descriptor: not registered
    EXPECT_EQ(selector.dispee(&none), nullptr);
    selector.enregister(&none);  // recorded anyway, never polled
    EXPECT_NE(selector.dispee(&none), nullptr);
    EXPECT_EQ(selector.dispatch(20), 0);
    EXPECT_EQ(log, "");
}

TEST_F(DispatcherTest, DescriptorsAboveTheSelectLimitAreServed) {
    make(1);
    const int high = ::fcntl(probes[0]->fd(), F_DUPFD_CLOEXEC, 2000);
    ASSERT_GE(high, 1024);
    Probe big(&selector, "B", log);
    big.attach(high);
    pairs[0]->send("x");
    EXPECT_EQ(selector.dispatch(10000), 2);
    EXPECT_EQ(log, "<aB>");
}

TEST_F(DispatcherTest, SelectedUnregistersAnObjectWithNothingToRead) {
    make(1);
    tvtest::captureStderr();
    probes[0]->selected();
    EXPECT_EQ(tvtest::capturedStderr(),
              "Error: Dispatchable::select failed after Dispatcher::select! Unregistering.\n");
    EXPECT_EQ(selector.dispee(probes[0].get()), nullptr);
    ready(0);
    probes[0]->selected();
    EXPECT_EQ(log, "a");
}

TEST_F(DispatcherTest, ObjectsOutlivingTheirDispatcherForgetIt) {
    auto dispatcher = std::make_unique<Selector>();
    Pair pair;
    auto probe = std::make_unique<Probe>(dispatcher.get(), "p", log);
    probe->attach(pair.releaseNear());
    dispatcher.reset();
    EXPECT_EQ(probe->dispatcher(), nullptr);
    probe.reset();  // would reach the freed dispatcher otherwise
}

TEST(Selector, ReapsChildrenAndReportsThem) {
    struct Reaper : Selector {
        std::vector<std::pair<int, int>> seen;
        void terminated(int pid, int status) override { seen.emplace_back(pid, status); }
    } reaper;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(7);
    ASSERT_GT(child, 0);
    // Bounded: the child ends at once; each pass waits at most 50 ms.
    for (int i = 0; i < 400 && reaper.seen.empty(); ++i) EXPECT_EQ(reaper.dispatch(50), 0);
    ASSERT_EQ(reaper.seen.size(), 1u);
    EXPECT_EQ(reaper.seen[0].first, child);
    EXPECT_TRUE(WIFEXITED(reaper.seen[0].second));
    EXPECT_EQ(WEXITSTATUS(reaper.seen[0].second), 7);
}

TEST(Selector, TracesPassesAndTheBaseDispatcherDoesNothing) {
    Dispatcher base;
    EXPECT_EQ(base.dispatch(100000), 0);
    tvtest::captureStdout();
    Selector s;
    s.terminated(42, 0);
    EXPECT_EQ(tvtest::capturedStdout(), "Terminated: 42\n");
}

}  // namespace
