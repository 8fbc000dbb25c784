// Event groups through their stages (holds, promotion, the subscriber, ordering) and the
// polling dispatcher over real socket pairs.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "eventhub/eventdispatcher.h"
#include "eventhub/eventgroup.h"
#include "gwmodel/events.h"

namespace {

class Recorder : public EventGroupChangeSubscriber {
  public:
    void eventGroupProcessingDone(EventGroup&, EventGroup::EventGroupStatus status) override {
        seen.push_back(status);
    }
    std::vector<int> seen;
};

void fill(EventGroup& g, std::initializer_list<const char*> names) {
    for (const char* n : names) g.events().append(CvEvent::buildMessage(n));
}

// One end of a socket pair, served by reading what is waiting.
class SocketDevice : public Dispatchable {
  public:
    SocketDevice(Dispatcher& d, int fd) : Dispatchable(&d), _fd(fd) { enregister(); }
    ~SocketDevice() override { unregister(); }
    int fd() const override { return _fd; }
    int select(unsigned long millis) const override {
        pollfd p{_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(millis));
    }
    void readable() override {
        char buf[256];
        const ssize_t n = ::read(_fd, buf, sizeof buf);
        if (n > 0) bytes += static_cast<int>(n);
        ++reads;
    }
    int reads = 0;
    int bytes = 0;

  private:
    int _fd;
};

struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2]{-1, -1};
};

}  // namespace

TEST(EventGroup, HoldsPromoteThroughTheStagesAndTellTheSubscriber) {
    EventGroup g;
    EXPECT_EQ(g.getStatus(), EventGroup::EVENT_GROUP_STATUS_PRE_PROCESS);
    EXPECT_EQ(g.inProgress(), 0);
    Recorder r;
    g.setChangeSubscriber(&r);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.addRef(), 1);
        EXPECT_EQ(g.addRef(), 2);
        EXPECT_EQ(g.release(), 1);
        EXPECT_EQ(g.release(), 0);
    }
    EXPECT_EQ(r.seen, (std::vector<int>{1, 2, 3, 3}));
    EXPECT_EQ(g.getStatus(), EventGroup::EVENT_GROUP_STATUS_SCAVENGE);
    EXPECT_EQ(g.promoteSelf(), EventGroup::EVENT_GROUP_STATUS_SCAVENGE);
    EXPECT_EQ(g.getStatus(), EventGroup::EVENT_GROUP_STATUS_SCAVENGE);
    EXPECT_EQ(g.setStatus(EventGroup::EVENT_GROUP_STATUS_IN_PROCESS), EventGroup::EVENT_GROUP_STATUS_SCAVENGE);

    EventGroup quiet;  // no subscriber: it only advances
    quiet.addRef();
    quiet.release();
    EXPECT_EQ(quiet.getStatus(), EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);

    Recorder maker;  // the subscriber given at construction is told the same way
    EventGroup made(EventGroup::EVENT_GROUP_STATUS_IN_PROCESS, &maker);
    made.addRef();
    made.release();
    EXPECT_EQ(maker.seen, std::vector<int>{2});
}

TEST(EventGroup, StatusTexts) {
    EXPECT_EQ(EventGroup::translateStatus(0), "Being pre-processed");
    EXPECT_EQ(EventGroup::translateStatus(1), "Being processed");
    EXPECT_EQ(EventGroup::translateStatus(2), "Being post-processed");
    EXPECT_EQ(EventGroup::translateStatus(3), "Being scavenged");
    EXPECT_EQ(EventGroup::translateStatus(7), "Unknown event group status");
    EXPECT_EQ(EventGroup::translateStatus(-1), "Unknown event group status");
}

TEST(EventGroup, OrderByCountThenFlagThenEvents) {
    EventGroup two, three;
    fill(three, {"A", "B", "C"});
    fill(two, {"Z", "Y"});  // made later: larger events, still fewer of them
    EXPECT_EQ(two.compareTo(three), -1);
    EXPECT_EQ(three.compareTo(two), 1);

    EventGroup first, second;
    fill(first, {"A", "B"});
    fill(second, {"A", "B"});
    EXPECT_LT(first.compareTo(second), 0);  // events by creation order
    EXPECT_GT(second.compareTo(first), 0);
    second.inProgress(1);
    EXPECT_LT(first.compareTo(second), 0);
    EXPECT_GT(second.compareTo(first), 0);

    EventGroup empty1, empty2;
    EXPECT_TRUE(empty1.isEqual(empty2));
    EXPECT_TRUE(first.isEqual(first));
}

TEST(EventServerDispatcher, NoDeviceReturnsZeroAfterOneNap) {
    EventServerDispatcher d(1000);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.dispatch(1000), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(2900));  // one nap, not several

    EventServerDispatcher quick(50);
    EXPECT_EQ(quick.dispatch(0), 0);  // under a second: one pass
}

TEST(EventServerDispatcher, ServesEveryReadyDeviceInOnePass) {
    SocketPair a, b, idle;
    EventServerDispatcher d(1000);
    SocketDevice da(d, a.fds[0]), db(d, b.fds[0]), di(d, idle.fds[0]);
    ASSERT_EQ(::write(a.fds[1], "xy", 2), 2);
    ASSERT_EQ(::write(b.fds[1], "z", 1), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.dispatch(5000), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));  // no nap
    EXPECT_EQ(da.reads, 1);
    EXPECT_EQ(da.bytes, 2);
    EXPECT_EQ(db.reads, 1);
    EXPECT_EQ(di.reads, 0);
}

// Input that comes 100 ms into the timeout is served; the nap after the empty pass ends
// when it comes: with a nap of a minute too, it is served long before the minute is out.
TEST(EventServerDispatcher, WaitsForInputThatArrivesDuringTheTimeout) {
    for (const int nap : {20, 60000}) {
        SCOPED_TRACE(nap);
        SocketPair a;
        EventServerDispatcher d(nap);
        SocketDevice da(d, a.fds[0]);
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(a.fds[1], "q", 1), 1);
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(d.dispatch(5000), 1);
        writer.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_EQ(da.bytes, 1);
    }
}

// A device whose descriptor stays readable but that says it has nothing (its own select)
// wakes the wait each time: the pass after such a wake-up is followed by a plain nap, so
// the thread does not spin.
TEST(EventServerDispatcher, ADescriptorThatStaysReadableWithNothingToServeDoesNotSpin) {
    class Deaf : public SocketDevice {
      public:
        using SocketDevice::SocketDevice;
        int select(unsigned long) const override {
            ++asked;
            return 0;
        }
        mutable int asked = 0;
    };
    SocketPair a;
    ASSERT_EQ(::write(a.fds[1], "x", 1), 1);
    EventServerDispatcher d(100);
    Deaf deaf(d, a.fds[0]);
    EXPECT_EQ(d.dispatch(2000), 0);
    // About two passes for each nap of 100 ms in at most two seconds; a spin makes millions.
    EXPECT_GE(deaf.asked, 2);
    EXPECT_LE(deaf.asked, 100);
    EXPECT_EQ(deaf.reads, 0);
}
