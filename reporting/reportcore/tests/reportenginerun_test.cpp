// The report run's facts and traces: the days of the task's rg_dtscope rows, the system
// values and the two frequencies, the status row of the task through
// status.update_status_by_task (on the test program's database); the framed failure
// reason, the no-data failure, the timing line under a fake clock, the data-dependency
// check, the fixed control data and the small accessors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "enginedbfixture.h"
#include "enginefixture.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "perftable/handles.h"
#include "predict/bhdata.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

namespace {

using enginetest::Def;
using enginetest::Dictionary;
using enginetest::Engine;
using tvtest::messageOf;

class RunOptions : public enginetest::Options {
  public:
    using Options::Options;
    RWEString spoolFile() const override { return spool; }
    RWEString entityNameForDepend() const override { return dependEntity; }
    int resultSocketFD() const override { return 9; }
    RWEString spool;
    RWEString dependEntity;
};

// The process-wide settings the system values change, put back afterwards.
struct KeepSettings {
    int startOfWeek = RWEDate::startOfWeek();
    int firstWhenEqual = BHData::useFirstBHWhenEqual();
    ~KeepSettings() {
        RWEDate::setStartOfWeek(startOfWeek);
        BHData::useFirstBHWhenEqual(firstWhenEqual);
    }
};

class RunDB : public enginetest::EngineDBTest<RunOptions> {
  protected:
    void systemValues(std::initializer_list<std::pair<const char*, const char*>> rows) {
        execute("DELETE FROM cv_system_value");
        execute("DELETE FROM cv_system_variable");
        for (const auto& [name, v] : rows) {
            execute(std::string("INSERT INTO cv_system_variable (name) VALUES ('") + name + "')");
            execute(std::string("INSERT INTO cv_system_value (variable_id, value) VALUES"
                                " (currval('sq_system_variable'), '") +
                    v + "')");
        }
    }
};

TEST_F(RunDB, TheDaysOfTheTasksScopeRows) {
    execute("DELETE FROM rg_dtscope WHERE task_id IN (42, 43, 44)");
    execute("INSERT INTO rg_dtscope (task_id, tstamp, tstamp_id) SELECT 42, t, 0 FROM generate_series("
            "timestamp '2024-03-01 20:00', timestamp '2024-03-02 03:00', interval '1 hour') t");
    execute("INSERT INTO rg_dtscope (task_id, tstamp, tstamp_id) VALUES (43, '2024-03-05 10:00', 0)");
    auto e = engine("42");
    auto* scope = new AbsoluteDateTimeScope("42", 24);
    for (unsigned day : {1u, 2u, 5u}) scope->addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
    e->_dtScope = scope;
    e->fetchDaysInReport();
    ASSERT_EQ(scope->daysInReport().size(), 2u);
    EXPECT_EQ(scope->daysInReport()[0], RWDate(1, 3, 2024));
    EXPECT_EQ(scope->daysInReport()[1], RWDate(2, 3, 2024));
    EXPECT_EQ(log.count("NUMDAYS := 2\n"), 1u) << log.all();
    EXPECT_EQ(log.count("NUMDAYS QUERY = select distinct to_char(tstamp, 'YYYY-MM-DD') from rg_dtscope where "
                        "task_id = :id \n"),
              1u)
        << log.all();
    EXPECT_EQ(e->daysInReport(), 2);

    auto none = engine("44");
    auto* empty = new AbsoluteDateTimeScope("44", 24);
    empty->addToHoursInDay(RWDate(1, 3, 2024), 0, 86400);
    none->_dtScope = empty;
    none->fetchDaysInReport();
    EXPECT_TRUE(empty->daysInReport().empty());
    EXPECT_EQ(log.count("NUMDAYS := 0\n"), 1u) << log.all();
}

TEST_F(RunDB, SystemValuesAndFrequencies) {
    const KeepSettings keep;
    execute("DELETE FROM cv_frequency WHERE frequency_id IN (5, 7)");
    execute("INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (5, 'q', 900), (7, 'h', 3600)");
    RWEDate::setStartOfWeek(7);
    BHData::useFirstBHWhenEqual(0);
    systemValues({{"StartOfWeek", "1"},
                  {"startofweek", "3"},
                  {"UseFirstBHWhenEqual", "0"},
                  {"MinReportPeriod", "5"},
                  {"web.reporting.trending.min_datapoints", "4"}});
    auto e = engine("42");
    tvtest::captureStderr();
    e->fetchSystemVariables();
    const std::string traced = tvtest::capturedStderr();
    EXPECT_EQ(RWEDate::startOfWeek(), 1);
    EXPECT_EQ(BHData::useFirstBHWhenEqual(), 0);
    EXPECT_EQ(e->dtsFrequencyId(), 5);
    EXPECT_EQ(e->dtsFrequency(), 900);
    // No busy-hour frequency id: the third query binds -1 and answers nothing.
    EXPECT_EQ(e->busyHourFrequencyId(), -1);
    EXPECT_EQ(e->busyHourFrequency(), -1);
    EXPECT_EQ(e->getDefaultMinNumDataPoints(), 4);
    for (const char* line : {"Start of week set to: 1", "(MinReportPeriod) _dtsFrequencyId=5", "_dtsFrequency=900",
                             "_defaultMinNumDataPoints=4"})
        EXPECT_NE(traced.find(line), std::string::npos) << line << "\n" << traced;
    EXPECT_EQ(traced.find("Start of week set to: 3"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("Will use first"), std::string::npos) << traced;

    systemValues({{"UseFirstBHWhenEqual", "1"}, {"BusyHourFrequencyId", "7"}});
    tvtest::captureStderr();
    e->fetchSystemVariables();
    const std::string second = tvtest::capturedStderr();
    EXPECT_EQ(BHData::useFirstBHWhenEqual(), 1);
    EXPECT_EQ(e->busyHourFrequencyId(), 7);
    EXPECT_EQ(e->busyHourFrequency(), 3600);
    EXPECT_NE(second.find("Will use first of equal busy hour values."), std::string::npos) << second;
    EXPECT_NE(second.find("_busyHourFrequency=3600"), std::string::npos) << second;

    systemValues({{"StartOfWeek", "9"}});
    EXPECT_EQ(messageOf([&] { e->fetchSystemVariables(); }), "error - start of week value out of range (1..7): 9");
}

TEST_F(RunDB, TheStatusRowOfTheTask) {
    execute("DELETE FROM task_status WHERE task_id IN (42, 46)");
    execute("DELETE FROM rg_tasklist WHERE id IN (42, 46)");
    execute("INSERT INTO rg_tasklist (id, jobid) VALUES (42, 7)");
    auto e = engine("42");
    e->setStatus("x");
    EXPECT_EQ(value("SELECT count(*) || '|' || min(job_id) || '|' || min(message) || '|' || min(status_code) || '|' ||"
                    " min(pid) FROM task_status WHERE task_id = 42"),
              "1|7|x|1000|" + std::to_string(::getpid()));
    e->setStatus("y");
    EXPECT_EQ(value("SELECT count(*) || '|' || min(message) FROM task_status WHERE task_id = 42"), "1|y");

    // A message that cannot be recorded (longer than the column) is an error line; the run goes on.
    auto unrecorded = [&] {
        size_t n = 0;
        for (const std::string& m : log.messages) n += m.rfind("Status not recorded: ", 0) == 0;
        return n;
    };
    const std::string tooLong(4001, 'w');
    e->setStatus(tooLong.c_str());
    EXPECT_EQ(value("SELECT min(message) FROM task_status WHERE task_id = 42"), "y");
    EXPECT_EQ(unrecorded(), 1u) << log.all();
    EXPECT_NE(log.all().find("Updating the status message to 'www"), std::string::npos) << log.all();

    // A task without a job has no status row to keep: nothing recorded, nothing logged.
    auto orphan = engine("46");
    orphan->setStatus("z");
    EXPECT_EQ(value("SELECT count(*) FROM task_status WHERE task_id = 46"), "0");
    EXPECT_EQ(unrecorded(), 1u) << log.all();
    for (const auto* run : {e.get(), orphan.get()}) EXPECT_EQ(run->lastReason(), "") << log.all();
    EXPECT_EQ(log.all().find("REASONTEXT:"), std::string::npos) << log.all();
}

// ---------------------------------------------------------------- without a database

struct Run : ::testing::Test {
    tvtest::SinkCapture log;
    RunOptions options{"42"};
};

TEST_F(Run, TheReasonIsFramedKeptAndGivenToTheResult) {
    Engine engine(log, options, 0, nullptr);
    CvXMLElement result(nullptr, "RESULT");
    engine.setResultElement(&result);
    engine.logReason("x");
    const std::string rule = "# " + std::string(83, '=');
    ASSERT_EQ(log.messages.size(), 3u);
    EXPECT_EQ(log.messages[0], "\n" + rule + "\n");
    EXPECT_EQ(log.messages[1], "REASONTEXT:42:x");
    EXPECT_EQ(log.messages[2], rule + "\n\n");
    EXPECT_EQ(engine.lastReason(), "x");
    EXPECT_EQ(result.getNamedElements("ERROR").entries(), 0u) << "the spool file is not \"-\"";

    options.spool = "-";
    engine.logReason("second");
    const RWOrdered errors = result.getNamedElements("ERROR");
    ASSERT_EQ(errors.entries(), 1u);
    EXPECT_EQ(static_cast<CvXMLElement*>(errors.at(0))->getAttribute("Message"), "second");
    EXPECT_EQ(engine.lastReason(), "second");
}

TEST_F(Run, TheTimingLine) {
    tvtest::FakeClock clock(2024, 3, 1, 12, 0, 0);
    Engine engine(log, options, 0, nullptr);
    clock.advance(75);
    engine.showTimes();
    EXPECT_EQ(log.count("Total BusyH TSQuery Eval\n01:15 00:00 00:00   00:00\n"), 1u) << log.all();
}

TEST_F(Run, NoDataDependencyControlDataAndAccessors) {
    Engine engine(log, options, 0, nullptr);
    EXPECT_EQ(messageOf([&] { engine.throwNoDataReason(); }),
              "No data. Check Date-Time Scope or Template Criteria for errors.\n");
    EXPECT_EQ(engine.reportControlData(),
              "1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls");
    EXPECT_EQ(engine.reportId(), "42");
    EXPECT_EQ(engine.reportTemplateId(), "42");
    EXPECT_EQ(engine.dateTimeScopeId(), "42");
    EXPECT_EQ(engine.resultSocketFD(), 9);
    EXPECT_EQ(engine.dateTimeScope(), nullptr);
    EXPECT_EQ(engine.dtDescription(), "");
    EXPECT_EQ(engine.usingBusyHour(), 0);
    EXPECT_EQ(engine.summaryLabel(PerformRowHandle()), "");

    Dictionary dd;
    engine._ddHandle = dd.handle;
    engine.define(log);
    options.dependEntity = "Nowhere";
    engine._dataDependencies.insert(new RWCollectableInt(1));
    EXPECT_EQ(messageOf([&] { engine.storeDataDependency(); }),
              "No object found for date-time data dependency entity: \"Nowhere\"");
    EXPECT_EQ(engine._dataDependencies.entries(), 1u);
    options.dependEntity = "Cell";
    engine.storeDataDependency();
    EXPECT_EQ(engine._dataDependencies.entries(), 0u);
}

}  // namespace
