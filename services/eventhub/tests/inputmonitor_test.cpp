// The input monitor in one process: its INPUTS entry, timed inputs, lines written into
// its pipe and file by child processes, socket inputs to independent Python peers, the
// per-name control-manager cache and a lost device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eventhub/eventcontrolmanager.h"
#include "eventhub/eventdispatcher.h"
#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventinputs.h"
#include "eventhub/eventserverhooks.h"
#include "gwinputs/socketinput.h"
#include "gwmodel/events.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"
#include "sysutil/timers.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

std::atomic<int> terminateRequests{0};
using Clock = std::chrono::steady_clock;

// A current parameter set with the given values (inside VALUES).
class CurrentSet {
  public:
    explicit CurrentSet(const std::string& values) {
        FormFileEntry sets;
        EXPECT_TRUE(sets.readFromString(
            ("(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES " + values + ")))").c_str()));
        _manager.readEntry(sets, 1, 1);
        _manager.currentConfiguration("t", 1);
    }

  private:
    ConfigurationManager _manager;
};

// The queue and a monitor over it; termination requests counted by the hook.
class InputSide {
  public:
    explicit InputSide(int timeout = 1, int attempts = 1) {
        terminateRequests = 0;
        EventServerHooks::setTerminateHandler([] { ++terminateRequests; });
        if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
        params.setTimeout(timeout);
        params.setConnectAttempts(attempts);
        params.setNapTime(1);
        monitor = std::make_unique<EventInputMonitor>(queue, params, EventRegistrar::getInstance());
    }
    ~InputSide() {
        monitor.reset();
        _taken.clear();
        EventGroup* g = nullptr;
        while (queue.tryRead(g)) delete g;
        EventServerHooks::setTerminateHandler(nullptr);
    }

    int read(const std::string& inside) {
        FormFileEntry entry;
        EXPECT_TRUE(entry.readFromString(("(DATASERVER (OTHER x) (EVENTS " + inside + "))").c_str()));
        return monitor->readEntry(entry);
    }

    // The ids of the next group on the queue within `millis`; empty when none came. The
    // group stays alive until the monitor has gone (its manager holds it in processing).
    std::vector<std::string> nextGroup(unsigned long millis) {
        EventGroup* g = nullptr;
        if (!queue.read(g, millis) || !g) return {};
        _taken.emplace_back(g);
        std::vector<std::string> ids;
        for (size_t i = 0; i < g->events().entries(); ++i) ids.emplace_back(g->events().at(i)->getId().data());
        return ids;
    }

    EventGroupQueue queue;
    EventServerParams params;
    std::unique_ptr<EventInputMonitor> monitor;

  private:
    std::vector<std::unique_ptr<EventGroup>> _taken;
};

std::string sourceFile(const std::string& name) {
    const char* root = std::getenv("TELVORA_SOURCE_DIR");
    return std::string(root ? root : ".") + "/services/eventhub/tests/" + name;
}

struct EntryCase {
    const char* events;   // the children of EVENTS
    int result;
    const char* message;  // on the error stream, or "" for none expected
};

// A threaded input without a thread, to watch the processor's bookkeeping.
class IdleThreadedInput : public ThreadedEventInput {
  public:
    IdleThreadedInput(int descriptor, EventInputProcessor& p) : ThreadedEventInput(descriptor, p) {}
    int readEntry(FormFileEntry&) override { return 1; }
    int isValid() override { return 1; }
    int select(unsigned long) const override { return 0; }
    RWThread thread() override { return RWThread(); }
};

}  // namespace

TEST(EventInputMonitor, ReadsItsInputsEntry) {
    CurrentSet set("(Trace (REAL All 0) (REAL EventInput 1))");
    const EntryCase cases[] = {
        {"", 1, ""},
        {"(INPUTS)", 1, ""},
        {"(INPUTS (FILE /tmp/a) (FILE /tmp/b))", 0, "ERROR: more than one event inputfile specified"},
        {"(INPUTS (FILE /tmp/a /tmp/b))", 0, "ERROR: EVENTS/INPUTS/FILE entry has invalid filename"},
        {"(INPUTS (PIPE /tmp/a)) (INPUTS (PIPE /tmp/b))", 0, "ERROR: more than one event input fifo path specified"},
        {"(INPUTS (PIPE))", 0, "ERROR: EVENTS/INPUTS/PIPE entry has invalid fifo path"},
        {"(INPUTS (SERVICE 1@h 2@h))", 0, "ERROR: EVENTS/INPUTS/SOCKET entry has invalid service name"},
        {"(INPUTS (SERVICE))", 0, "ERROR: EVENTS/INPUTS/SOCKET entry has invalid service name"},
        {"(INPUTS (Time 5 (SEND X)))", 0, "|ERROR: unrecognised EVENTS/INPUTS entry:\n        5\n"},
        {"(INPUTS (file /tmp/a))", 0, "ERROR: unrecognised EVENTS/INPUTS entry:\n        /tmp/a"},
        {"(INPUTS (DBMS_ALERTS (DB (DATABASE x))))", 0, "ERROR: DBMS_ALERTS input not available in this process"},
        {"(PREPROCESS (GROUP LOAD_.* (CONTROL timeout soon)))", 0, "|EventControlManager::setupEventControls,Invalid value for timeout: soon"},
        {"(OUTPUTS (SERVICE 4000)) (INPUTS (FILE /tmp/a) (PIPE /tmp/p)) (PREPROCESS (GROUP A.*))", 1, ""},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.events);
        InputSide side;
        tvtest::CaptureStderr err;
        EXPECT_EQ(side.read(c.events), c.result);
        if (*c.message)
            EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
        else
            EXPECT_EQ(err.text(), "");
    }
    // Two SERVICE entries are both kept, in order.
    InputSide side;
    EXPECT_EQ(side.read("(INPUTS (SERVICE 7001@127.0.0.1) (SERVICE 7002@127.0.0.1))"), 1);
    EXPECT_EQ(std::string(side.params.getInputSockets().data()), "7001@127.0.0.1 7002@127.0.0.1");
}

TEST(EventInputMonitor, ConfigurationErrorsAreSilentAtTraceLevelZeroExceptAMissingInputKind) {
    CurrentSet set("(Trace (REAL All 0) (REAL EventInput 0))");
    InputSide side;
    tvtest::CaptureStderr err;
    EXPECT_EQ(side.read("(INPUTS (FILE /tmp/a) (FILE /tmp/b))"), 0);
    EXPECT_EQ(err.text(), "");
    InputSide other;
    EXPECT_EQ(other.read("(INPUTS (DBMS_ALERTS (DB)))"), 0);
    EXPECT_NE(err.text().find("ERROR: DBMS_ALERTS input not available in this process"), std::string::npos)
        << err.text();
}

TEST(EventInputMonitor, AnInvalidTimeDefinitionIsReportedOnStandardOutput) {
    InputSide side;
    tvtest::CaptureStdout out;
    EXPECT_EQ(side.read("(INPUTS (TIME 0 (SEND TICK)))"), 0);
    EXPECT_NE(out.text().find("ERROR: Event Input TIME definition \"0\" is invalid.\n"), std::string::npos)
        << out.text();
    InputSide cron;
    EXPECT_EQ(cron.read("(INPUTS (TIME \"5,10 *\" (SEND A)) (TIME \"1-2 3\"))"), 1);
    EXPECT_EQ(cron.read("(INPUTS (TIME \"5 * *\"))"), 0);
}

TEST(EventInputMonitor, TimeInputsWithoutTheTimerServerAreRefused) {
    InputSide side;
    TimerServer::deleteTimerServer();
    tvtest::CaptureStderr err;
    EXPECT_EQ(side.read("(INPUTS (TIME 1 (SEND TICK)))"), 0);
    EXPECT_NE(err.text().find("needs the timer server"), std::string::npos) << err.text();
    ThreadedTimerServer::make(1);
}

TEST(EventInputTimer, SendsItsOutputsOnceAfterFiring) {
    EventServerDispatcher dispatcher(0);
    DSEventInputProcessor processor(dispatcher, 30);
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    EventInputTimer timer(1000, "5", processor);
    ASSERT_TRUE(timer.isValid());
    timer.addOutput("A");
    timer.addOutput("B\n");
    timer.addOutput("");
    timer.addOutput("C D");
    EXPECT_EQ(timer.outputs(), (std::vector<RWEString>{"A\n", "B\n", "C D\n"}));

    EXPECT_EQ(timer.select(0), 0);
    timer.readable();
    EXPECT_EQ(processor.infos().entries(), 0u);

    IntervalTimer any(1.0, 1, nullptr, 0);
    timer.expired(any);
    timer.expired(any);
    EXPECT_EQ(timer.select(0), 1);
    timer.readable();
    EXPECT_EQ(timer.select(0), 0);
    RWESortedVector got;
    processor.getUpdateList(got);
    std::vector<std::string> ids;
    for (size_t i = 0; i < got.entries(); ++i) {
        auto* e = static_cast<CvEvent*>(got.at(i));
        ids.emplace_back(e->getId().data());
        EXPECT_EQ(e->getInstances(), 1) << ids.back();
    }
    got.clearAndDestroy();
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C D"}));
}

TEST(DSEventInputProcessor, ForgetsThreadedInputsDestroyedElsewhere) {
    EventServerDispatcher dispatcher(0);
    auto processor = std::make_unique<DSEventInputProcessor>(dispatcher, 30);
    auto* kept = new IdleThreadedInput(2000, *processor);
    auto* gone = new IdleThreadedInput(1999, *processor);
    processor->addThreadedInput(kept);
    processor->addThreadedInput(gone);
    EXPECT_EQ(processor->threadedInputs(), 2u);
    delete gone;
    EXPECT_EQ(processor->threadedInputs(), 1u);
    EXPECT_EQ(processor->numDevices(), 1);
    processor->requestTerminate();
    EXPECT_EQ(kept->terminateRequested(), 1);
    // Without a thread both return at once.
    kept->terminate();
    kept->awaitTermination();
    EXPECT_EQ(kept->fd(), 2000);
    processor.reset();  // destroys `kept` once
}

TEST(EventInputMonitor, PipeLinesBecomeOneGroup) {
    tvtest::ScratchDir scratch;
    const std::string pipe = scratch.file("events.pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    InputSide side(1);
    ASSERT_EQ(side.read("(INPUTS (PIPE " + pipe + "))"), 1);
    side.monitor->initialise();
    EXPECT_TRUE(side.monitor->happy());
    const auto run = tvtest::runProgram({"/bin/sh", "-c", "printf 'LOAD_A\\nLOAD_B\\n_HEARTBEAT_\\n' >\"$0\"", pipe});
    ASSERT_EQ(run.status, 0) << run.err;
    auto ids = side.nextGroup(3000);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"LOAD_A", "LOAD_B"}));
    EXPECT_TRUE(side.nextGroup(1500).empty());
    EXPECT_EQ(terminateRequests.load(), 0);
}

TEST(EventInputMonitor, LinesAppendedToTheFileArrive) {
    tvtest::ScratchDir scratch;
    const std::string file = scratch.file("events.txt");
    InputSide side(1);
    ASSERT_EQ(side.read("(INPUTS (FILE " + file + "))"), 1);
    side.monitor->initialise();
    // The file input notices changes by their modification time in whole seconds: append
    // in a later second than the open.
    tvtest::sleepMillis(1100);
    const auto run = tvtest::runProgram({"/bin/sh", "-c", "printf 'LOAD_A\\n' >>\"$0\"", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(side.nextGroup(3000), std::vector<std::string>{"LOAD_A"});
}

TEST(EventInputMonitor, TimeInputsSendTheirTexts) {
    InputSide side(0);
    ASSERT_EQ(side.read("(INPUTS (TIME 0.02 (SEND TICK) (SEND \"\")))"), 1);
    side.monitor->initialise();
    EXPECT_EQ(side.nextGroup(3000), std::vector<std::string>{"TICK"});
}

// The longest wait from `start` over the times in order to `end`.
Clock::duration widestGap(Clock::time_point start, const std::vector<Clock::time_point>& times, Clock::time_point end) {
    Clock::duration widest{};
    for (const auto& t : times) {
        widest = std::max(widest, t - start);
        start = t;
    }
    return std::max(widest, end - start);
}

// Advances every group it takes through its stages, as the distributor would, and keeps
// what arrived: the burst's distinct ids and when each TICK came.
class GroupConsumer {
  public:
    explicit GroupConsumer(EventGroupQueue& queue) : _queue(queue), _thread([this] { run(); }) {}
    ~GroupConsumer() {
        _stop = true;
        _thread.join();
    }
    size_t burstIds() const { return _burst.load(); }
    std::vector<Clock::time_point> ticks() {
        std::lock_guard<std::mutex> lock(_lock);
        return _ticks;
    }

  private:
    void run() {
        while (!_stop) {
            EventGroup* g = nullptr;
            if (!_queue.read(g, 100) || !g) continue;
            if (g->getStatus() == EventGroup::EVENT_GROUP_STATUS_SCAVENGE) {
                delete g;
                continue;
            }
            if (g->getStatus() == EventGroup::EVENT_GROUP_STATUS_PRE_PROCESS) {
                for (size_t i = 0; i < g->events().entries(); ++i) {
                    const RWEString id = g->events().at(i)->getId();
                    if (id == "TICK") {
                        std::lock_guard<std::mutex> lock(_lock);
                        _ticks.push_back(Clock::now());
                    } else if (_seen.insert(std::string(id.data())).second) {
                        ++_burst;
                    }
                }
            }
            // The last release promotes the group and its manager hands it back.
            g->addRef();
            g->release();
        }
    }

    EventGroupQueue& _queue;
    std::atomic<bool> _stop{false};
    std::atomic<size_t> _burst{0};
    std::set<std::string> _seen;
    std::mutex _lock;
    std::vector<Clock::time_point> _ticks;
    std::thread _thread;
};

TEST(EventInputMonitor, AMillionLineBurstArrivesWholeWhileATimedInputKeepsFiring) {
    tvtest::ScratchDir scratch;
    const std::string in = scratch.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    constexpr size_t lines = 1000000;
    {
        std::string text;
        text.reserve(lines * 12);
        for (size_t i = 0; i < lines; ++i) text.append("B_").append(std::to_string(i)).append("\n");
        scratch.write("burst.txt", text);
    }
    InputSide side(1);
    // TICK every 1.2 s in a group of its own, released at once; the burst in groups of
    // whatever a second brings.
    ASSERT_EQ(side.read("(INPUTS (PIPE " + in + ") (TIME 0.02 (SEND TICK))) (PREPROCESS (GROUP TICK (CONTROL timeout 0))"
                        " (GROUP B_.* (CONTROL timeout 1) (CONTROL updateCountThreshold 100000000)))"),
              1);
    side.monitor->initialise();
    GroupConsumer consumer(side.queue);
    // Ticks flow before the burst.
    for (int i = 0; i < 100 && consumer.ticks().empty(); ++i) tvtest::sleepMillis(100);
    ASSERT_FALSE(consumer.ticks().empty());

    const auto start = Clock::now();
    tvtest::Child writer({"/bin/sh", "-c", "cat \"$0\" >>\"$1\"", scratch.file("burst.txt"), in});
    const auto deadline = start + std::chrono::minutes(4);
    while (consumer.burstIds() < lines && Clock::now() < deadline) tvtest::sleepMillis(100);
    const auto end = Clock::now();
    std::string written;
    EXPECT_EQ(writer.finish(10, &written), 0) << written;
    EXPECT_EQ(consumer.burstIds(), lines);

    // The timer kept its turn while the burst was read: ticks came during it, and no gap
    // between two of them (or from the start) was anywhere near the burst's length.
    std::vector<Clock::time_point> during;
    for (const auto& t : consumer.ticks())
        if (t > start && t < end) during.push_back(t);
    const auto span = end - start;
    ASSERT_FALSE(during.empty()) << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms";
    const Clock::duration widest = widestGap(start, during, end);
    EXPECT_LT(widest, std::max<Clock::duration>(std::chrono::seconds(10), span / 2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(widest).count() << " ms of "
        << std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    side.monitor->terminate();
}

TEST(EventInputMonitor, APeerThatStallsMidFrameNeverHoldsTheTimedInput) {
    tvtest::PythonPeer peer(sourceFile("eventpeer.py"), {"--half"});
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    // A long I/O time-out and several reconnection attempts: what used to hold the worker.
    InputSide side(1, 5);
    side.params.setIoTimeout(30);
    ASSERT_EQ(side.read("(INPUTS (SERVICE " + port + "@127.0.0.1) (TIME 0.02 (SEND TICK)))"
                        " (PREPROCESS (GROUP TICK (CONTROL timeout 0)))"),
              1);
    side.monitor->initialise();
    EXPECT_EQ(peer.readLine(20), "CONNECTED 1");
    EXPECT_EQ(peer.readLine(20), "STALLED 1");
    GroupConsumer consumer(side.queue);
    const auto start = Clock::now();
    tvtest::sleepMillis(12000);
    const auto end = Clock::now();
    // TICK is due every 1.2 s: it kept coming while the peer stalled (and while the
    // reconnections found it stalling again).
    std::vector<Clock::time_point> ticks = consumer.ticks();
    ASSERT_GE(ticks.size(), 3u);
    const Clock::duration widest = widestGap(start, ticks, end);
    EXPECT_LT(widest, std::chrono::seconds(6))
        << std::chrono::duration_cast<std::chrono::milliseconds>(widest).count() << " ms";
    side.monitor->terminate();
}

TEST(EventInputMonitor, ServiceInputsConnectInOrderAndDeliverEvents) {
    tvtest::PythonPeer first(sourceFile("eventpeer.py"), {"PEER_A"});
    tvtest::PythonPeer second(sourceFile("eventpeer.py"));
    const std::string p1 = first.awaitPort();
    const std::string p2 = second.awaitPort();
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p2.empty());
    InputSide side(1);
    ASSERT_EQ(side.read("(INPUTS (SERVICE " + p1 + "@127.0.0.1) (SERVICE " + p2 + "@127.0.0.1))"), 1);
    side.monitor->initialise();
    EXPECT_EQ(first.readLine(20), "CONNECTED 1");
    EXPECT_EQ(second.readLine(20), "CONNECTED 1");
    DSEventInputProcessor* processor = side.monitor->getEventInputProcessor();
    ASSERT_EQ(processor->numDevices(), 3);  // the local input, then the two sockets
    auto* s1 = dynamic_cast<EventInputSocket*>(processor->device(1));
    auto* s2 = dynamic_cast<EventInputSocket*>(processor->device(2));
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->service(), p1);
    EXPECT_EQ(s2->service(), p2);
    EXPECT_EQ(side.nextGroup(3000), std::vector<std::string>{"PEER_A"});
}

TEST(EventInputMonitor, InputsThatCannotBeMadeFailInitialise) {
    tvtest::ScratchDir scratch;
    tvtest::DeadPort dead;
    const std::string missing = scratch.file("no/such/dir/x");
    struct Case {
        std::string inputs;
        std::string message;
    } cases[] = {
        {"(FILE " + missing + ")", "EventInputMonitor::initialiseFileInput(..),ERROR: EventFileInput is invalid"},
        {"(PIPE " + missing + ")", "EventInputMonitor::initialisePipeInput(..),ERROR: EventInputPipe is invalid"},
        {"(SERVICE " + dead.text() + "@127.0.0.1)",
         "EventInputMonitor::initialiseServiceInput(..),ERROR: EventInputSocket is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        tvtest::CaptureStderr err;
        tvtest::CaptureStdout out;
        InputSide side(1, 1);
        ASSERT_EQ(side.read("(INPUTS " + c.inputs + ")"), 1);
        EXPECT_EQ(tvtest::messageOf([&] { side.monitor->initialise(); }), c.message);
        EXPECT_FALSE(side.monitor->happy());
    }
}

TEST(EventInputMonitor, TheManagerCacheIsBoundedAndAnswersByNameAlone) {
    InputSide side;
    ASSERT_EQ(side.read("(PREPROCESS (GROUP LOAD_.*) (GROUP PRICE_.*))"), 1);
    EventInputMonitor& m = *side.monitor;
    EventControlManager* fallback = m.getDefaultEventControlManager();
    auto managerOf = [&](const std::string& name) {
        std::unique_ptr<CvEvent> e(CvEvent::buildMessage(name.c_str()));
        return m.getEventControlManager(*e);
    };
    EventControlManager* load = managerOf("LOAD_1");
    EventControlManager* price = managerOf("PRICE_1");
    EXPECT_NE(load, fallback);
    EXPECT_NE(price, fallback);
    EXPECT_NE(load, price);
    EXPECT_EQ(managerOf("OTHER"), fallback);
    EXPECT_EQ(m.cachedNames(), 3u);
    EXPECT_EQ(managerOf("LOAD_1"), load);
    EXPECT_EQ(m.cachedNames(), 3u);
    size_t largest = 0;
    for (int i = 0; i < 10000; ++i) {
        managerOf("NAME_" + std::to_string(i));
        largest = std::max(largest, m.cachedNames());
    }
    EXPECT_EQ(largest, EventInputMonitor::kLookupCapacity);
    EXPECT_EQ(managerOf("LOAD_1"), load);
    EXPECT_EQ(managerOf("PRICE_2"), price);
    EXPECT_EQ(managerOf("NAME_1"), fallback);
}

TEST(EventInputMonitor, ALostDeviceAsksForTerminationOnceWhileTheMonitorRunsOn) {
    CurrentSet set("(Trace (REAL All 0) (REAL EventInput 1))");
    auto peer = std::make_unique<tvtest::PythonPeer>(sourceFile("eventpeer.py"));
    const std::string port = peer->awaitPort();
    ASSERT_FALSE(port.empty());
    tvtest::CaptureStderr err;
    tvtest::CaptureStdout out;
    InputSide side(1, 1);
    ASSERT_EQ(side.read("(INPUTS (SERVICE " + port + "@127.0.0.1))"), 1);
    side.monitor->initialise();
    EXPECT_EQ(peer->readLine(20), "CONNECTED 1");
    peer.reset();  // the peer goes away
    EXPECT_TRUE(tvtest::eventually([] { return terminateRequests.load() == 1; }));
    EXPECT_NE(err.text().find("ERROR: Lost an input device. Quitting"), std::string::npos) << err.text();
    tvtest::sleepMillis(2500);
    EXPECT_EQ(terminateRequests.load(), 1);
    EXPECT_TRUE(side.monitor->happy());
    side.monitor->terminate();
    EXPECT_FALSE(side.monitor->happy());
}

TEST(EventInputMonitor, TerminateWithoutInitialiseDestroysTheTimedInputs) {
    InputSide side;
    const int before = TimerServer::theTimerServer()->entries();
    ASSERT_EQ(side.read("(INPUTS (TIME 5 (SEND A)))"), 1);
    EXPECT_EQ(TimerServer::theTimerServer()->entries(), before + 1);
    side.monitor->terminate();
    EXPECT_EQ(TimerServer::theTimerServer()->entries(), before);
    side.monitor->terminate();  // harmless again
}
