// The report definition read from the report tables of the private cluster through a
// data-server stand-in: the statements' pieces, a running task's snapshot with its fields,
// output options, settings and scope, the stored rows, the failures and their context,
// and the statement trace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "deftest.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "qiface/xmlquery.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/reportdefreader.h"
#include "reportdefs/storedsummary.h"
#include "reportsupport/criteria.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"
#include "testsupport/reportfixtures.h"
#include "tracelog/trace.h"

namespace {

using tvtest::messageOf;

// Owns what a reader puts into it.
struct Results : RWOrdered {
    ~Results() override { clearAndDestroy(); }
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string str(const RWEString& text) {
    return std::string(text.data(), text.length());
}

class ReportDefReading : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : tvtest::taskDefinitionFixture) execute(sql);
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

    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    ReportDefReaderSched taskReader(const char* contextUse = "R") {
        return ReportDefReaderSched(*ds, 42, "ACTIVE_TASK", "TASK_ID", contextUse);
    }

    // The ClassName of each statement of a recorded query, in order.
    static std::vector<std::string> classesOf(const std::string& request) {
        std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(request.c_str()));
        std::vector<std::string> names;
        if (!query) return names;
        const RWOrdered statements = query->getNamedElements("SQL");
        for (size_t i = 0; i < statements.entries(); ++i)
            names.push_back(
                str(static_cast<CvXMLElement*>(statements(i))->getAttribute("ClassName")));
        return names;
    }

    // The context a failure of the recorded query should carry: its text, "Result: " and
    // the answer the stand-in gives to it.
    std::string expectedContext(const std::string& request) {
        DSConnection probe(server->address().c_str(), 20000, log, 1);
        CvException expected("expected");
        expected.context(request.c_str());
        expected.context("Result: ");
        expected.context(probe.runQueryString(RWEString(request.c_str())));
        return str(expected.context());
    }

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
};

const std::vector<std::string> definitionClasses = {"ReportDef", "ReportOutputOptions",
                                                    "AttributeData", "Template", "Filter"};
const std::vector<std::string> scopeClasses = {"DateTimeScope", "HoursInDay", "Holidays",
                                               "bhHourRange"};

}  // namespace

TEST_F(ReportDefReading, PiecesOfTheStatements) {
    const ReportDefReader direct(*ds, 42, "PM_DirectReport", "ID", "R");
    const std::string main = str(direct.reportDefSQL());
    EXPECT_EQ(main.rfind("select /*+ ORDERED */ PM_DirectReport.Id, PM_DirectReport.Id, ", 0), 0u)
        << main;
    EXPECT_TRUE(endsWith(main, "AND PM_DirectReport.Id = 42")) << main;
    EXPECT_TRUE(holds(main, " FROM PM_DirectReport,  PM_Report,")) << main;
    EXPECT_TRUE(holds(main, "WHERE PM_Report.Id = PM_DirectReport.reportId ")) << main;
    EXPECT_TRUE(holds(main, "CVN_Context.context_use = 'R' ")) << main;

    const ReportDefReaderSched task = taskReader();
    const std::string taskMain = str(task.reportDefSQL());
    EXPECT_EQ(taskMain.rfind("select /*+ ORDERED */ ACTIVE_TASK.Task_Id, ACTIVE_TASK.Job_Id, ", 0),
              0u);
    EXPECT_TRUE(holds(taskMain, " FROM ACTIVE_TASK, RG_TaskList,  PM_Report,")) << taskMain;
    EXPECT_TRUE(holds(taskMain,
                      "WHERE PM_Report.Id = ACTIVE_TASK.Sched_Task_Fk AND Active_Task.Task_Id = "
                      "RG_TaskList.Id "));
    // Every statement but the holiday statement reads through the task and its snapshot.
    for (const RWEString& sql :
         {task.reportDefSQL(), task.outputOptionsSQL(), task.attrNameValueSQL(), task.templateSQL(),
          task.filterSQL(), task.dtScopeSQL(), task.dtScopeHoursSQL(), task.bhHourRangeSQL()}) {
        const std::string text = str(sql);
        EXPECT_TRUE(holds(text, "FROM ACTIVE_TASK, RG_TaskList, ")) << text;
        EXPECT_TRUE(endsWith(text, "AND ACTIVE_TASK.Task_Id = 42") ||
                    endsWith(text, ") rav_all order by name DESC, seq"))
            << text;
    }
    EXPECT_EQ(str(task.holidaySQL()), "select to_char(Holiday, 'YYYY-MM-DD') from PM_Holidays");

    const ReportDefReaderSched udr(*ds, 42, "ACTIVE_TASK", "TASK_ID", "U");
    EXPECT_TRUE(holds(str(udr.reportDefSQL()), "CVN_Context.context_use = 'U' "));
}

TEST_F(ReportDefReading, SplicedPiecesAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* table;
        const char* contextUse;
    };
    for (const Case& c :
         {Case{"ACTIVE_TASK", "R' OR 'x"}, Case{"T; drop", "R"}, Case{"ACTIVE_TASK", ""},
          Case{"ACTIVE_TASK", "1"}, Case{"ACTIVE_TASK", "RU"}, Case{"", "R"}, Case{"9TASK", "R"},
          Case{"ACTIVE TASK", "R"}, Case{"active_task.x", "R"}}) {
        deftest::Def definition(log, "42");
        EXPECT_NE(messageOf([&] {
                      ReportDefReaderSched(*ds, 42, c.table, "TASK_ID", c.contextUse)
                          .read(definition, 0, 0);
                  }),
                  "(no exception)")
            << c.table << " / " << c.contextUse;
    }
    // A subclass whose context use is not one letter is refused while the statement is made.
    struct Spliced : ReportDefReaderSched {
        using ReportDefReaderSched::ReportDefReaderSched;
        RWEString contextUse() const override { return "R' OR '1' = '1"; }
    };
    deftest::Def definition(log, "42");
    Spliced spliced(*ds, 42, "ACTIVE_TASK", "TASK_ID", "R");
    EXPECT_NE(messageOf([&] { spliced.read(definition, 0, 0); }), "(no exception)");
    EXPECT_TRUE(server->queries().empty());
    EXPECT_TRUE(ReportDefReader::isTableName("ACTIVE_TASK"));
    EXPECT_TRUE(ReportDefReader::isTableName("PM_DirectReport2"));
}

TEST_F(ReportDefReading, ReadsTheTaskSnapshot) {
    deftest::Def definition(log, "42");
    taskReader().read(definition, 0, 0);

    EXPECT_EQ(definition.jobId(), "7");
    EXPECT_EQ(definition.jobTime(), RWTime(RWDate(1, 3, 2024), 10, 30, 0));
    EXPECT_EQ(definition.tzRegion(), "US/Central");
    EXPECT_EQ(definition.reportName(), "Cell traffic");
    EXPECT_EQ(definition.reportFile(), "celltraffic.csv");
    EXPECT_EQ(definition.folderName(), "Public/Traffic");
    EXPECT_EQ(definition.scenarioId(), "2");
    EXPECT_EQ(definition.scenarioName(), "Busy cells");
    EXPECT_EQ(definition.scenarioFolder(), "Public/Scenarios");
    EXPECT_EQ(definition.reportTypeText(), "Traffic");
    EXPECT_EQ(definition.templateName(), "Cell template");
    EXPECT_EQ(definition.contextId(), "1");
    EXPECT_EQ(definition.entityId(), "3");
    EXPECT_EQ(definition.scheduleUser(), "alice");
    EXPECT_EQ(definition.scheduleUserId(), 11);
    EXPECT_EQ(definition.busyHourId(), "17");
    EXPECT_EQ(definition.summarySourceId(), "17");
    EXPECT_EQ(definition.lowRank(), 0);
    EXPECT_EQ(definition.highRank(), 4);
    EXPECT_EQ(definition.doIndividual(), 1);
    EXPECT_EQ(definition.dimensionTypeString(), "DABH");
    EXPECT_EQ(definition.pabh(), 0);

    ASSERT_EQ(definition.entries(), 2);
    const ReportFieldDef* calls = definition.fieldDef(0);
    const ReportFieldDef* drops = definition.fieldDef(1);
    EXPECT_EQ(calls->name(), "calls");
    EXPECT_EQ(calls->id(), "20:1:42");
    EXPECT_EQ(calls->heading(), "Calls");
    EXPECT_EQ(calls->commentName(), "report_header");
    EXPECT_EQ(calls->comment(), "Calls");
    ASSERT_NE(calls->criteria(), nullptr);
    EXPECT_EQ(calls->criteria()->testCount(), 1);
    EXPECT_EQ(drops->name(), "drops");
    EXPECT_EQ(drops->comment(), "");
    EXPECT_EQ(drops->criteria(), nullptr);

    const ReportOutputOptions& out = definition.outputOptions();
    EXPECT_TRUE(out.toFile);
    EXPECT_FALSE(out.toDisplay);
    EXPECT_FALSE(out.toPrinter);
    EXPECT_EQ(out.delimiter, "\t");  // the Excel format's
    EXPECT_EQ(out.directory, "/tmp/reports");
    EXPECT_EQ(out.orientation, "Landscape");
    EXPECT_EQ(out.styleSheet, "");
    EXPECT_EQ(out.userMacro, "macro1");
    EXPECT_EQ(out.formatName, "CSV");
    EXPECT_TRUE(out.excelFormat);
    EXPECT_EQ(definition.pagesWide(), "2");

    const ReportDefAttributes& settings = definition.attributes();
    EXPECT_EQ(settings.value("NHAttemptsEntity"), "45");
    EXPECT_EQ(settings.value("NHAttemptsEntity.FieldId"), "45");
    EXPECT_EQ(settings.value("NHAttemptsEntity.FieldName"), "calls");
    EXPECT_EQ(settings.value("NHAttemptsEntity.EntityId"), "3");
    EXPECT_EQ(settings.value("NHAttemptsEntity.EntityName"), "Cell");
    EXPECT_EQ(settings.value("UseReparenting"), "Y");
    std::vector<std::string> names;
    for (int i = 0; i < settings.entries(); ++i) names.push_back(str(settings.nameAt(i)));
    EXPECT_EQ(names,
              (std::vector<std::string>{"UseReparenting", "NHAttemptsEntity.FieldName",
                                        "NHAttemptsEntity.FieldId", "NHAttemptsEntity.EntityName",
                                        "NHAttemptsEntity.EntityId", "NHAttemptsEntity"}));

    auto* scope = dynamic_cast<AbsoluteDateTimeScope*>(definition.dateTimeScope());
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(scope->days().size(), 2u);
    EXPECT_EQ(scope->days()[0]->date(), RWDate(27, 2, 2024));
    EXPECT_EQ(scope->days()[0]->startOfRange(0), 28800);
    EXPECT_EQ(scope->days()[1]->endOfRange(0), 43200);
    ASSERT_NE(scope->storedBusyHours(), nullptr);
    EXPECT_EQ(scope->storedBusyHours()->startOfRange(0), 28800);
    EXPECT_EQ(scope->holidays().size(), 1u);

    // One query for the definition, one for its scope, after the log-in.
    const std::vector<std::string> requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(holds(requests[0], "<LOGIN")) << requests[0];
    EXPECT_EQ(classesOf(requests[1]), definitionClasses);
    EXPECT_EQ(classesOf(requests[2]), scopeClasses);
}

TEST_F(ReportDefReading, StoredDefinitionsTakeWholeDaysUnlessStoring) {
    struct Case {
        const char* doStored;
        int store;
        int first;  // the range of the first day
        int last;
    };
    for (const Case& c :
         {Case{"Y", 0, 0, 23}, Case{"Y", 1, 28800, 64800}, Case{"N", 0, 28800, 64800}}) {
        execute(std::string("UPDATE PM_ReportSpec SET DoStored = '") + c.doStored +
                "' WHERE Id = 9");
        deftest::Def definition(log, "42");
        taskReader().read(definition, 0, c.store);
        EXPECT_EQ(definition.doStored(), c.doStored[0] == 'Y' ? 1 : 0);
        auto* scope = dynamic_cast<AbsoluteDateTimeScope*>(definition.dateTimeScope());
        ASSERT_NE(scope, nullptr);
        ASSERT_EQ(scope->days().size(), 2u);
        for (const auto& day : scope->days()) {
            EXPECT_EQ(day->ranges(), 1);
            if (day->date() == RWDate(27, 2, 2024) || c.first == 0) {
                EXPECT_EQ(day->startOfRange(0), c.first) << c.doStored << c.store;
                EXPECT_EQ(day->endOfRange(0), c.last) << c.doStored << c.store;
            }
        }
    }
}

TEST_F(ReportDefReading, StoredSummariesAndTheTasksDeterminer) {
    Results summaries;
    summaries.insert(new RWCollectableString("left over"));
    taskReader().fetchStoredSummary(summaries);
    ASSERT_EQ(summaries.entries(), 2u);
    std::vector<std::string> ids;
    for (size_t i = 0; i < summaries.entries(); ++i)
        ids.push_back(str(static_cast<StoredSummaryDef*>(summaries(i))->Id()));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"17", "18"}));
    // The report group processor's step: the definition's own collection is filled.
    deftest::Def definition(log, "42");
    taskReader().fetchStoredSummary(definition.storedSummaries());
    ASSERT_EQ(definition.storedSummaries().entries(), 2u);
    EXPECT_EQ(str(static_cast<const StoredSummaryDef*>(definition.storedSummaries().at(0))->Id()), "17");

    Results determiners;
    determiners.insert(new RWCollectableString("left over"));
    taskReader().fetchBusyHourDeterminer(determiners);
    ASSERT_EQ(determiners.entries(), 1u);
    const auto& d = *static_cast<BusyHourDeterminerDef*>(determiners(0));
    EXPECT_EQ(d.Id, "17");
    EXPECT_EQ(d.clusterEntityId, "3");
    EXPECT_EQ(d.entityId, "3");
    EXPECT_EQ(d.fieldId, "45");
    EXPECT_EQ(d.expressionString, "calls");
    EXPECT_EQ(d.startFromNth, 0);
    EXPECT_EQ(d.numberOfHours, 3);

    const std::vector<std::string> queries = server->queries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(classesOf(queries[0]), std::vector<std::string>{"StoredSummary"});
    EXPECT_EQ(classesOf(queries[1]), std::vector<std::string>{"StoredSummary"});
    EXPECT_EQ(classesOf(queries[2]), std::vector<std::string>{"BusyHourDeterminer"});
}

TEST_F(ReportDefReading, AMissingSnapshotLeavesTheDefinitionAsConstructed) {
    execute("DELETE FROM RG_TaskList WHERE Id = 42");
    deftest::Def definition(log, "42");
    EXPECT_EQ(messageOf([&] { taskReader().read(definition, 0, 0); }), "(no exception)");
    EXPECT_EQ(definition.jobId(), "");
    EXPECT_EQ(definition.reportName(), "");
    EXPECT_EQ(definition.entries(), 0);
    EXPECT_EQ(definition.attributes().entries(), 0);
    EXPECT_EQ(definition.dateTimeScope(), nullptr);
    EXPECT_EQ(server->queries().size(), 2u);
}

TEST_F(ReportDefReading, ReadKeepsAScopeWhenTheAnswerHasNone) {
    execute("DELETE FROM PM_DTScope");
    deftest::Def definition(log, "42");
    auto* prior = new AbsoluteDateTimeScope("prior", 24);
    definition.setDateTimeScope(prior);
    taskReader().read(definition, 0, 0);
    EXPECT_EQ(definition.reportName(), "Cell traffic");
    EXPECT_EQ(definition.dateTimeScope(), prior);
}

TEST_F(ReportDefReading, FailuresCarryTheQueryAndTheAnswer) {
    // The dataset loading's own failure, raised while the answer is parsed.
    // (The two group-by rows the statement names must stay: it takes their ids.)
    execute("INSERT INTO PM_GroupBy VALUES (3, 'Bogus', 1)");
    execute("UPDATE PM_ReportSpec SET groupById = 3 WHERE Id = 9");
    deftest::Def bogus(log, "42");
    try {
        taskReader().read(bogus, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Unrecognized value for report definition group by: Bogus");
        const std::vector<std::string> queries = server->queries();
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(classesOf(queries[0]), definitionClasses);
        const std::string context = str(e.context());
        EXPECT_EQ(context, expectedContext(queries[0]));
        EXPECT_TRUE(holds(context, "Result: \n<RESPONSE")) << context;
        EXPECT_TRUE(holds(context, "Bogus")) << context;
    }

    // An ERROR answer, of the definition query and of the scope query.
    execute("UPDATE PM_ReportSpec SET groupById = 1 WHERE Id = 9");
    server->clearRequests();
    server->answerError("ORA-00942: table or view does not exist");
    deftest::Def refused(log, "42");
    try {
        taskReader().read(refused, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "ORA-00942: table or view does not exist");
        const std::vector<std::string> queries = server->queries();
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(str(e.context()), expectedContext(queries[0]));
        EXPECT_TRUE(holds(str(e.context()), "<ERROR Message=\"ORA-00942")) << e.context();
    }
    server->clearRequests();
    deftest::Def scopeRefused(log, "42");
    try {
        taskReader().fetchDateTimeScope(scopeRefused, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        const std::vector<std::string> queries = server->queries();
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(classesOf(queries[0]), scopeClasses);
        EXPECT_EQ(str(e.context()), expectedContext(queries[0]));
    }

    // The two fetch operations pass failures on as they are.
    Results summaries;
    try {
        taskReader().fetchStoredSummary(summaries);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "ORA-00942: table or view does not exist");
        EXPECT_EQ(str(e.context()), "");
    }
}

TEST_F(ReportDefReading, ParseTakesDefinitionAndScopeFromOneAnswer) {
    const ReportDefReaderSched reader = taskReader();
    const auto answerOf = [&](bool withScope) {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.addSql(reader.reportDefSQL(), "ReportDef");
        query.addSql(reader.outputOptionsSQL(), "ReportOutputOptions");
        query.addSql(reader.attrNameValueSQL(), "AttributeData");
        query.addSql(reader.templateSQL(), "Template");
        query.addSql(reader.filterSQL(), "Filter");
        if (withScope) {
            query.addSql(reader.dtScopeSQL(), "DateTimeScope");
            query.addSql(reader.dtScopeHoursSQL(), "HoursInDay");
            query.addSql(reader.holidaySQL(), "Holidays");
            query.addSql(reader.bhHourRangeSQL(), "bhHourRange");
        }
        return ds->runQueryString(&query.element());
    };

    deftest::Def whole(log, "42");
    ReportDefReaderSched(*ds, 42, "ACTIVE_TASK", "TASK_ID", "R").parse(whole, answerOf(true), 0, 0);
    EXPECT_EQ(whole.jobId(), "7");
    EXPECT_EQ(whole.entries(), 2);
    auto* scope = dynamic_cast<AbsoluteDateTimeScope*>(whole.dateTimeScope());
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->days().size(), 2u);

    deftest::Def noScope(log, "42");
    EXPECT_EQ(messageOf([&] { taskReader().parse(noScope, answerOf(false), 0, 0); }),
              "Error. Report definition does not contain a valid date-time scope.");
    EXPECT_EQ(noScope.jobId(), "7");
}

TEST_F(ReportDefReading, TracesSevenStatementsThatRunInPsql) {
    CvEnvironment traceSwitch("CV_TRACE_REPORTREADER");
    const char* functions[] = {
        "ReportDefReader::reportDefSQL",  "ReportDefReader::outputOptionsSQL",
        "ReportDefReader::templateSQL",   "ReportDefReader::filterSQL",
        "ReportDefReader::dtScopeSQL",    "ReportDefReader::dtscopeHoursSQL",
        "ReportDefReader::bhHourRangeSQL"};
    const auto tracedRead = [&] {
        tvtest::CaptureStderr capture;
        deftest::Def definition(log, "42");
        taskReader().read(definition, 0, 0);
        return capture.take();
    };
    const auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    for (const char* off : {static_cast<const char*>(nullptr), "0"}) {
        if (off) traceSwitch.putEnv(off);
        const std::string quiet = tracedRead();
        EXPECT_EQ(count(quiet, "ReportDefReader::"), 0) << quiet;
    }

    traceSwitch.putEnv("1");
    const std::string traced = tracedRead();
    for (const char* function : functions)
        EXPECT_EQ(count(traced, function), 1) << function << "\n" << traced;
    EXPECT_EQ(count(traced, "ReportDefReader::"), 7) << traced;
    EXPECT_FALSE(holds(traced, "PM_Holidays")) << traced;
    EXPECT_FALSE(holds(traced, "RG_SNAP_REPORT_ATTR")) << traced;

    // Each traced statement runs as it is in psql on the test database.
    traceSwitch.putEnv("0");
    const ReportDefReaderSched reader = taskReader();
    const std::string psql = access("/usr/lib/postgresql/15/bin/psql", X_OK) == 0
                                 ? "/usr/lib/postgresql/15/bin/psql"
                                 : "/usr/bin/psql";
    for (const RWEString& sql : {reader.reportDefSQL(), reader.outputOptionsSQL(),
                                 reader.templateSQL(), reader.filterSQL(), reader.dtScopeSQL(),
                                 reader.dtScopeHoursSQL(), reader.bhHourRangeSQL()}) {
        const std::string statement = str(sql);
        EXPECT_TRUE(holds(traced, statement)) << statement;
        tvtest::ProgramOptions options;
        options.input = statement + ";\n";
        const tvtest::ProgramRun run =
            tvtest::runProgram({psql, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                                str(def.sid()), "-f", "-"},
                               options);
        EXPECT_EQ(run.status, 0) << statement << "\n" << run.err;
        EXPECT_FALSE(run.out.empty()) << statement;
    }
}

TEST_F(ReportDefReading, TheStandInEndsBrokenConnectionsAndServesOn) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string notText("\x07\0\0\0\0\0\0\x01x", 9);
    const std::string tooLong("\x04\0\0\0\x7f\xff\xff\xff", 8);
    for (const Case& c :
         {Case{"not a text frame", notText}, Case{"longer than allowed", tooLong}}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(static_cast<uint16_t>(server->port()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        pollfd wait{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, tvtest::kBoundMillis), 1) << c.what;
        char byte = 0;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << c.what;  // closed, nothing answered
        ::close(fd);
    }
    // An unreadable request is answered with an ERROR; the connection goes on.
    EXPECT_TRUE(
        holds(str(ds->runQueryString(RWEString("<QUERY"))), "<ERROR Message=\"Unreadable request"));
    deftest::Def definition(log, "42");
    taskReader().read(definition, 0, 0);
    EXPECT_EQ(definition.jobId(), "7");
}

TEST_F(ReportDefReading, TheDatabaseFunctionsOfTheStatements) {
    execute("INSERT INTO PM_Folder VALUES (200, 'loop a', 201), (201, 'loop b', 200)");
    const struct {
        const char* call;
        const char* expected;  // "(null)" for NULL
    } cases[] = {
        {"cv_client.get_folder_path(101)", "Public/Traffic"},
        {"cv_client.get_folder_path(100)", "Public"},
        {"cv_client.get_folder_path(999)", "(null)"},
        {"cv_client.get_folder_path(NULL)", "(null)"},
        {"cv_client.get_folder_path(200)", "loop b/loop a"},
        {"cv_client_parse.get_field_id(' 45 ')", "45"},
        {"cv_client_parse.get_field_name('45')", "calls"},
        {"cv_client_parse.get_entity_id('46')", "3"},
        {"cv_client_parse.get_entity_name('45')", "Cell"},
        {"cv_client_parse.get_field_id('44')", "(null)"},
        {"cv_client_parse.get_field_name('45; drop table x')", "(null)"},
        {"cv_client_parse.get_entity_name('99999999999999')", "(null)"},
        {"cv_client_parse.get_entity_id(NULL)", "(null)"},
        {"templatefield_fx.get_column_value(45, 'REPORT_HEADER2')", "count"},
        {"templatefield_fx.get_column_value(45, 'entity_id')", "3"},
        {"templatefield_fx.get_column_value(45, 'no_such_column')", "(null)"},
        {"templatefield_fx.get_column_value(44, 'name')", "(null)"},
    };
    for (const auto& c : cases) {
        RWDBResult r = admin.executeSql(
            (std::string("SELECT coalesce(") + c.call + "::text, '(null)')").c_str());
        ASSERT_TRUE(r.isValid()) << c.call << ": " << r.status().message();
        RWDBReader rows = r.table().reader();
        ASSERT_TRUE(rows()) << c.call;
        RWCString value;
        rows >> value;
        EXPECT_EQ(std::string(value.data()), c.expected) << c.call;
    }
}
