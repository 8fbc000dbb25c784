// The scheduler row that stops a report task and the end of an orphaned database session,
// both through a data-server stand-in on the test's database; the session is a real psql
// client sleeping in the same database.
#include <gtest/gtest.h>
#include <unistd.h>


#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "procmgr/dataconflict.h"
#include "procmgr/processmanager.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"

namespace {

// Runs the conflict table's queries over a data-server connection, as the process
// manager does over its fx connection.
class ConnectionController : public CvTaskController {
  public:
    explicit ConnectionController(DSConnection& ds) : _ds(ds) {}
    void stopTask(int taskId) override { CvPMSchedule(_ds).kill(taskId); }
    CvXMLElement* runQuery(RWEString query) override { return _ds.runQuery(query); }

  private:
    DSConnection& _ds;
};

// psql of the server's installation, else the one on the usual path (the test children
// are started without a search).
std::string psql() {
    return ::access("/usr/lib/postgresql/15/bin/psql", X_OK) == 0 ? "/usr/lib/postgresql/15/bin/psql"
                                                                  : "/usr/bin/psql";
}

class ScheduleTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, log, 1);
    }
    void TearDown() override {
        ds.reset();
        server.reset();
        RWEDBManager::tidy();
    }

    // The first column of the first row of the query, as text; "" without a row.
    std::string value(const std::string& sql) {
        RWDBResult result = admin.executeSql(sql.c_str());
        EXPECT_TRUE(result.isValid()) << sql << ": " << result.status().message();
        RWDBTable table = result.table();
        RWDBReader reader = table.reader();
        if (!reader()) return "";
        RWCString text;
        reader >> text;
        return std::string(text.data(), text.length());
    }
    void run(const std::string& sql) {
        RWDBResult result = admin.executeSql(sql.c_str());
        ASSERT_TRUE(result.isValid()) << sql << ": " << result.status().message();
    }

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
};

}  // namespace

TEST_F(ScheduleTest, KillAddsOneAdministrativeOneOffRow) {
    run("DELETE FROM schedule WHERE sched_fk IN (1234, -5)");
    CvPMSchedule(*ds).kill(1234);
    ASSERT_EQ(server->queries().size(), 1u);
    const std::string sent = server->queries().front();
    EXPECT_NE(sent.find("Type=\"DB\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("4, 1234)\""), std::string::npos) << sent;
    EXPECT_EQ(value("SELECT count(*) FROM schedule WHERE sched_fk = 1234"), "1");
    EXPECT_EQ(value("SELECT concat_ws(',', job_type, period, frequency, admin_task) FROM schedule"
                    " WHERE sched_fk = 1234"),
              "1,I,1,4");
    EXPECT_EQ(value("SELECT count(*) FROM schedule WHERE sched_fk = 1234"
                    " AND start_time BETWEEN localtimestamp(0) - interval '1 minute'"
                    " AND localtimestamp(0) + interval '1 minute'"),
              "1");
    // Through the conflict table's controller, and a negative id keeps its sign.
    ConnectionController controller(*ds);
    controller.stopTask(-5);
    EXPECT_EQ(value("SELECT count(*) FROM schedule WHERE sched_fk = -5"), "1");
    EXPECT_EQ(value("SELECT count(DISTINCT schedule_id) FROM schedule WHERE sched_fk IN (1234, -5)"),
              "2");
    run("DELETE FROM schedule WHERE sched_fk IN (1234, -5)");
}

TEST_F(ScheduleTest, AFailingDataServerReachesTheCaller) {
    server->answerError("database is down");
    const std::string message = tvtest::messageOf([&] { CvPMSchedule(*ds).kill(1); });
    EXPECT_NE(message.find("database is down"), std::string::npos) << message;
    EXPECT_EQ(value("SELECT count(*) FROM schedule WHERE sched_fk = 1"), "0");
}

TEST_F(ScheduleTest, TerminateEndsOnlyTheSessionWithThatPidAndStart) {
    const std::string database = tvtest::TestDatabase::instance().name().data();
    const std::vector<std::string> args{psql(), "-X", "-q", "-U", tvtest::envText("DBUSER").data(),
                                        "-d", database, "-c", "select pg_sleep(30) /* orphan */"};
    tvtest::Child sleeper(args);
    const std::string find =
        "SELECT concat(pid, ' ', extract(epoch from backend_start)::bigint) FROM pg_stat_activity"
        " WHERE query LIKE 'select pg_sleep(30) /* orphan */%' AND datname = current_database()";
    std::string found;
    ASSERT_TRUE(tvtest::eventually([&] { return !(found = value(find)).empty(); }, 10000))
        << [&] {
               std::string out;
               sleeper.finish(1, &out);
               return out;
           }();
    const int pid = std::stoi(found.substr(0, found.find(' ')));
    const int start = std::stoi(found.substr(found.find(' ') + 1));

    ConnectionController controller(*ds);
    CvConnectionId(pid, start + 1).terminate(controller);
    CvConnectionId(pid + 100000, start).terminate(controller);
    EXPECT_EQ(value(find), found) << "a start one second off, or another pid, ends nothing";
    ASSERT_EQ(server->queries().size(), 2u);
    EXPECT_NE(server->queries()[0].find("where pid = " + std::to_string(pid) +
                                        " and extract(epoch from backend_start)::bigint = " +
                                        std::to_string(start + 1) + " and"),
              std::string::npos)
        << server->queries()[0];

    CvConnectionId(pid, start).terminate(controller);
    EXPECT_TRUE(tvtest::eventually([&] { return value(find).empty(); }, 10000));
    std::string output;
    EXPECT_NE(sleeper.finish(20, &output), 0) << "the sleeping client lost its session: " << output;
}

TEST_F(ScheduleTest, TerminateNeverEndsTheSessionRunningTheQuery) {
    // The stand-in's own session: the one that runs the statement.
    std::unique_ptr<CvXMLElement> reply(ds->runQuery(DSConnection::dataServerQuery(
        "select concat(pg_backend_pid(), ' ', extract(epoch from backend_start)::bigint)"
        " from pg_stat_activity where pid = pg_backend_pid()",
        0, nullptr)));
    ASSERT_NE(reply.get(), nullptr);
    CvXMLElement* object = reply->getNamedElement("DATASET.DATA.OBJECT");
    ASSERT_NE(object, nullptr);
    const std::string own = object->getCharacterDataString().data();
    const int pid = std::stoi(own.substr(0, own.find(' ')));
    const int start = std::stoi(own.substr(own.find(' ') + 1));
    ConnectionController controller(*ds);
    CvConnectionId(pid, start).terminate(controller);
    std::unique_ptr<CvXMLElement> again(ds->runQuery(
        DSConnection::dataServerQuery("select pg_backend_pid()", 0, nullptr)));
    ASSERT_NE(again.get(), nullptr);
    CvXMLElement* row = again->getNamedElement("DATASET.DATA.OBJECT");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::string(row->getCharacterDataString().data()), std::to_string(pid))
        << "the querying session lives on";
}
