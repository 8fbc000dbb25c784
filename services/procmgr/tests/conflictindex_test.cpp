// The conflict table's checks through its index by key, against a reference the test
// computes pair by pair with overlap(): random tables of a few keys (many entries on each,
// so that the checks sweep), sources -1 and others, ranges touching, inside one another and
// given backwards; the same after an owner's entries are forgotten; a count past the int
// range; the bounds of one process (CVPM_MAX_DEPEND_ROWS) and of all clients
// (CVPM_MAX_DEPEND_TOTAL), and the entries of one process. (Without CVPMTRACE: the trace
// would write a line per pair.)
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/time.h"
#include "kitext/exception.h"
#include "procmgr/dataconflict.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

// The task stops, in order.
class Stops : public CvTaskController {
  public:
    void stopTask(int taskId) override { stopped.push_back(taskId); }
    CvXMLElement* runQuery(RWEString) override { return nullptr; }
    std::vector<int> stopped;
};

struct Row {
    CvManagedProcess* owner;
    bool report;
    int task;
    int source;
    std::string key;
    long start;
    long end;
};

// The table and the rows it was given, with the reference checks.
class Tables {
  public:
    Tables() : table(stops) {}

    void add(const Row& r) {
        rows.push_back(r);
        const RWTime start = RWTime::fromPosix(base + r.start);
        const RWTime end = RWTime::fromPosix(base + r.end);
        if (r.report)
            table.addReportDataDepend(r.owner, r.task, r.source, r.key.c_str(), start, end);
        else
            table.addLoadDataDepend(r.owner, r.source, r.key.c_str(), start, end);
    }
    void forget(CvManagedProcess* owner) {
        table.clearDependData(owner);
        std::erase_if(rows, [owner](const Row& r) { return r.owner == owner; });
    }
    // The pairs of the owner's entries of one kind with every entry of the other, and the
    // tasks of the reports among them, through overlap() one pair at a time.
    long long pairs(CvManagedProcess* owner, bool reports, std::set<int>* tasks = nullptr) const {
        long long n = 0;
        for (const Row& mine : rows) {
            if (mine.owner != owner || mine.report != reports) continue;
            for (const Row& other : rows) {
                if (other.report == reports) continue;
                if (!entry(mine)->overlap(*entry(other))) continue;
                ++n;
                if (tasks) tasks->insert(reports ? mine.task : other.task);
            }
        }
        return n;
    }

    Stops stops;
    CvDataConflict table;
    std::vector<Row> rows;

  private:
    std::unique_ptr<CvDataDepend> entry(const Row& r) const {
        const RWTime start = RWTime::fromPosix(base + r.start);
        const RWTime end = RWTime::fromPosix(base + r.end);
        if (r.report)
            return std::make_unique<CvReportDataDepend>(r.owner, r.task, r.source, r.key.c_str(),
                                                        start, end);
        return std::make_unique<CvLoadDataDepend>(r.owner, r.source, r.key.c_str(), start, end);
    }
    static constexpr long base = 1710460800;
};

class ConflictIndexTest : public ::testing::Test {
  protected:
    CvManagedProcess* owner(const char* name) {
        owners_.push_back(std::make_unique<CvManagedProcess>(name, pm_));
        return owners_.back().get();
    }
    CvProcessManager pm_;
    std::vector<std::unique_ptr<CvManagedProcess>> owners_;
};

TEST_F(ConflictIndexTest, ChecksCountWhatThePairsOneByOneCount) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](int n) {
            return static_cast<int>(random() % static_cast<unsigned>(n));
        };
        Tables t;
        std::vector<CvManagedProcess*> reports{owner("trg|1"), owner("trg|2"), owner("udr|3")};
        std::vector<CvManagedProcess*> loaders{owner("loader|4"), owner("pmdeps|5")};
        const char* keys[] = {"K1", "K2", "K3", "k1", "K1 "};
        const int sources[] = {-1, 1, 2, 3};
        // Seeds 1 to 6 few entries (pair by pair), 7 to 12 hundreds on five keys (swept).
        const int n = seed <= 6 ? 6 : 400;
        for (int i = 0; i < 2 * n; ++i) {
            const bool report = i % 2 == 0;
            long start = pick(48) * 900;
            long end = start + pick(5) * 900;
            if (pick(10) == 0) std::swap(start, end);  // given backwards
            t.add({report ? reports[static_cast<size_t>(pick(3))]
                          : loaders[static_cast<size_t>(pick(2))],
                   report, 100 + pick(20), sources[pick(4)], keys[pick(5)], start, end});
        }
        for (int round = 0; round < 2; ++round) {
            for (CvManagedProcess* r : reports)
                EXPECT_EQ(t.table.reportDataDepend(r), t.pairs(r, true)) << r->name();
            for (CvManagedProcess* l : loaders) {
                std::set<int> tasks;
                const long long expected = t.pairs(l, false, &tasks);
                t.stops.stopped.clear();
                EXPECT_EQ(t.table.loadDataDepend(l), expected) << l->name();
                EXPECT_EQ(t.stops.stopped, std::vector<int>(tasks.begin(), tasks.end()))
                    << l->name();
            }
            // Without one owner of each kind the checks count what is left.
            t.forget(reports[1]);
            t.forget(loaders[0]);
        }
        EXPECT_EQ(t.table.reportEntries() + t.table.loadEntries(), t.rows.size());
        EXPECT_EQ(
            t.table.ownerEntries(reports[0]),
            static_cast<size_t>(std::count_if(t.rows.begin(), t.rows.end(), [&](const Row& r) {
                return r.owner == reports[0];
            })));
        EXPECT_EQ(t.table.clearAll(), t.rows.empty() ? 0 : 1);
    }
}

// 70,000 overlapping entries of each kind on one key: 4.9 billion pairs, counted as many
// as an int holds, and each report task stopped once.
TEST_F(ConflictIndexTest, ACountPastTheIntRangeAnswersIntMax) {
    Tables t;
    CvManagedProcess* report = owner("trg|1");
    CvManagedProcess* loader = owner("loader|2");
    for (int i = 0; i < 70000; ++i) {
        t.table.addReportDataDepend(report, 61 + i % 2, -1, "K", RWTime::fromPosix(1710460800 + i),
                                    RWTime::fromPosix(1710460800 + 200000));
        t.table.addLoadDataDepend(loader, 3, "K", RWTime::fromPosix(1710460800),
                                  RWTime::fromPosix(1710460800 + 100000 + i));
    }
    EXPECT_EQ(t.table.reportDataDepend(report), INT_MAX);
    EXPECT_EQ(t.table.loadDataDepend(loader), INT_MAX);
    EXPECT_EQ(t.stops.stopped, (std::vector<int>{61, 62}));
    EXPECT_EQ(t.table.ownerEntries(report), 70000u);
}

// The bounds of one process and of all clients, each from its setting.
TEST_F(ConflictIndexTest, TheBoundsComeFromTheEnvironment) {
    Stops stops;
    CvDataConflict table(stops);
    EXPECT_EQ(CvDataConflict::kDefaultOwnerLimit, 1000000u);
    EXPECT_EQ(CvDataConflict::kDefaultTotalLimit, 4000000u);
    const struct {
        const char* name;
        size_t (CvDataConflict::*get)() const;
        void (CvDataConflict::*set)(size_t);
        size_t byDefault;
    } settings[] = {
        {"CVPM_MAX_DEPEND_ROWS", &CvDataConflict::ownerLimit, &CvDataConflict::setOwnerLimit,
         CvDataConflict::kDefaultOwnerLimit},
        {"CVPM_MAX_DEPEND_TOTAL", &CvDataConflict::totalLimit, &CvDataConflict::setTotalLimit,
         CvDataConflict::kDefaultTotalLimit},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        EXPECT_EQ((table.*setting.get)(), setting.byDefault);
        {
            const tvtest::EnvVar unset(setting.name, std::nullopt);
            table.setOwnerLimitFromEnvironment();
            EXPECT_EQ((table.*setting.get)(), setting.byDefault);
        }
        for (const char* good : {"1", "400000", "18446744073709551615"}) {
            const tvtest::EnvVar value(setting.name, good);
            table.setOwnerLimitFromEnvironment();
            EXPECT_EQ(std::to_string((table.*setting.get)()), good);
        }
        for (const char* bad :
             {"", "0", "-5", "+5", " 5", "5 ", "12x", "abc", "18446744073709551616"}) {
            SCOPED_TRACE(bad);
            const tvtest::EnvVar value(setting.name, bad);
            std::string expected(setting.name);
            expected.append(" must be a whole number of at least 1: ").append(bad);
            EXPECT_EQ(tvtest::messageOf([&] { table.setOwnerLimitFromEnvironment(); }), expected);
        }
        (table.*setting.set)(0);
        EXPECT_EQ((table.*setting.get)(), 1u);
    }
}

// The owners of one pid hold their entries as one process, until each is forgotten; an
// owner without a pid is a process of its own.
TEST_F(ConflictIndexTest, OwnersOfOnePidAreCountedAsOneProcess) {
    Stops stops;
    CvDataConflict table(stops);
    CvManagedProcess* first = owner("loader|77");
    CvManagedProcess* second = owner("loader|77");
    CvManagedProcess* other = owner("loader|78");
    CvManagedProcess* unknown = owner("loader");
    first->setPid(77);
    second->setPid(77);
    other->setPid(78);
    const auto add = [&](CvManagedProcess* o, int n) {
        for (int i = 0; i < n; ++i)
            table.addLoadDataDepend(o, 3, RWEString::format("K%d", i), RWTime::fromPosix(1710460800),
                                    RWTime::fromPosix(1710464400));
    };
    add(first, 3);
    add(second, 2);
    add(other, 4);
    add(unknown, 5);
    EXPECT_EQ(table.processEntries(first), 5u);
    EXPECT_EQ(table.processEntries(second), 5u);
    EXPECT_EQ(table.processEntries(other), 4u);
    EXPECT_EQ(table.processEntries(unknown), 5u);
    EXPECT_EQ(table.entries(), 14u);
    // The pid an owner had at its first entry stays its process.
    second->setPid(78);
    add(second, 1);
    EXPECT_EQ(table.processEntries(first), 6u);
    EXPECT_EQ(table.processEntries(other), 4u);
    table.forgetOwner(first);
    EXPECT_EQ(table.processEntries(second), 3u);
    table.clearDependData(second);
    EXPECT_EQ(table.processEntries(first), 0u);
    EXPECT_EQ(table.entries(), 9u);
    table.clearAll();
    EXPECT_EQ(table.processEntries(other), 0u);
}

}  // namespace
