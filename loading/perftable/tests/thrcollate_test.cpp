// Collation on worker threads of the pool "CvGateway": how a package is split into parts,
// the log of wait(), a status provider that stops one task, rows shared by several tasks
// compared with the single-thread table, and the settings that fall back to one part.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "deftest.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "perftable/placeholder.h"
#include "perftable/thrtabledef.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "threadkit/serverpool.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

using deftest::Network;
using deftest::rows;
using Texts = std::vector<std::string>;

namespace {

// What became of one context: its objects, how many were run, on which kit threads.
struct PartRecord {
    int size;
    int runs;
    std::vector<unsigned> threads;
};

class Recorder {
  public:
    void add(PartRecord r) {
        std::lock_guard<std::mutex> lock(_mutex);
        parts.push_back(std::move(r));
    }
    std::vector<PartRecord> parts;  // in the order the contexts were destroyed

  private:
    std::mutex _mutex;
};

class RecordingContext : public PerformEvaluationContext {
  public:
    RecordingContext(FilterableCollection* c, Recorder& recorder)
        : PerformEvaluationContext(c), _recorder(recorder) {}
    ~RecordingContext() override { _recorder.add({nFilterables(), _runs, _threads}); }
    void initialiseRun(CvExpState*, Filterable*) override {
        ++_runs;
        if (std::find(_threads.begin(), _threads.end(), rwThreadId()) == _threads.end())
            _threads.push_back(rwThreadId());
    }
    void terminateRun(CvExpState*, Filterable*) override {}

  private:
    Recorder& _recorder;
    int _runs = 0;  // one task touches a context
    std::vector<unsigned> _threads;
};

void addColumns(PerformTableDef& def) {
    def.addColumn("Zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("Name", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("Text", "Cell", "{Name}-{power}", 0, 1, 0, 0, 0, 0, nullptr);
}

class Definition : public ThrPerformTableDef {
  public:
    Definition(Network& net, LogUser& log, Recorder& recorder, CvStatusProvider* status = nullptr,
               PerformRowValidator* validator = nullptr)
        : ThrPerformTableDef("T", &net.gateway, log, validator, status), _recorder(recorder) {
        addColumns(*this);
    }
    PerformEvaluationContext* createContext(FilterableCollection* c) override {
        return new RecordingContext(c, _recorder);
    }

  private:
    Recorder& _recorder;
};

// Throws "Client disconnect" on its k-th question (counting from 1).
class Disconnect : public CvStatusProvider {
  public:
    explicit Disconnect(int k) : _k(k) {}
    void checkStatus(int mayThrow) override {
        EXPECT_EQ(mayThrow, 1);
        if (++calls == _k) throw CvException("Client disconnect");
    }
    std::atomic<int> calls{0};

  private:
    int _k;
};

class RefuseZone : public PerformRowValidator {
  public:
    int isValid(PerformTableDef&, PerformTableRow& row, Filterable*) override {
        return row.keyValue(0) != "z3" ? 1 : 0;
    }
};

class ThrCollateTest : public ::testing::Test {
  protected:
    void TearDown() override {
        tasks.putEnv(nullptr);
        poolSize.putEnv(nullptr);
    }
    // n cells c0.. in `zones` zones; objects of one zone share their values.
    static void fill(Network& net, int n, int zones) {
        for (int i = 0; i < n; ++i) {
            std::string zone = "z";
            zone += std::to_string(i % zones);
            std::string id = "c";
            id += std::to_string(i);
            std::string name = "n";
            name += zone;
            Network::add(net.cells, {{"Id", id},
                                     {"Zone", zone},
                                     {"Name", name},
                                     {"power", std::to_string(i % zones * 10)}});
        }
    }
    // The table the plain definition collates on this thread.
    Texts singleThread(Network& net, PerformRowValidator* validator = nullptr) {
        tvtest::SinkCapture quiet;
        PerformTableDef def("T", &net.gateway, quiet, validator, nullptr, nullptr);
        addColumns(def);
        def.buildTable(nullptr);
        return rows(*def.tableHandle()->table());
    }
    // The messages of wait(), in order.
    Texts waitLines() const {
        Texts out;
        for (const auto& m : log.messages)
            if (m.rfind("ThrPerformTableDef::wait", 0) == 0) out.push_back(m);
        return out;
    }
    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    tvtest::SinkCapture log;
    CvEnvironment tasks{"CV_MAX_TASK_THREADS"};
    CvEnvironment poolSize{"CV_THREADPOOL_SIZE"};
};

const char* const allDone = "ThrPerformTableDef::wait() - all done, now clearing contexts\n";
const char* const cleanedUp = "ThrPerformTableDef::wait() - cleanup complete\n";

std::string ready(int i) {
    std::string s = "ThrPerformTableDef::wait() - result ";
    s += std::to_string(i);
    s += " ready\n";
    return s;
}

TEST_F(ThrCollateTest, PartsTasksAndTheLogOfWait) {
    struct Case {
        int objects;
        std::vector<int> parts;
    };
    for (const Case& c : {Case{10, {3, 3, 3, 1}}, Case{2, {1, 1}}, Case{0, {}}}) {
        SCOPED_TRACE(c.objects);
        Network net;
        fill(net, c.objects, 100);
        log.messages.clear();
        log.levels.clear();
        tasks.putEnv("4");
        Recorder recorder;
        std::string trace;
        {
            Definition def(net, log, recorder);
            tvtest::CaptureStderr err;
            ASSERT_EQ(def.buildTable(nullptr), 1);
            trace = err.take();
            EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net));
            // wait() destroyed the contexts already.
            EXPECT_EQ(recorder.parts.size(), c.parts.size());
        }
        std::vector<int> sizes;
        for (const PartRecord& p : recorder.parts) {
            sizes.push_back(p.size);
            EXPECT_EQ(p.runs, p.size);
            for (unsigned t : p.threads) EXPECT_NE(t, rwThreadId());
        }
        EXPECT_EQ(sizes, c.parts);

        Texts expected;
        for (size_t i = 0; i < c.parts.size(); ++i) expected.push_back(ready(static_cast<int>(i)));
        expected.push_back(allDone);
        expected.push_back(cleanedUp);
        EXPECT_EQ(waitLines(), expected);
        for (VerbosityLevel level : log.levels) EXPECT_EQ(level, 2);
        EXPECT_EQ(occurrences(trace, "ThrPerformTableDef::collateThr"), 2 * c.parts.size());
        EXPECT_EQ(occurrences(trace, "Done."), c.parts.size());
        for (int size : c.parts) {
            std::string line = "|";
            line += std::to_string(size);
            line += "\n";
            EXPECT_NE(trace.find(line), std::string::npos);
        }
    }
}

TEST_F(ThrCollateTest, WithoutSettingsOnePartOnTheCallingThread) {
    Network net;
    fill(net, 5, 5);
    Recorder recorder;
    {
        Definition def(net, log, recorder);
        ASSERT_EQ(def.buildTable(nullptr), 1);
        EXPECT_TRUE(waitLines().empty());  // nothing queued, no wait
        EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net));
        EXPECT_TRUE(recorder.parts.empty());  // kept until the definition goes
    }
    ASSERT_EQ(recorder.parts.size(), 1u);
    EXPECT_EQ(recorder.parts[0].runs, 5);
    EXPECT_EQ(recorder.parts[0].threads, std::vector<unsigned>{rwThreadId()});
}

TEST_F(ThrCollateTest, PoolSizesBelowOneCollateInOnePart) {
    for (const char* size : {"abc", "0", "-3"}) {
        SCOPED_TRACE(size);
        poolSize.putEnv(size);
        EXPECT_EQ(ThrPerformTableDef::taskCount(), 1);
        Network net;
        fill(net, 4, 4);
        Recorder recorder;
        {
            Definition def(net, log, recorder);
            def.buildTable(nullptr);
        }
        ASSERT_EQ(recorder.parts.size(), 1u);
        EXPECT_EQ(recorder.parts[0].size, 4);
        EXPECT_EQ(recorder.parts[0].threads, std::vector<unsigned>{rwThreadId()});
    }
    poolSize.putEnv("3");
    EXPECT_EQ(ThrPerformTableDef::taskCount(), 3);
    tasks.putEnv("2");  // the task count comes first
    EXPECT_EQ(ThrPerformTableDef::taskCount(), 2);
}

TEST_F(ThrCollateTest, ClientDisconnectInOneTask) {
    Network net;
    fill(net, 10, 100);
    tasks.putEnv("4");
    Disconnect status(5);
    Recorder recorder;
    {
        Definition def(net, log, recorder, &status);
        try {
            def.buildTable(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()), "Client disconnect");
        }
        // Every object of the other tasks became a row.
        EXPECT_EQ(def.tableHandle()->table()->rowCount(), status.calls - 1);
    }
    int stopped = 0;
    for (const PartRecord& p : recorder.parts) stopped += p.runs < p.size;
    EXPECT_EQ(stopped, 1);

    const Texts lines = waitLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ThrPerformTableDef::wait - exception caught: Client disconnect\n"),
              1);
    int next = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (lines[i] != "ThrPerformTableDef::wait - exception caught: Client disconnect\n") {
            EXPECT_EQ(lines[i], ready(next++));
        }
    }
    EXPECT_EQ(next, 4);
    EXPECT_EQ(lines[5], allDone);
    EXPECT_EQ(lines[6], cleanedUp);
}

TEST_F(ThrCollateTest, SharedKeysMatchTheSingleThreadTable) {
    Network net;
    fill(net, 200, 7);
    RefuseZone refuse;
    const Texts expected = singleThread(net, &refuse);
    ASSERT_EQ(expected.size(), 6u);
    tasks.putEnv("8");
    for (int round = 0; round < 50; ++round) {
        Recorder recorder;
        Definition def(net, log, recorder, nullptr, &refuse);
        def.buildTable(nullptr);
        ASSERT_EQ(rows(*def.tableHandle()->table()), expected) << round;
        ASSERT_EQ(def.rejectedRowCount(), 29) << round;  // one per object of z3
    }
}

TEST_F(ThrCollateTest, WithoutCreateContextNothingIsCollated) {
    Network net;
    fill(net, 6, 6);
    for (const char* count : {"1", "4"}) {
        SCOPED_TRACE(count);
        tasks.putEnv(count);
        ThrPerformTableDef def("T", &net.gateway, log, nullptr, nullptr);
        addColumns(def);
        try {
            def.buildTable(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find("ThrPerformTableDef::createContext"),
                      std::string::npos);
        }
        EXPECT_EQ(def.tableHandle()->table()->rowCount(), 0);
    }
}

}  // namespace
