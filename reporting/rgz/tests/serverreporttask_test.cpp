// Server report tasks and enterprise tasks against the private cluster (the fx data
// server is the data-server stand-in) and independent report servers in Python: the
// report query, DDSQL first and the report data server after a refusal, the limit check,
// the elapsed-time line, broken connections, and the enterprise bridge query.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "rgz/reporttasks.h"
#include "rgztest.h"
#include "testing/capture.h"
#include "testing/dataserver.h"
#include "testing/socket.h"
#include "testing/thrown.h"
#include "testsupport/reportfixtures.h"
#include "testsupport/standintest.h"

namespace {

using rgztest::holds;
using rgztest::str;
using tvtest::FakeDataServer;

// Polls the task as the run cycle does until it answers 0; its answers in order, each
// change once (1, 0).
std::vector<int> pollToEnd(ReportTask& task, int seconds = 20) {
    std::vector<int> answers;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const int a = task.monitor();
        if (answers.empty() || answers.back() != a) answers.push_back(a);
        if (a == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answers;
}

// The queries a report server received, log-ins left out.
std::vector<std::string> queriesOf(FakeDataServer& server) {
    std::vector<std::string> all;
    EXPECT_TRUE(server.finish(&all)) << server.report();
    std::vector<std::string> queries;
    for (const std::string& q : all)
        if (!holds(q, "<LOGIN ")) queries.push_back(q);
    return queries;
}

class ServerTasks : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : tvtest::taskDefinitionFixture) execute(sql);
        execute("DELETE FROM task_filename");
        fx = std::make_unique<DSConnection>(server->address().c_str(), 20000, group.log, 1);
        group.fxConnection = fx.get();
        group.fx = server->address();
        group.rs = dead.text() + "@127.0.0.1";
    }
    void TearDown() override {
        fx.reset();
        StandInTest::TearDown();
    }
    std::unique_ptr<ServerReportTask> task(const char* program = "reportmaker", int bhUpdate = 0) {
        ReportTaskData data;
        data.taskId = 42;
        data.program = program;
        auto t = std::make_unique<ServerReportTask>(group, data, bhUpdate);
        t->configure(*fx);
        return t;
    }
    std::string queryText(ServerReportTask& t) {
        const std::unique_ptr<CvXMLElement> q(t.xmlReportDescription());
        return str(CvXMLio::writeToString(q.get()));
    }

    rgztest::TestGroup group;
    tvtest::DeadPort dead;
    std::unique_ptr<DSConnection> fx;
};

TEST(QueryType, FollowsTheProgramName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/x/reportmaker", "TRG"}, {"bhd", "TRG"},           {"udrx", "UDR"},
        {"a_bhd_udr", "UDR"},          {"cpfailmessage", "UDR"}, {"vrq", ""},
        {"ReportMaker", ""},
    };
    for (const auto& [program, type] : cases)
        EXPECT_EQ(str(ServerReportTask::queryType(program)), type) << program;
}

TEST_F(ServerTasks, TheReportDataServerGetsTheDefinitionAndTheTaskEndsWell) {
    FakeDataServer rs("report", {"query", "sleep:1", "done"});
    ASSERT_TRUE(rs.started());
    group.rs = rs.address();
    auto t = task();
    const ReportDef* definition = t->reportDef();
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->waitForDataLoadTime(), 720);
    EXPECT_EQ(definition->dsTimeout(), 20);  // the definition counts seconds
    EXPECT_EQ(str(definition->spoolFile()), str(t->spoolFile()));
    EXPECT_EQ(str(definition->logFile()), group.logName);
    const std::string expected = queryText(*t);

    t->run();
    EXPECT_EQ(t->runCount(), 1);
    EXPECT_EQ(pollToEnd(*t), (std::vector<int>{1, 0}));
    EXPECT_EQ(t->status(), 0);
    const std::vector<std::string> got = queriesOf(rs);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], expected);

    const std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(got[0].c_str()));
    ASSERT_TRUE(query);
    EXPECT_EQ(str(query->getAttribute("Type")), "TRG");
    const CvXMLElement* response = query->getNamedElement("RESPONSE");
    ASSERT_NE(response, nullptr);
    ASSERT_NE(response->getAttributeNode("Completed"), nullptr);
    EXPECT_EQ(str(response->getAttribute("Completed")), "");
    const CvXMLElement* dataset = query->getNamedElement("RESPONSE.DATASET");
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(str(dataset->getAttribute("Separator")), "|");
    int at = 0;
    const CvXMLElement* schema = dataset->getElement(at);
    const CvXMLElement* data = dataset->getElement(at);
    ASSERT_TRUE(schema && data);
    EXPECT_EQ(str(schema->getNodeName()), "SCHEMA");
    EXPECT_EQ(str(data->getNodeName()), "DATA");
    // The definition's schema and row, then its scope's.
    CvXMLElement ownSchema(nullptr, "SCHEMA"), ownData(nullptr, "DATA");
    definition->xmlSchema(&ownSchema);
    definition->xmlData(&ownData);
    ASSERT_NE(definition->dateTimeScope(), nullptr);
    const int definitionParts = ownSchema.getChildCount();
    definition->dateTimeScope()->xmlSchema(&ownSchema);
    definition->dateTimeScope()->xmlData(&ownData);
    EXPECT_GT(ownSchema.getChildCount(), definitionParts);
    EXPECT_TRUE(schema->deepCompare(ownSchema));
    EXPECT_TRUE(data->deepCompare(ownData));

    const std::string log = group.log.text();
    EXPECT_TRUE(holds(log, "Starting report '" + str(definition->reportName()) + "' on " +
                               rs.address()))
        << log;
    EXPECT_TRUE(holds(log, "Elapsed time: 1s  for report '" + str(definition->reportName()) +
                               "'"))
        << log;
    // Answered: the connection is gone.
    EXPECT_EQ(t->monitor(), 0);
    EXPECT_TRUE(holds(group.log.text(), "Report terminated."));
}

TEST_F(ServerTasks, AFileAtItsLimitGivesStatusTen) {
    execute("INSERT INTO task_filename (id, filename, taskid, \"limit\") VALUES"
            " (1, 'a.csv', 42, 'N'), (2, 'b.csv', 42, 'Y'), (3, 'c.csv', 43, 'Y')");
    FakeDataServer rs("report", {"query", "done"});
    group.rs = rs.address();
    auto t = task();
    t->run();
    EXPECT_EQ(pollToEnd(*t).back(), 0);
    EXPECT_EQ(t->status(), 10);
    EXPECT_TRUE(t->checkLimit());
    execute("UPDATE task_filename SET \"limit\" = 'N' WHERE taskid = 42");
    EXPECT_FALSE(t->checkLimit());
    queriesOf(rs);
}

TEST_F(ServerTasks, EveryRunHandsTheDefinitionItsSettings) {
    FakeDataServer rs("report", {"query", "done"});
    group.rs = rs.address();
    auto t = task();
    t->run();
    pollToEnd(*t);
    queriesOf(rs);
    // The run after a data-load conflict waits five times longer.
    FakeDataServer again("report", {"query", "done"});
    group.rs = again.address();
    t->run();
    EXPECT_EQ(t->reportDef()->waitForDataLoadTime(), 3600);
    EXPECT_EQ(t->runCount(), 2);
    pollToEnd(*t);
    const std::vector<std::string> second = queriesOf(again);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], queryText(*t));
}

TEST_F(ServerTasks, DDSQLIsTriedFirstAndTheReportDataServerAfterARefusal) {
    struct Case {
        const char* name;
        std::vector<std::string> ddsql;
        std::vector<std::string> rs;  // empty: never contacted
        std::vector<int> polls;
        const char* failure;  // the message monitor raises, or null
    };
    const Case cases[] = {
        {"refused while running", {"query", "ack", "sleep:0.3", "error:x"},
         {"query", "sleep:0.5", "done"}, {1, 0}, nullptr},
        {"refused for good", {"query", "ack", "error:NO_RETRY bad"}, {}, {1}, " bad"},
        {"refused at once", {"query", "error:not this one"}, {"query", "sleep:0.3", "done"}, {1, 0},
         nullptr},
        {"accepted", {"query", "ack", "sleep:0.2", "done"}, {}, {1, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group.log.stream.str("");
        FakeDataServer ddsql("report", c.ddsql);
        std::unique_ptr<FakeDataServer> rs;
        if (!c.rs.empty()) rs = std::make_unique<FakeDataServer>("report", c.rs);
        group.ddsql = ddsql.address();
        group.rs = rs ? rs->address() : dead.text() + "@127.0.0.1";
        auto t = task();
        const std::string expected = queryText(*t);
        t->run();
        std::vector<int> polls;
        const std::string failure = tvtest::messageOf([&] { polls = pollToEnd(*t); }, "");
        EXPECT_EQ(failure, c.failure ? c.failure : "");
        if (!c.failure) {
            EXPECT_EQ(polls, c.polls);
            EXPECT_EQ(t->status(), 0);
        }
        const std::vector<std::string> toDDSQL = queriesOf(ddsql);
        ASSERT_EQ(toDDSQL.size(), 1u);
        EXPECT_EQ(toDDSQL[0], expected);
        if (rs) {
            const std::vector<std::string> toRS = queriesOf(*rs);
            ASSERT_EQ(toRS.size(), 1u);
            EXPECT_EQ(toRS[0], expected);
            EXPECT_TRUE(holds(group.log.text(),
                              "DDSQL doesn't currently support this report. Deferring to TRG: "))
                << group.log.text();
        }
        EXPECT_TRUE(holds(group.log.text(), "' to DDSQL on " + ddsql.address()));
    }
}

TEST_F(ServerTasks, ABusyHourUpdateNeverTriesDDSQL) {
    for (const char* sql : tvtest::bhUpdateFixture) execute(sql);
    server->clearRequests();
    FakeDataServer rs("report", {"query", "done"});
    group.rs = rs.address();
    group.ddsql = dead.text() + "@127.0.0.1";
    auto t = task("bhd", 1);
    bool throughBusyHourReader = false;
    for (const std::string& q : server->queries())
        throughBusyHourReader = throughBusyHourReader || holds(q, "BH_ReportSpec");
    EXPECT_TRUE(throughBusyHourReader);
    t->run();
    EXPECT_EQ(pollToEnd(*t).back(), 0);
    EXPECT_EQ(t->status(), 0);
    const std::vector<std::string> got = queriesOf(rs);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(holds(got[0], "Type=\"TRG\""));
    EXPECT_FALSE(holds(group.log.text(), "DDSQL")) << group.log.text();
}

TEST_F(ServerTasks, AServerThatGoesAwayMidReportFailsTheTask) {
    FakeDataServer rs("report", {"query", "sleep:0.2", "close"});
    group.rs = rs.address();
    auto t = task();
    t->run();
    const std::string failure = tvtest::messageOf([&] { pollToEnd(*t); });
    EXPECT_TRUE(holds(failure, "Connection broke")) << failure;
    EXPECT_EQ(t->status(), -1);
    EXPECT_EQ(t->monitor(), 0);  // the connection was dropped
    queriesOf(rs);
}

TEST_F(ServerTasks, AnUnreachableServerFailsTheStartWithTheQueryInTheLog) {
    auto t = task();
    const std::string failure = tvtest::messageOf([&] { t->run(); });
    EXPECT_NE(failure, "(no exception)");
    EXPECT_EQ(t->runCount(), 0);
    EXPECT_TRUE(holds(group.log.text(), "Dataserver error. Dumping report xml\n" + queryText(*t)));
    EXPECT_EQ(t->monitor(), 0);
}

TEST_F(ServerTasks, TerminateDropsTheRequest) {
    FakeDataServer rs("report", {"query"});
    group.rs = rs.address();
    auto t = task();
    t->run();
    EXPECT_EQ(t->monitor(), 1);
    t->terminate();
    EXPECT_EQ(t->monitor(), 0);
    EXPECT_EQ(t->status(), -1);
    EXPECT_EQ(t->processDuration(), 0);
    EXPECT_TRUE(holds(group.log.text(), "Report terminated."));
    queriesOf(rs);
}

class EnterpriseTasks : public ServerTasks {
  protected:
    std::unique_ptr<EnterpriseReportTask> enterprise(int id = 7) {
        ReportTaskData data;
        data.taskId = id;
        data.program = "reportmaker";
        return std::make_unique<EnterpriseReportTask>(group, data);
    }
};

TEST_F(EnterpriseTasks, TheBridgeGetsTheTaskItsLogAndItsSpoolFile) {
    FakeDataServer bridge("report", {"query", "ack", "sleep:0.3", "done"});
    group.ddsql = bridge.address();
    auto t = enterprise();
    EXPECT_EQ(t->monitor(), 0);  // before run()
    t->configure(*fx);
    t->run();
    EXPECT_EQ(pollToEnd(*t), (std::vector<int>{1, 0}));
    EXPECT_EQ(t->status(), 0);
    EXPECT_EQ(t->runCount(), 0);
    EXPECT_EQ(t->processDuration(), 0);
    const std::vector<std::string> got = queriesOf(bridge);
    ASSERT_EQ(got.size(), 1u);
    const std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(got[0].c_str()));
    ASSERT_TRUE(query);
    EXPECT_EQ(str(query->getNodeName()), "QUERY");
    EXPECT_EQ(str(query->getAttribute("Type")), "ERG");
    ASSERT_EQ(query->getChildCount(), 3);
    int at = 0;
    const CvXMLElement* task = query->getElement(at);
    const CvXMLElement* log = query->getElement(at);
    const CvXMLElement* spool = query->getElement(at);
    EXPECT_EQ(str(task->getNodeName()), "TASK");
    EXPECT_EQ(str(task->getAttribute("Id")), "7");
    EXPECT_EQ(str(log->getNodeName()), "LOG");
    EXPECT_EQ(str(log->getAttribute("Name")), group.logName);
    EXPECT_EQ(str(spool->getNodeName()), "SPOOL");
    EXPECT_EQ(str(spool->getAttribute("Name")), str(t->spoolFile()));
    EXPECT_TRUE(holds(group.log.text(), "Enterprise Report task_id = 7"));
    EXPECT_TRUE(holds(group.log.text(), "Sending report to Telvora App Bridge (" +
                                            bridge.address() + ")"));
    EXPECT_FALSE(holds(group.log.text(), "Elapsed time"));
}

TEST_F(EnterpriseTasks, AnUnreachableBridgeFailsTheRunWithTheQueryInTheLog) {
    group.ddsql = dead.text() + "@127.0.0.1";
    auto t = enterprise();
    EXPECT_NE(tvtest::messageOf([&] { t->run(); }), "(no exception)");
    EXPECT_TRUE(holds(group.log.text(), "Failed to send enterprise report to Telvora App Bridge\n" +
                                            str(t->getXMLReportTask())))
        << group.log.text();
    EXPECT_EQ(t->monitor(), 0);
    EXPECT_EQ(t->runCount(), 0);
}

TEST_F(EnterpriseTasks, AnErrorFromTheBridgeFailsTheTask) {
    FakeDataServer bridge("report", {"query", "ack", "error:bridge down"});
    group.ddsql = bridge.address();
    auto t = enterprise();
    t->run();
    EXPECT_EQ(tvtest::messageOf([&] { pollToEnd(*t); }), "bridge down");
    EXPECT_EQ(t->status(), -1);
    EXPECT_EQ(t->monitor(), 0);
    queriesOf(bridge);
}

}  // namespace
