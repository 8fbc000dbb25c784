// Event devices, their manager, the event input processor and in-process submission,
// served by a real dispatcher and real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/eventinternal.h"
#include "gwmodel/events.h"
#include "sockipc/dispatcher.h"
#include "testing/capture.h"

namespace {

std::atomic<int> destroyed{0};

// An input whose health the test sets.
class TestInput : public EventInputDevice {
  public:
    using EventInputDevice::EventInputDevice;
    ~TestInput() override { ++destroyed; }
    int isValid() override { return valid; }
    int reconnectDevice() override { return reconnects; }
    int heartbeatsValid() override { return heartbeats; }
    int valid = 1, reconnects = 0, heartbeats = 1;
};

// Records the lines and event ids that reach it before merging them as usual.
class Recorder : public EventInputProcessor {
  public:
    using EventInputProcessor::EventInputProcessor;
    void updateReceived(char* text) override {
        seen.push_back(text);
        EventInputProcessor::updateReceived(text);
    }
    void updateReceived(const CvEvent* event) override {
        seen.push_back(event ? std::string(event->getId().data()) : "(null)");
        if (resubmit && event) {
            CvEvent again;
            again.setId(event->getId() + "+");
            resubmit = false;
            EventLocal::submitEvent(again);
        }
        EventInputProcessor::updateReceived(event);
    }
    std::vector<std::string> seen;
    bool resubmit = false;
};

CvEvent eventOf(const char* id) {
    CvEvent e;
    e.setId(id);
    return e;
}

class Inputs : public ::testing::Test {
  protected:
    Selector dispatcher;
    Recorder processor{dispatcher, 10};
};

}  // namespace

TEST_F(Inputs, LinesAreDeliveredWhenTheirNewlineArrives) {
    auto* input = new TestInput(processor);
    EXPECT_EQ(processor.numDevices(), 1);
    char first[] = "A\n\n   \nB";
    input->processUpdates(first);
    EXPECT_EQ(processor.seen, std::vector<std::string>{"A"});
    EXPECT_EQ(input->pendingText(), "B");
    char second[] = "\n";
    input->processUpdates(second);
    EXPECT_EQ(processor.seen, (std::vector<std::string>{"A", "B"}));

    input->lastHeartbeat() = RWTime(RWTime().seconds() - 3600);
    char heartbeat[] = "  _HEARTBEAT_  \n_heartbeat_\n";
    input->processUpdates(heartbeat);
    EXPECT_GE(input->lastHeartbeat().seconds() + 60, RWTime().seconds());
    EXPECT_EQ(processor.seen.back(), "_heartbeat_");  // lower case is an update line
}

TEST_F(Inputs, AnEndlessLineIsCutOff) {
    auto* input = new TestInput(processor);
    EventInputDevice::maxPendingLine(16);
    tvtest::CaptureStderr err;
    char longer[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    input->processUpdates(longer);
    input->processUpdates(longer);
    EXPECT_TRUE(input->pendingText().empty());
    char rest[] = "tail\nC\n";
    input->processUpdates(rest);
    EventInputDevice::maxPendingLine(1024 * 1024);
    EXPECT_EQ(processor.seen, std::vector<std::string>{"C"});
    const std::string text = err.text();
    EXPECT_EQ(text.find("ERROR: Line longer than 16 bytes dropped"), text.rfind("ERROR: Line longer than"))
        << "reported once: " << text;
    EXPECT_NE(text.find("ERROR: Line longer than 16 bytes dropped"), std::string::npos);
}

TEST_F(Inputs, EqualUpdatesMergeIntoTheFirst) {
    auto* input = new TestInput(processor);
    char lines[] = "X\nX\nX\n";
    input->processUpdates(lines);
    EXPECT_EQ(processor.numUpdates(), 3);
    ASSERT_EQ(processor.infos().entries(), 1u);
    RWHashTableIterator it(processor.infos());
    EXPECT_EQ(static_cast<CvEvent*>(it())->getInstances(), 3);

    tvtest::CaptureStderr err;
    char bad[] = "(x\n";
    input->processUpdates(bad);
    EXPECT_EQ(err.text(), "EventInputProcessor::createInfo(..)ERROR: Failed to create event for - (x\n");
    EXPECT_EQ(processor.infos().entries(), 1u);

    processor.clear();
    EXPECT_EQ(processor.numUpdates(), 0);
    char two[] = "X\nY\nX\n";
    input->processUpdates(two);
    RWESortedVector list;
    processor.getUpdateList(list);
    processor.clear();
    ASSERT_EQ(list.entries(), 2u);
    EXPECT_EQ(static_cast<CvEvent*>(list.at(0))->getId(), "X");  // clones outlive clear()
    EXPECT_EQ(static_cast<CvEvent*>(list.at(1))->getId(), "Y");
    list.clearAndDestroy();

    // Package infos are equal whatever their force flag: the first one's stays.
    char p[] = "P", force[] = "", extra[] = "again";
    EXPECT_EQ(processor.addInfo(new PackageUpdateInfo(p, 1, force), nullptr), 1);
    EXPECT_EQ(processor.addInfo(new PackageUpdateInfo(p, 0, extra), nullptr), 0);
    RWHashTableIterator infos(processor.infos());
    auto* first = dynamic_cast<PackageUpdateInfo*>(static_cast<CvEvent*>(infos()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->force(), 1);
    EXPECT_EQ(first->extraText(), "");
    EXPECT_EQ(first->getInstances(), 2);
    std::unique_ptr<PackageUpdateInfo> copy(first->clone());
    EXPECT_EQ(copy->force(), 1);
    EXPECT_EQ(copy->getMasterSequence(), first->getMasterSequence());
}

TEST_F(Inputs, DevicesArePurgedReconnectedAndDestroyedByTheirManager) {
    EXPECT_EQ(processor.heartbeatsValid(), 1);
    EXPECT_EQ(processor.checkConnections(), 1);
    destroyed = 0;
    auto* quiet = new TestInput(processor);
    auto* broken = new TestInput(processor);
    new TestInput(processor);
    quiet->heartbeats = 0;
    broken->valid = 0;
    broken->reconnects = 1;
    EXPECT_EQ(processor.heartbeatsValid(), 0);
    EXPECT_EQ(processor.checkConnections(), 1);
    EXPECT_EQ(processor.purge(), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(processor.purge(), 1);
    broken->reconnects = 0;
    EXPECT_EQ(processor.checkConnections(), 0);
    EXPECT_EQ(processor.purge(), 0);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(processor.numDevices(), 1);

    // Removal is by identity; an unknown device changes nothing.
    processor.removeDevice(quiet);  // already gone
    EXPECT_EQ(processor.numDevices(), 1);
    destroyed = 0;
    {
        Selector d;
        Recorder other(d, 10);
        for (int i = 0; i < 3; ++i) new TestInput(other);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST_F(Inputs, SubmittedEventsReachTheProcessorInOrder) {
    auto* internal = new EventInputInternal(-7, processor);
    EXPECT_EQ(internal->fd(), -7);
    EXPECT_EQ(internal->select(1000), 0);
    std::thread([] { EventLocal::submitEvent(eventOf("first")); }).join();
    std::thread([] {
        CvEvent e = eventOf("second");
        EventLocal::submitEvent(e);
    }).join();
    EXPECT_EQ(internal->select(0), 2);
    internal->readable();
    EXPECT_EQ(internal->select(0), 0);
    EXPECT_EQ(processor.seen, (std::vector<std::string>{"first", "second"}));

    // Handling an event may submit another: it waits for the next call.
    processor.resubmit = true;
    EventLocal::submitEvent(eventOf("third"));
    internal->readable();
    EXPECT_EQ(processor.seen.back(), "third");
    EXPECT_EQ(internal->select(0), 1);
    internal->readable();
    EXPECT_EQ(processor.seen.back(), "third+");

    delete internal;
    EventLocal::TRACEFLAG = 0;
    {
        tvtest::CaptureStderr err;
        EventLocal::submitEvent(eventOf("dropped"));
        EXPECT_EQ(err.text(), "");
    }
    EventLocal::TRACEFLAG = 1;
    {
        tvtest::CaptureStderr err;
        EventLocal::submitEvent(eventOf("dropped"));
        EXPECT_NE(err.text().find("ERROR: Failed to submit event"), std::string::npos);
    }
    EventLocal::TRACEFLAG = 0;
    EXPECT_EQ(processor.seen.back(), "third+");
}

TEST_F(Inputs, ALaterInterfaceReplacesAnEarlierOne) {
    auto* first = new EventInputInternal(-1, processor);
    auto* second = new EventInputInternal(-2, processor);
    EventLocal::submitEvent(eventOf("x"));
    EXPECT_EQ(first->select(0), 0);
    EXPECT_EQ(second->select(0), 1);
    delete first;  // destroying either leaves none registered
    EventLocal::submitEvent(eventOf("y"));
    EXPECT_EQ(second->select(0), 1);
}

TEST_F(Inputs, SubmissionsRacingWithDestructionAreQueuedOrDropped) {
    for (int round = 0; round < 20; ++round) {
        auto* internal = new EventInputInternal(-3, processor);
        std::atomic<bool> stop{false};
        std::vector<std::thread> submitters;
        for (int t = 0; t < 3; ++t)
            submitters.emplace_back([&stop] {
                while (!stop) EventLocal::submitEvent(eventOf("racing"));
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        delete internal;
        stop = true;
        for (auto& t : submitters) t.join();
    }
    SUCCEED() << "the sanitizers watch the destroyed queue";
}
