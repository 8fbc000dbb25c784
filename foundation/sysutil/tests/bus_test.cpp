// The notification bus and the child bus.
#include "sysutil/bus.h"
#include "testing/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Answers a fixed value and records each call into a shared log.
class Rider : public BusClient {
  public:
    Rider(int answer, std::vector<std::string>& log, std::string name)
        : _answer(answer), _log(log), _name(std::move(name)) {}
    int notification(Bus*, int event, void*) override {
        _log.push_back(_name + ":" + std::to_string(event));
        return _answer;
    }

  private:
    int _answer;
    std::vector<std::string>& _log;
    std::string _name;
};

// Equal to every other Twin: hopOff takes the first Twin aboard.
class Twin : public Rider {
  public:
    using Rider::Rider;
    bool operator==(const BusClient& other) const override {
        return dynamic_cast<const Twin*>(&other) != nullptr;
    }
};

TEST(Bus, AsksInOrderUntilOneClaimsTheEvent) {
    std::vector<std::string> log;
    Rider a(0, log, "a"), b(5, log, "b"), c(7, log, "c");
    Bus bus("demo");
    EXPECT_EQ(bus.notify(1, nullptr), 0);  // empty bus
    bus.hopOn(&a);
    bus.hopOn(&b);
    bus.hopOn(&c);
    EXPECT_EQ(bus.notify(9, nullptr), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"a:9", "b:9"}));
    EXPECT_EQ(bus.name(), "demo");
    bus.hopOff(&a);
    bus.hopOff(&b);
    bus.hopOff(&c);
}

TEST(Bus, HopOffRemovesTheFirstEqualClientOnly) {
    std::vector<std::string> log;
    Rider a(0, log, "a"), stranger(0, log, "s");
    Twin t1(0, log, "t1"), t2(0, log, "t2");
    Bus bus(nullptr);
    EXPECT_EQ(bus.name(), "");
    bus.hopOn(&a);
    bus.hopOn(&a);  // aboard twice
    bus.hopOn(&t1);
    bus.hopOn(&t2);
    bus.hopOff(&stranger);  // not aboard: nothing changes
    EXPECT_EQ(bus.clientCount(), 4);
    bus.hopOff(&t2);  // equal to t1, which comes first
    EXPECT_EQ(bus.isAboard(&t1), 0);
    EXPECT_EQ(bus.isAboard(&t2), 1);
    bus.hopOff(&a);
    EXPECT_EQ(bus.isAboard(&a), 1);
    bus.notify(3, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a:3", "t2:3"}));
    bus.hopOff(&a);
    bus.hopOff(&t2);
    EXPECT_EQ(bus.clientCount(), 0);
}

// Leaves the bus (and takes a later client with it) from inside its notification.
class Leaver : public BusClient {
  public:
    Leaver(BusClient* also) : _also(also) {}
    int notification(Bus* bus, int, void*) override {
        ++calls;
        bus->hopOff(this);
        bus->hopOff(_also);
        return 0;
    }
    int calls = 0;

  private:
    BusClient* _also;
};

TEST(Bus, ClientsMayLeaveDuringANotification) {
    std::vector<std::string> log;
    Rider later(0, log, "later");
    Leaver leaver(&later);
    Bus bus("x");
    bus.hopOn(&leaver);
    bus.hopOn(&later);
    EXPECT_EQ(bus.notify(1, nullptr), 0);
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_TRUE(log.empty());  // it had left before its turn
    EXPECT_EQ(bus.clientCount(), 0);
}

TEST(Bus, DestroyingABusWithClientsReportsIt) {
    std::vector<std::string> log;
    Rider a(0, log, "a");
    tvtest::captureStderr();
    {
        Bus bus("left");
        bus.hopOn(&a);
    }
    EXPECT_EQ(tvtest::capturedStderr(), "Program Error! Bus::~Bus(). _clientList not empty.\n");
}

class Deaths : public ChildBusClient {
  public:
    explicit Deaths(int answer) : _answer(answer) {}
    int childHasDied(Bus*, int pid, int status) override {
        seen.emplace_back(pid, status);
        return _answer;
    }
    std::vector<std::pair<int, int>> seen;

  private:
    int _answer;
};

TEST(ChildBus, PassesPidAndStatusAndLetsGoSilently) {
    Deaths first(0), second(1), third(0);
    tvtest::captureStderr();
    {
        ChildBus bus("children");
        bus.getOn(&first);
        bus.getOn(&second);
        bus.getOn(&third);
        EXPECT_EQ(bus.notifyChildDeath(1234, 256), 1);
        bus.getOff(&first);
        EXPECT_EQ(bus.notifyChildDeath(99, 0), 1);
    }  // clients left aboard: no message
    EXPECT_EQ(tvtest::capturedStderr(), "");
    EXPECT_EQ(first.seen, (std::vector<std::pair<int, int>>{{1234, 256}}));
    EXPECT_EQ(second.seen, (std::vector<std::pair<int, int>>{{1234, 256}, {99, 0}}));
    EXPECT_TRUE(third.seen.empty());
}

}  // namespace
