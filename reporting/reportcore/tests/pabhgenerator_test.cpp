// The projected busy hours week by week on the private cluster: the traffic gateway
// manager's fixture (task 12, cells 101 and 102) with the gateway factory's dictionary, hourly
// calls of both cells over three weeks of January 2024, an engine on the test database whose
// status texts a trigger of the test keeps in order, and a generator of the test that records
// its hooks and fails a chosen slice.
#include "reportcore/pabhgenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "enginefixture.h"
#include "gatewayfactoryfixture.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "predict/pabh.h"
#include "reportcore/bhdatamanager.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"
#include "threadkit/statusprovider.h"
#include "testsupport/trafficmanagerfixture.h"

using tvtest::messageOf;

namespace {

std::string day(const RWDate& d) { return d.asString("%Y-%m-%d").data(); }

// Records the weeks its hooks see; fails the slice numbered failSlice (from 1).
class Recording : public PABHGenerator {
  public:
    using PABHGenerator::PABHGenerator;
    void preProcess(const RWDate& weekStart) override {
        PABHGenerator::preProcess(weekStart);
        if (++slices == failSlice) throw CvException("the slice's own failure");
    }
    void analyze(const RWDate& weekStart) override {
        PABHGenerator::analyze(weekStart);
        analyzed.push_back(day(weekStart));
    }
    void postProcess(const RWDate& weekStart) override { post.push_back(day(weekStart)); }
    int slices = 0;
    int failSlice = 0;
    std::vector<std::string> analyzed;
    std::vector<std::string> post;
};

// Keeps the process's first day of the week for one test.
struct WeekStartsOn {
    explicit WeekStartsOn(int day) : saved(RWEDate::startOfWeek()) { RWEDate::setStartOfWeek(day); }
    ~WeekStartsOn() { RWEDate::setStartOfWeek(saved); }
    int saved;
};

// The report options with the data server's address of the test.
struct ServiceOptions : enginetest::Options {
    using enginetest::Options::Options;
    RWEString fxDataService() const override { return address; }
    RWEString address;
};

class Projected : public tgm::Manager {
  public:
    void SetUp() override {
        Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "DELETE FROM cvn_instance WHERE instance_id IN (101, 102)",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES (101, 7, 'c1', 'C1'),"
                 " (102, 7, 'c2', 'C2')",
                 "DROP TABLE IF EXISTS cvn_cell_h, cvn_cell_q",
                 "CREATE TABLE cvn_cell_h (instance_id int, tstamp timestamp(0), summary_id int, calls int, drops int,"
                 " numhours double precision)",
                 // The calls peak at 10:00 every day; the cells differ by their level.
                 "INSERT INTO cvn_cell_h SELECT i, timestamp '2024-01-01 00:00' + h * interval '1 hour', 0,"
                 " (i - 100) * (CASE WHEN h % 24 = 10 THEN 50 ELSE h % 24 END), 1, 1"
                 " FROM unnest(ARRAY[101, 102]) i, generate_series(0, 21 * 24 - 1) h",
                 "CREATE TABLE cvn_cell_q (instance_id int, tstamp timestamp(0), summary_id int, load int)",
                 "INSERT INTO rg_tasklist (id, jobid) VALUES (12, 7)",
                 "CREATE TABLE IF NOT EXISTS pabh_status_log (n serial, message text)",
                 "TRUNCATE pabh_status_log",
                 "CREATE OR REPLACE FUNCTION pabh_status_kept() RETURNS trigger LANGUAGE plpgsql AS"
                 " $$BEGIN INSERT INTO pabh_status_log (message) VALUES (NEW.message); RETURN NEW; END$$",
                 "DROP TRIGGER IF EXISTS pabh_status_kept ON task_status",
                 "CREATE TRIGGER pabh_status_kept AFTER INSERT OR UPDATE ON task_status FOR EACH ROW"
                 " EXECUTE FUNCTION pabh_status_kept()",
             })
            exec(sql);
        writeScenario();
        engine = std::make_unique<enginetest::Engine>(log, options, 0, status);
        engine->setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        engine->_ddHandle = handle;
        enginetest::Def& def = engine->define(log, "12");
        def.setContextId("3");
        def.setEntityId("7");
        def._timeAggregation = TimeAggDay;
        def.setDatabase(login());
        def.setDTSFrequencyId(7, 3600);
        reportDef = &def;
    }
    void TearDown() override {
        engine.reset();
        Manager::TearDown();
    }
    std::unique_ptr<Recording> generator(int slicesPerWeek) {
        return std::make_unique<Recording>(*engine, log, options, data, handle, *reportDef, nullptr, calls(),
                                           slicesPerWeek, nullptr);
    }
    static BusyHourDeterminerDef calls() { return BusyHourDeterminerDef("BH1", "7", "7", "101", "calls", 0, 1, 0); }
    std::unique_ptr<AbsoluteDateTimeScope> scope(int firstDay, int lastDay) {
        auto s = std::make_unique<AbsoluteDateTimeScope>("12", 24);
        for (int d = firstDay; d <= lastDay; ++d)
            s->addToHoursInDay(RWDate(static_cast<unsigned>(d), 1, 2024), 0, 82800);
        return s;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        RWDBResult r = admin.executeSql("SELECT message FROM pabh_status_log ORDER BY n");
        RWDBReader rd = r.table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            out.emplace_back(v.data());
        }
        return out;
    }

    tgm::Log log;
    ServiceOptions options{"12"};
    CvStatusProvider* status = nullptr;  // the engine's, set before SetUp
    PRContextManagerHandle handle = rgf::dictionary();
    std::unique_ptr<enginetest::Engine> engine;
    enginetest::Def* reportDef = nullptr;
    BHDataManager data{BHDataManager::PABH3};
    WeekStartsOn monday{1};
};

}  // namespace

TEST_F(Projected, WeeksFromMondayInTwoSlicesEach) {
    auto s = scope(3, 14);  // Wednesday 3rd to Sunday 14th
    auto g = generator(2);
    g->generate(s.get(), false);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"reportmaker computing pabh determiner set: 2024-01-03 to 2024-01-04",
                                                    "reportmaker computing pabh determiner set: 2024-01-05 to 2024-01-07",
                                                    "reportmaker computing pabh determiner set: 2024-01-08 to 2024-01-11",
                                                    "reportmaker computing pabh determiner set: 2024-01-12 to 2024-01-14"}));
    EXPECT_EQ(g->analyzed, (std::vector<std::string>{"2024-01-01", "2024-01-08"}));
    EXPECT_EQ(g->post, g->analyzed);
    EXPECT_NE(log.all().find("(Monday...Thursday)\n"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("***** loaded all data for week beginning: 2024-01-08, now analyzing pabh...\n"),
              std::string::npos);
    ASSERT_NE(data.pabhDataset(), nullptr);
    EXPECT_EQ(data.pabhDataset()->instances(), (std::vector<int>{101, 102}));
    EXPECT_EQ(data.pabhDataset()->busiestHour(102, RWTime(RWDate(8, 1, 2024), 0)), 10);
}

TEST_F(Projected, AScopeEndingMidWeekLeavesItsLastWeekUnanalysed) {
    auto s = scope(3, 10);  // to Wednesday 10th
    auto g = generator(2);
    g->generate(s.get(), false);
    EXPECT_EQ(g->analyzed, (std::vector<std::string>{"2024-01-01"}));
    EXPECT_EQ(g->post, (std::vector<std::string>{"2024-01-01"}));
    EXPECT_EQ(statuses().back(), "reportmaker computing pabh determiner set: 2024-01-08 to 2024-01-10");
}

// A failure on a week's last day: the week is not analysed, the next one is, and the first
// failure is raised after the loop, with the engine's status and reason.
TEST_F(Projected, AFailedSliceStillMovesTheWeekOn) {
    auto s = scope(3, 14);
    auto g = generator(2);
    g->failSlice = 2;
    const std::string warning =
        "Warning. PABH determination failed for period: 2024-01-05 to 2024-01-07. the slice's own failure";
    EXPECT_EQ(messageOf([&] { g->generate(s.get(), false); }), warning);
    EXPECT_EQ(g->analyzed, (std::vector<std::string>{"2024-01-08"}));
    const std::vector<std::string> st = statuses();
    ASSERT_EQ(st.size(), 5u);
    EXPECT_EQ(st[2], warning);
    EXPECT_EQ(engine->lastReason().data(), warning + "\n");
}

// A loaded gateway without a package named after the cluster (the engine's dictionary names
// no entity 7): each slice fails with the clear message instead of walking a missing package.
TEST_F(Projected, AGatewayWithoutTheClusterPackageFailsEachSlice) {
    engine->_ddHandle = PRContextManagerHandle(new PRContextManager(0));
    auto s = scope(1, 7);
    auto g = generator(2);
    EXPECT_EQ(messageOf([&] { g->generate(s.get(), false); }),
              "Warning. PABH determination failed for period: 2024-01-01 to 2024-01-04. No busy hour cluster package: ");
    EXPECT_TRUE(g->analyzed.empty());
    const std::vector<std::string> st = statuses();
    ASSERT_EQ(st.size(), 4u);  // each slice's status, and its warning
    EXPECT_EQ(st[3], "Warning. PABH determination failed for period: 2024-01-05 to 2024-01-07. No busy hour cluster package: ");
}

TEST(PABHSlices, LengthsByTheSlicesPerWeek) {
    struct Case {
        int slices, days;
    };
    for (const Case c : {Case{1, 7}, Case{2, 4}, Case{3, 3}, Case{8, 1}, Case{0, 1}, Case{-2, 1}})
        EXPECT_EQ(PABHGenerator::sliceLength(c.slices), c.days) << c.slices;
}

TEST(PABHSlices, WeekDaysFromTheFirstDayOfTheWeek) {
    WeekStartsOn sunday{7};
    const RWDate sun(7, 1, 2024), sat(13, 1, 2024), mon(8, 1, 2024);
    EXPECT_EQ(PABHGenerator::normalizedWeekDay(sun), 1);
    EXPECT_EQ(PABHGenerator::normalizedWeekDay(mon), 2);
    EXPECT_EQ(PABHGenerator::normalizedWeekDay(sat), 7);
    EXPECT_EQ(PABHGenerator::lastDayOfWeek(sat), 1);
    EXPECT_EQ(PABHGenerator::lastDayOfWeek(sun), 0);
    WeekStartsOn monday{1};
    EXPECT_EQ(PABHGenerator::normalizedWeekDay(mon), 1);
    EXPECT_EQ(PABHGenerator::normalizedWeekDay(sun), 7);
}

namespace {

// Calls `onCheck` at every check.
class CheckingStatus : public CvStatusProvider {
  public:
    void checkStatus(int level) override {
        if (onCheck) onCheck(level);
    }
    std::function<void(int)> onCheck;
};

// The engine's stored-PABH upload over two weeks from Monday 1 January (two slices each)
// through the data-server stand-in on the test database.
class StoredProjected : public Projected {
  public:
    StoredProjected() { status = &checks; }
    void SetUp() override {
        Projected::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("DELETE FROM RG_Stored_PABH");
        exec("DELETE FROM rg_pabh_tmp");
        DbConnectionDef database;
        database.sid(tvtest::TestDatabase::instance().name());
        database.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(database);
        options.address = server->address().c_str();
        reportDef->_busyHourId = "17";
        reportDef->_bhClusterEntityId = "7";
        reportDef->_bhEntityId = "7";
        reportDef->_bhFieldId = "101";
        reportDef->_bhField = "calls";
        engine->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::PABH3);
        engine->_dtScope = scope(1, 14).release();  // the engine's own
        // Each slice's status names the stored rows at its start.
        exec("CREATE OR REPLACE FUNCTION pabh_status_kept() RETURNS trigger LANGUAGE plpgsql AS"
             " $$BEGIN INSERT INTO pabh_status_log (message) VALUES (NEW.message || ' | '"
             " || (SELECT count(*) FROM RG_Stored_PABH)); RETURN NEW; END$$");
        // With failSecondWeek, the merges fail once the first week is stored.
        checks.onCheck = [this](int) {
            if (failSecondWeek && !failing && value("SELECT count(*) FROM RG_Stored_PABH") != "0") {
                server->answerErrorTo("bh_update.updatepabh", "merge refused");
                failing = true;
            }
        };
    }
    void TearDown() override {
        engine.reset();
        server.reset();
        Projected::TearDown();
    }
    // "instance week hour" of the stored rows whose Monday value is that hour's calls.
    std::vector<std::string> rows(const char* table) {
        std::vector<std::string> out;
        const std::string sql = std::string("SELECT instance_id, to_char(tstamp, 'YYYY-MM-DD'), hour, mondayValue,"
                                            " summary_id FROM ") + table + " ORDER BY 1, 2, 3";
        RWDBResult r = admin.executeSql(sql.c_str());
        EXPECT_TRUE(r.isValid()) << sql;
        RWDBReader reader = r.table().reader();
        while (reader()) {
            int instance = 0, hour = 0, summary = 0;
            double monday = 0;
            RWCString week;
            reader >> instance >> week >> hour >> monday >> summary;
            EXPECT_EQ(summary, 17);
            out.push_back(std::to_string(instance) + " " + week.data() + " " + std::to_string(hour) + " " +
                          std::to_string(static_cast<int>(monday)));
        }
        return out;
    }
    // The busiest hour of each cell in a week: 10:00, with (cell - 100) x 50 calls.
    static std::vector<std::string> busiest(const char* week) {
        return {std::string("101 ") + week + " 10 50", std::string("102 ") + week + " 10 100"};
    }

    CheckingStatus checks;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    bool failSecondWeek = false;
    bool failing = false;
};

}  // namespace

TEST_F(StoredProjected, EachWeekReachesTheStoreAfterItsSlice) {
    engine->storePABH();
    const std::vector<std::string> stored = rows("RG_Stored_PABH");
    for (const char* week : {"2024-01-01", "2024-01-08"})
        for (const std::string& row : busiest(week))
            EXPECT_NE(std::find(stored.begin(), stored.end(), row), stored.end()) << row;
    EXPECT_TRUE(rows("rg_pabh_tmp").empty());
    // The first week's rows are stored before the second week's first slice, the second's only
    // after its last.
    const std::string computing = "reportmaker computing pabh determiner set: ";
    const std::string firstWeek = std::to_string(stored.size() / 2);
    EXPECT_EQ(statuses(), (std::vector<std::string>{computing + "2024-01-01 to 2024-01-04 | 0",
                                                    computing + "2024-01-05 to 2024-01-07 | 0",
                                                    computing + "2024-01-08 to 2024-01-11 | " + firstWeek,
                                                    computing + "2024-01-12 to 2024-01-14 | " + firstWeek}));
    EXPECT_EQ(engine->_bhDataManager->pabhDataset(), nullptr);
}

TEST_F(StoredProjected, AFailedMergeOfTheSecondWeekKeepsTheFirstAndReachesTheCaller) {
    failSecondWeek = true;
    std::string message, context;
    try {
        engine->storePABH();
        ADD_FAILURE() << "the failed merge passed";
    } catch (const CvException& e) {
        message = e.why();
        context = e.context().data();
    }
    EXPECT_EQ(message.rfind("Warning. PABH determination failed for period: 2024-01-12 to 2024-01-14. ", 0), 0u)
        << message;
    EXPECT_NE(message.find("merge refused"), std::string::npos) << message;
    EXPECT_NE(context.find("Stored PABH insert into \"rg_pabh_tmp\"."), std::string::npos) << context;
    const std::string reason = engine->lastReason().data();
    EXPECT_EQ(reason.rfind("Exception caught in stored-pabh upload: ", 0), 0u) << reason;
    // The first week stored, the second in neither table.
    std::vector<std::string> firstWeek;
    for (const std::string& row : rows("RG_Stored_PABH")) {
        EXPECT_NE(row.find(" 2024-01-01 "), std::string::npos) << row;
        firstWeek.push_back(row);
    }
    for (const std::string& row : busiest("2024-01-01"))
        EXPECT_NE(std::find(firstWeek.begin(), firstWeek.end(), row), firstWeek.end()) << row;
    EXPECT_TRUE(rows("rg_pabh_tmp").empty());
    EXPECT_EQ(engine->_bhDataManager->pabhDataset(), nullptr);
}
