// The report agents against recording functions made in the test's own database: each
// function writes its arguments as text into a table, so the test sees exactly what was
// pushed. CTest runs this program with TZ=Europe/Berlin, where local time is not UTC.
#include "taskagent/reportagents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "testing/database.h"

namespace {

class ReportAgentsTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        exec("CREATE SCHEMA IF NOT EXISTS rg_util");
        exec("CREATE SCHEMA IF NOT EXISTS cv_date");
        exec("CREATE TABLE IF NOT EXISTS public.agent_calls (proc text, args text)");
        exec("TRUNCATE public.agent_calls");
        // name, parameter list, the text of the arguments.
        const std::vector<std::vector<std::string>> functions = {
            {"rg_util.prepareReportTables", "task_id integer, trending varchar",
             "task_id || ',' || trending"},
            {"rg_util.cleanTaskData", "task_id integer", "task_id::text"},
            {"rg_util.prepareBusyHourTables",
             "task_id integer, first_date timestamp(0), last_date timestamp(0), trending varchar",
             "concat_ws(',', task_id, to_char(first_date, 'YYYY-MM-DD HH24:MI:SS'),"
             " to_char(last_date, 'YYYY-MM-DD HH24:MI:SS'), trending)"},
            {"rg_util.updateBusyHours", "p_task integer", "p_task::text"},
            {"rg_util.resolveReportDef",
             "task_id integer, scenario_id integer, job_time timestamp(0), frequency_id integer,"
             " trending varchar",
             "concat_ws(',', task_id, scenario_id, to_char(job_time, 'YYYY-MM-DD HH24:MI:SS'),"
             " frequency_id, trending)"},
            {"rg_util.resolveSBHReportDef",
             "task_id integer, scenario_id integer, job_time timestamp(0), frequency_id integer,"
             " trending varchar, busyhour_id integer, busyhour_entity_id integer",
             "concat_ws(',', task_id, scenario_id, to_char(job_time, 'YYYY-MM-DD HH24:MI:SS'),"
             " frequency_id, trending, busyhour_id, busyhour_entity_id)"},
            {"cv_date.setStartOfWeek", "first_day integer", "first_day::text"},
        };
        for (const auto& f : functions) {
            std::string drop = "DROP FUNCTION IF EXISTS ";
            drop += f[0];
            exec(drop);
            std::string create = "CREATE FUNCTION ";
            create.append(f[0]).append("(").append(f[1]);
            create += ") RETURNS void LANGUAGE plpgsql AS $$BEGIN INSERT INTO public.agent_calls"
                      " VALUES ('";
            create.append(f[0]).append("', ").append(f[2]).append("); END$$");
            exec(create);
        }
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The recorded argument texts of a procedure, in call order.
    std::vector<std::string> calls(const char* proc) {
        RWDBReader reader = conn.executeSql(RWCString("SELECT args FROM public.agent_calls WHERE"
                                                      " proc = '") + proc + "' ORDER BY ctid")
                                .table()
                                .reader();
        std::vector<std::string> out;
        RWCString text;
        while (reader()) {
            reader >> text;
            out.emplace_back(text.data());
        }
        return out;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

// Exposes the parameter list the agent runs with.
class BusyHourUpdateProbe : public CvRGBusyHourUpdate {
  public:
    using CvRGBusyHourUpdate::CvRGBusyHourUpdate;
    const RWDBSchema& parameters() const { return _params; }
};

TEST_F(ReportAgentsTest, TheLocalZoneDiffersFromUniversalTime) {
    const char* tz = std::getenv("TZ");
    ASSERT_NE(tz, nullptr);
    EXPECT_STREQ(tz, "Europe/Berlin");
}

TEST_F(ReportAgentsTest, FlagsGoAsYAndNWithTheTaskId) {
    const struct {
        bool trending;
        const char* expected;
    } cases[] = {{true, "12,Y"}, {false, "12,N"}};
    for (const auto& c : cases) {
        CvRGPrepareTables agent(conn, 12, c.trending, "rg_util.prepareReportTables");
        agent.execute();
        EXPECT_EQ(calls("rg_util.prepareReportTables").back(), c.expected);
    }
    EXPECT_EQ(calls("rg_util.prepareReportTables").size(), 2u);
}

TEST_F(ReportAgentsTest, JobTimesGoAsLocalDateTimes) {
    // 2024-03-01 10:00:00 in Berlin is 09:00:00 universal time.
    const RWTime job(RWDate(1, 3, 2024), 10, 0, 0);
    ASSERT_EQ(job.hour(RWZone::utc()), 9u);
    CvResolveReportDef resolve(conn, 12, 4, job, 3, true, "rg_util.resolveReportDef");
    resolve.execute();
    EXPECT_EQ(calls("rg_util.resolveReportDef"),
              std::vector<std::string>{"12,4,2024-03-01 10:00:00,3,Y"});
    CvResolveSBHReportDef sbh(conn, 12, 4, job, 3, false, 77, 5);
    sbh.execute();
    EXPECT_EQ(calls("rg_util.resolveSBHReportDef"),
              std::vector<std::string>{"12,4,2024-03-01 10:00:00,3,N,77,5"});
}

TEST_F(ReportAgentsTest, BusyHourPreparationGetsBothDates) {
    CvRGPrepareBusyHourUpdate agent(conn, 12, RWDate(1, 3, 2024), RWDate(31, 3, 2024), true);
    agent.execute();
    EXPECT_EQ(calls("rg_util.prepareBusyHourTables"),
              std::vector<std::string>{"12,2024-03-01 00:00:00,2024-03-31 00:00:00,Y"});
}

TEST_F(ReportAgentsTest, TaskIdAgentsAndTheStartOfWeek) {
    CvRGTaskIdProc clean(conn, 12, "rg_util.cleanTaskData");
    clean.execute();
    clean.execute();
    EXPECT_EQ(calls("rg_util.cleanTaskData"), (std::vector<std::string>{"12", "12"}));
    CvSetStartOfWeek week(conn, 3);
    week.execute();
    EXPECT_EQ(calls("cv_date.setStartOfWeek"), std::vector<std::string>{"3"});
}

TEST_F(ReportAgentsTest, BusyHourUpdateRunsOnItsOwnParameterList) {
    // The function names its parameter p_task; the agent's own list says task_id_in, so a
    // list from the catalog would show.
    BusyHourUpdateProbe agent(conn, 13, "rg_util.updateBusyHours");
    agent.execute();
    EXPECT_EQ(calls("rg_util.updateBusyHours"), std::vector<std::string>{"13"});
    ASSERT_EQ(agent.parameters().entries(), 1u);
    const RWDBColumn column = agent.parameters().column(0);
    EXPECT_EQ(column.name(), "task_id_in");
    EXPECT_EQ(column.type(), RWDBValue::Int);
    EXPECT_EQ(column.paramType(), RWDBColumn::inParameter);
    EXPECT_EQ(column.storageLength(), RWDBColumn::noLength);
}

TEST_F(ReportAgentsTest, AFailingProcedureRaisesAndTheCallersRollbackUndoesTheWork) {
    ASSERT_TRUE(conn.beginTransaction().isValid());
    CvRGTaskIdProc clean(conn, 12, "rg_util.cleanTaskData");
    clean.execute();
    CvRGTaskIdProc missing(conn, 12, "rg_util.noSuchProcedure");
    EXPECT_THROW(missing.execute(), CvException);
    ASSERT_TRUE(conn.rollbackTransaction().isValid());
    EXPECT_TRUE(calls("rg_util.cleanTaskData").empty());
}

}  // namespace
