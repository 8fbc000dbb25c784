#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "intake/directorymonitor.h"
#include "monitorfixture.h"
#include "standinrecord.h"
#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

namespace fs = std::filesystem;

std::string fileOf(const std::vector<std::string>& run) {
    for (size_t i = 0; i + 1 < run.size(); ++i)
        if (run[i] == "-filename") return run[i + 1];
    return "";
}

// Waits (bounded) until some child has ended, without reaping it.
bool childEnded() {
    return tvtest::eventually([] {
        siginfo_t info{};
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    });
}

void reapAll() {
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0) {
    }
}

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        in = dir.str() + "/in box";
        release = dir.str() + "/release";
        fs::create_directories(in);
        fs::create_directories(release);
        record = dir.file("record");
        setenv("STANDIN_RECORD", record.c_str(), 1);
        setenv("STANDIN_RELEASE", release.c_str(), 1);
        unsetenv("STANDIN_HOLD");
        unsetenv("STANDIN_MOVETO");
    }
    void TearDown() override {
        reapAll();
        unsetenv("STANDIN_HOLD");
    }
    std::unique_ptr<TestMonitor> monitor(FakeMonitorClock& clock, const char* pattern = ".*\\.dat") {
        auto m = std::make_unique<TestMonitor>(&clock);
        WatchedDirectory* d = m->addDirectory(in);
        EXPECT_NE(d, nullptr);
        d->addAction(pattern, STANDIN, {"-directory", in.c_str(), "-filename", "%f", "-v", "2"}, noLog);
        return m;
    }
    void drop(const std::string& name, const std::string& text = "x\n") {
        std::ofstream(in + "/" + name) << text;
    }
    // Waits (bounded) until n runs are recorded: a stand-in records once it holds its lock.
    bool recorded(size_t n) {
        return tvtest::eventually([&] { return recordedRuns(record).size() >= n; });
    }
    void releaseFile(const std::string& path) {
        std::ofstream(release + path.substr(path.rfind('/')));
    }

    struct NoLog : LogUser {
        void log(const char*, VerbosityLevel) override {}
        ErrorResponse logError(const char*, const char*) override { return ErrorResponse(0, 0); }
        std::ostream& errorStream() override { return std::cerr; }
        int currentExitStatus() override { return 0; }
    } noLog;
    tvtest::ScratchDir dir;
    std::string in, release, record;
};

TEST_F(MonitorTest, AFileStartsTenSecondsAfterItsLastSeenChangeWithItsPathAsOneArgument) {
    FakeMonitorClock clock;
    auto m = monitor(clock);
    drop("a b.dat");
    double startedAt = -1;
    clock.hook = [&](double before, double after) {
        if (before < 7 && after >= 7) std::ofstream(in + "/a b.dat", std::ios::app) << "more\n";
        if (startedAt < 0 && m->running() == 1) startedAt = before;
        if (after >= 40) m->stop = true;
    };
    EXPECT_EQ(m->mainLoop(), 0);
    EXPECT_GE(startedAt, 17);
    EXPECT_LE(startedAt, 22);
    reapAll();
    const auto runs = recordedRuns(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"", "-directory", in, "-filename", in + "/a b.dat", "-v", "2"}));
}

TEST_F(MonitorTest, NoMoreThanTheRunningLimitAndTheNextOnlyAfterAReap) {
    setenv("STANDIN_HOLD", "60", 1);
    FakeMonitorClock clock;
    auto m = monitor(clock);
    m->options({"-maxc", "2"});
    for (const char* f : {"1.dat", "2.dat", "3.dat", "4.dat", "5.dat"}) drop(f);
    int startedBeforeRelease = -1;
    bool released = false;
    clock.hook = [&](double before, double) {
        if (!released && before >= 30) {
            EXPECT_EQ(m->running(), 2);
            EXPECT_TRUE(recorded(2));
            startedBeforeRelease = static_cast<int>(recordedRuns(record).size());
            releaseFile(fileOf(recordedRuns(record).at(0)));
            released = true;
            EXPECT_TRUE(childEnded());
        }
        if (before >= 50) m->stop = true;
    };
    m->mainLoop();
    EXPECT_EQ(startedBeforeRelease, 2);
    EXPECT_TRUE(recorded(3));
    EXPECT_EQ(recordedRuns(record).size(), 3u);
    EXPECT_EQ(m->running(), 2);
    for (const auto& run : recordedRuns(record)) releaseFile(fileOf(run));
}

TEST_F(MonitorTest, OptionsAndSortKeys) {
    FakeMonitorClock clock;
    TestMonitor m(&clock);
    m.options({"-maxc", "0"});
    EXPECT_EQ(m.maximumRunning(), 1);
    EXPECT_EQ(m.sortName("PMDATA_20040101_1200"), "PMDATA_20040101_1200");

    struct Case {
        std::vector<std::string> options;
        const char* name;
        const char* key;
    } cases[] = {
        {{"-sort", "4", "6"}, "PMDATA_20040101_1200", "TA_200"},
        {{"-sort", "4", "6"}, "A1.dat", ""},
        {{"-sort", "3"}, "PMDATA_20040101_1200", "ATA_20040101_1200"},
        {{"-sort", "30"}, "PMDATA_20040101_1200", ""},
        {{"-sort"}, "PMDATA_20040101_1200", "PMDATA_20040101_1200"},
        {{"-sort", "-2", "-1"}, "abc", "abc"},
        {{"-regexp", "[a", "[0-9]+"}, "cell_0042_x7", "0042"},
        {{"-regexp", "[0-9]+"}, "nodigits", ""},
    };
    for (const auto& c : cases) {
        TestMonitor t(&clock);
        t.options(c.options);
        EXPECT_EQ(t.sortName(c.name), c.key) << c.options[0] << " " << c.name;
    }
    TestMonitor bad(&clock);
    bad.options({"-regexp", "[a", "x+"});
    EXPECT_EQ(bad.lines, (std::vector<std::string>{"Invalid regular expression for -regexp( 0). Ignored: \"[a\"\n",
                                                   "Adding regexp to sort list: x+\n"}));
}

TEST_F(MonitorTest, PatternsMatchWholeNamesAndDuplicatesKeepTheFirst) {
    WatchedDirectory d("/x");
    std::vector<std::string> messages;
    struct Capture : NoLog {
        std::vector<std::string>* out;
        void log(const char* m, VerbosityLevel) override { out->emplace_back(m); }
    } log;
    log.out = &messages;
    MonitorAction* abc = d.addAction("abc", "/bin/true", {}, log);
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(d.addAction("abc", "/bin/false", {}, log), abc);
    EXPECT_EQ(d.addAction("[bad", "/bin/true", {}, log), nullptr);
    EXPECT_EQ(d.actionForFilename("abc"), abc);
    EXPECT_EQ(d.actionForFilename("abcd"), nullptr);
    EXPECT_EQ(d.actionForFilename("xabc"), nullptr);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Error. Duplicate file pattern <abc> defined for directory: /x.\n",
                            "Error! File pattern <[bad> is not a valid regular expression.\n"}));
}

TEST_F(MonitorTest, SortedFilesStartInKeyOrderAndAnEmptyKeyNeverStarts) {
    FakeMonitorClock clock;
    auto m = monitor(clock);
    m->options({"-maxc", "1", "-regexp", "[0-9]+"});
    for (const char* f : {"b30.dat", "a200.dat", "c4.dat", "nodigits.dat"}) drop(f);
    clock.hook = [&](double before, double) {
        if (m->running() == 1) {
            EXPECT_TRUE(childEnded());
        }
        if (before >= 60) m->stop = true;
    };
    m->mainLoop();
    reapAll();
    std::vector<std::string> order;
    for (const auto& run : recordedRuns(record)) order.push_back(fs::path(fileOf(run)).filename());
    EXPECT_EQ(order, (std::vector<std::string>{"a200.dat", "b30.dat", "c4.dat"}));
    EXPECT_GE(m->count("substring bounds error (s=0, l=0) for filename: " + in + "/nodigits.dat."), 10);
}

// The commander holds its file locked until it has moved it away: a monitor that lost its
// records (a restart, a suspend) leaves the file alone meanwhile.
TEST_F(MonitorTest, ALockedFileIsNotStartedAgainByAFreshMonitor) {
    setenv("STANDIN_HOLD", "60", 1);
    const std::string done = dir.str() + "/done";
    fs::create_directories(done);
    setenv("STANDIN_MOVETO", done.c_str(), 1);
    FakeMonitorClock clock;
    {
        auto first = monitor(clock);
        drop("f.dat");
        clock.hook = [&](double before, double) { first->stop = before >= 20; };
        first->mainLoop();
        ASSERT_TRUE(recorded(1));
    }
    auto second = monitor(clock);
    clock.hook = [&](double before, double) {
        const double t = before - 20;
        if (t >= 40 && t < 45) {
            EXPECT_EQ(recordedRuns(record).size(), 1u);
            releaseFile(in + "/f.dat");
            EXPECT_TRUE(childEnded());
        }
        second->stop = t >= 80;
    };
    second->mainLoop();
    unsetenv("STANDIN_MOVETO");
    EXPECT_EQ(recordedRuns(record).size(), 1u);
    EXPECT_TRUE(fs::exists(done + "/f.dat"));
}

TEST_F(MonitorTest, AFileDroppedAgainUnderAStartedNameStartsAgainAfterItsCommanderEnded) {
    setenv("STANDIN_HOLD", "60", 1);
    FakeMonitorClock clock;
    auto m = monitor(clock);
    drop("f.dat");
    bool replaced = false;
    clock.hook = [&](double before, double) {
        if (!replaced && m->running() == 1) {
            EXPECT_TRUE(recorded(1));
            drop("f.tmp", "other\n");
            fs::rename(in + "/f.tmp", in + "/f.dat");
            releaseFile(in + "/f.dat");
            replaced = true;
            EXPECT_TRUE(childEnded());
        }
        m->stop = before >= 60;
    };
    m->mainLoop();
    EXPECT_TRUE(recorded(2));
    EXPECT_EQ(recordedRuns(record).size(), 2u);
}

TEST_F(MonitorTest, AFileWhoseCommanderEndedIsNotStartedAgain) {
    FakeMonitorClock clock;
    auto m = monitor(clock);
    drop("g.dat");
    clock.hook = [&](double before, double) {
        if (m->running() == 1) {
            EXPECT_TRUE(childEnded());
        }
        m->stop = before >= 60;
    };
    m->mainLoop();
    EXPECT_EQ(recordedRuns(record).size(), 1u);
    EXPECT_EQ(m->running(), 0);
}

// The file renamed over the name before it settled is the one that starts; when its
// program leaves it in place, it is not started again.
TEST_F(MonitorTest, AFileReplacedBeforeItSettledStartsOnce) {
    FakeMonitorClock clock;
    auto m = monitor(clock);
    drop("r.dat", "first\n");
    clock.hook = [&](double before, double after) {
        if (before < 3 && after >= 3) {
            drop("r.tmp", "second, longer\n");
            fs::rename(in + "/r.tmp", in + "/r.dat");
        }
        if (m->running() == 1) {
            EXPECT_TRUE(childEnded());
        }
        m->stop = before >= 60;
    };
    m->mainLoop();
    EXPECT_EQ(recordedRuns(record).size(), 1u);
}

TEST_F(MonitorTest, AVanishedDirectoryEndsTheLoop) {
    FakeMonitorClock clock;
    auto m = monitor(clock);
    clock.hook = [&](double before, double) {
        if (before >= 10) fs::remove_all(in);
        m->stop = before >= 100;
    };
    EXPECT_EQ(m->mainLoop(), 0);
    EXPECT_LT(clock.millis, 100000);
}

TEST(SentryLink, CommandsBecomeCodesAndAnythingElseRaises) {
    tvtest::FakeCvpm peer(tvtest::FakeCvpm::pushing(
        {"<COMMAND Action=\"halt\"/>", "<COMMAND Action=\"resume\"/>",
         "<COMMAND Action=\"suspend\" Other=\"x\"/>", "<COMMAND Action=\"Suspend\"/>",
         "<RESPONSE Result=\"OK\"/>", "not xml"}));
    const std::string address = peer.port() + "@127.0.0.1";
    SentryPMLink link(address);
    EXPECT_EQ(link.commandAction(100), 0);  // not connected yet
    link.connect();
    EXPECT_EQ(peer.next(20), "<CONNECT Type=\"managed\" Process=\"sn\" Pid=\"" +
                                 std::to_string(getpid()) + "\"/>\n");
    EXPECT_EQ(link.commandAction(5000), 2);
    EXPECT_EQ(link.commandAction(5000), 3);
    EXPECT_EQ(link.commandAction(5000), 1);
    const std::string prefix = "(" + address + "):\n";
    EXPECT_EQ(tvtest::messageOf([&] { link.commandAction(5000); }), "Unrecognised action from cvpm " + prefix + "Suspend");
    EXPECT_EQ(tvtest::messageOf([&] { link.commandAction(5000); }),
              "Unrecognised response from cvpm " + prefix + "<RESPONSE Result=\"OK\"/>");
    EXPECT_EQ(tvtest::messageOf([&] { link.commandAction(5000); }), "Unrecognised response from cvpm " + prefix + "not xml");
    EXPECT_EQ(link.commandAction(200), 0);  // nothing more came
}

// Suspended, nothing is searched and every record is forgotten; resumed, files are found
// again as new files. Nothing starts meanwhile.
TEST_F(MonitorTest, SuspendForgetsTheFilesAndResumeFindsThemAgain) {
    const std::string cue = dir.file("resume");
    tvtest::FakeCvpm peer(tvtest::FakeCvpm::pushing(
        {"<COMMAND Action=\"suspend\"/>", "wait:" + cue, "<COMMAND Action=\"resume\"/>"}));
    SentryPMLink link(peer.port() + "@127.0.0.1");
    link.connect();
    FakeMonitorClock clock;
    auto m = monitor(clock);
    m->link = &link;
    drop("s.dat");
    std::vector<std::pair<bool, size_t>> seen;  // (suspended, records) after each poll
    clock.hook = [&](double, double) {
        seen.emplace_back(m->suspended(), m->watchedFiles());
        if (seen.size() == 2) std::ofstream(cue) << "go\n";
        m->stop = m->running() > 0 || seen.size() >= 12;
    };
    m->mainLoop();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(true, size_t(1)));   // suspended after the first poll
    EXPECT_EQ(seen[1], std::make_pair(true, size_t(0)));   // then purged
    EXPECT_EQ(seen[2], std::make_pair(false, size_t(0)));  // resumed
    EXPECT_EQ(seen[3], std::make_pair(false, size_t(1)));  // found again, as a new file
    EXPECT_EQ(m->count("sentry has been suspended by cvpm\n"), 1);
    EXPECT_EQ(m->count("sentry has been resumed by cvpm\n"), 1);
    EXPECT_TRUE(recorded(1));
}

// Once the manager has dropped the link, polls keep their pace of one per five seconds.
TEST(SentryLink, ADroppedLinkDoesNotSpeedUpThePolls) {
    tvtest::EnvVar trace("SENTRYTRACE", "1");
    tvtest::FakeCvpm peer(tvtest::FakeCvpm::pushing({"close"}));
    SentryPMLink link(peer.port() + "@127.0.0.1");
    link.connect();
    EXPECT_EQ(peer.next(20).rfind("<CONNECT ", 0), 0u);
    EXPECT_EQ(peer.next(20), "CLOSE");

    struct RealTimeMonitor : TestMonitor {
        RealTimeMonitor() : TestMonitor(nullptr) {}
        int killed() override { return clock().steadyMillis() - begin >= 20000; }
        long long begin = 0;
    } m;
    m.link = &link;
    m.begin = m.clock().steadyMillis();
    m.mainLoop();
    const int searches = m.count("Directory search starting");
    EXPECT_GE(searches, 3);
    EXPECT_LE(searches, 5);
}

// An action of the wrong case is written on standard output and changes nothing. Halted
// while two programs run: nothing more is searched or started, and the loop ends with 0
// once both were reaped.
TEST_F(MonitorTest, AHaltWaitsForTheRunningProgramsAndStartsNoMore) {
    setenv("STANDIN_HOLD", "60", 1);
    const std::string cue = dir.file("halt");
    // After the halt the manager drops the link, so the remaining polls take no real time.
    tvtest::FakeCvpm peer(tvtest::FakeCvpm::pushing(
        {"wait:" + cue, "<COMMAND Action=\"Suspend\"/>", "<COMMAND Action=\"halt\"/>", "close"}));
    const std::string address = peer.port() + "@127.0.0.1";
    SentryPMLink link(address);
    link.connect();
    bool sawSuspended = false;
    FakeMonitorClock clock;
    auto m = monitor(clock);
    m->link = &link;
    drop("1.dat");
    drop("2.dat");
    double haltedAt = -1;
    bool released = false;
    clock.hook = [&](double before, double) {
        if (haltedAt < 0 && m->running() == 2 && !fs::exists(cue)) {
            EXPECT_TRUE(recorded(2));
            std::ofstream(cue) << "go\n";
        }
        if (haltedAt < 0 && m->halted()) {
            haltedAt = before;
            drop("3.dat");
        }
        if (haltedAt >= 0 && !released && before >= haltedAt + 30) {
            EXPECT_EQ(m->running(), 2);
            for (const auto& run : recordedRuns(record)) releaseFile(fileOf(run));
            released = true;
        }
        if (m->suspended() && !m->halted()) sawSuspended = true;
        if (released) tvtest::sleepMillis(20);  // the stand-ins end in real time
        m->stop = before >= 5000;
    };
    const std::string out = dir.file("stdout");
    {
        tvtest::DescriptorCapture capture(STDOUT_FILENO, out);
        EXPECT_EQ(m->mainLoop(), 0);
    }
    std::string expected = "Unrecognised action from cvpm (";
    expected += address;
    expected += "):\nSuspend\n";
    EXPECT_EQ(tvtest::readText(out), expected);
    EXPECT_FALSE(sawSuspended);
    EXPECT_TRUE(released);
    EXPECT_FALSE(m->stop);
    EXPECT_EQ(m->running(), 0);
    EXPECT_EQ(recordedRuns(record).size(), 2u);
    EXPECT_EQ(m->count("sentry has been halted by cvpm\n"), 1);
    EXPECT_EQ(m->count("Sentry process halting - waiting for loaders to finish.\n"), 1);
}

// A suspend and a resume make the monitor forget its records; the file whose program still
// holds it locked is found again but not started a second time.
TEST_F(MonitorTest, ALockedFileIsNotStartedAgainAfterASuspendAndResume) {
    setenv("STANDIN_HOLD", "60", 1);
    const std::string done = dir.str() + "/done";
    fs::create_directories(done);
    tvtest::EnvVar moveTo("STANDIN_MOVETO", done);
    const std::string cue = dir.file("suspend");
    tvtest::FakeCvpm peer(tvtest::FakeCvpm::pushing(
        {"wait:" + cue, "<COMMAND Action=\"suspend\"/>", "<COMMAND Action=\"resume\"/>", "close"}));
    SentryPMLink link(peer.port() + "@127.0.0.1");
    link.connect();
    FakeMonitorClock clock;
    auto m = monitor(clock);
    m->link = &link;
    drop("f.dat");
    bool cued = false, released = false;
    double resumedAt = -1;
    clock.hook = [&](double before, double) {
        if (!cued && m->running() == 1) {
            EXPECT_TRUE(recorded(1));
            std::ofstream(cue) << "go\n";
            cued = true;
        }
        if (resumedAt < 0 && m->count("sentry has been resumed by cvpm\n") == 1) resumedAt = before;
        if (resumedAt >= 0 && !released && before >= resumedAt + 40) {
            EXPECT_EQ(m->watchedFiles(), 1u);
            EXPECT_EQ(recordedRuns(record).size(), 1u);
            releaseFile(in + "/f.dat");
            released = true;
            // The stand-in's own move, not just any child's end: the cvpm peer is a child
            // too, and it ends once it has dropped the link.
            EXPECT_TRUE(tvtest::eventually([&] { return fs::exists(done + "/f.dat"); }));
        }
        m->stop = (released && before >= resumedAt + 60) || before >= 3000;
    };
    m->mainLoop();
    EXPECT_TRUE(released);
    EXPECT_EQ(m->count("sentry has been suspended by cvpm\n"), 1);
    EXPECT_EQ(recordedRuns(record).size(), 1u);
    EXPECT_TRUE(fs::exists(done + "/f.dat"));
}

}  // namespace
