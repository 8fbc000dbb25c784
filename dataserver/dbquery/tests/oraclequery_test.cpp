// Database requests through a data server on loopback in this process, with the DB.*
// controllers made from a configuration, DSConnection clients and psql as an independent
// second connection to the test database: transactions that span requests, the failure
// rule, the generated SELECT, DBMS_OUTPUT at trace level 3, the cache identity, hidden
// parameters, and the controllers' entry, settings, warm connection and informer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "dbquery/dbquerycontroller.h"
#include "dbquery/oraclequery.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubcore/connectioncontextitem.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "statusinfo/configinformer.h"
#include "statusinfo/queryinformers.h"
#include "sysutil/formfile.h"
#include "sysutil/timers.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/parameters.h"
#include "testing/program.h"

namespace {

// Answers the client's log-in, as the user controller does for a known user.
class LoginQuery : public DataQuery {
  public:
    explicit LoginQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        data().append("<DONE SessionId=\"1\"/>");
        return 1;
    }
};

class LoginController : public QueryController {
  public:
    LoginController() : QueryController("USER") {}
    DataQuery* newQuery() override { return new LoginQuery(_type); }
};

std::string database() {
    return tvtest::TestDatabase::instance().name().data();
}

std::string user() {
    return tvtest::envText("DBUSER").data();
}

std::string entry(const std::string& name, const std::string& password = "(PASSWORD \"******\")") {
    return "(" + name + " (DATABASE " + database() + ") (USER " + user() + ") " + password + ")";
}

// psql's answer to one statement (unaligned, tuples only), or "ERROR" and its text.
std::string psql(const std::string& sql) {
    const auto run = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", database(), "-c", sql});
    if (run.status != 0) return "ERROR " + run.err;
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A data server on a free loopback port with USER (log-ins) and the DB.* controllers of
// the configuration, serving on its own thread.
struct Served {
    explicit Served(const std::string& controllers, const std::string& values = "(Trace (STRING All 0))")
        : parameters(values) {
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        manager.newController(new LoginController);
        FormFileEntry configuration;
        EXPECT_TRUE(configuration.readFromString(("(CONFIG " + controllers + ")").c_str()));
        added = addDatabaseControllers(configuration, manager);
        EXPECT_TRUE(manager.initialise());
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        EXPECT_GT(server->port(), 0);
        serving = std::thread([this] { server->serveConnections(); });
    }
    ~Served() {
        if (server) server->terminate();
        if (serving.joinable()) serving.join();
        server.reset();
        QueryControllerManager::destroyInstance();
        RWEDBManager::tidy();
    }
    std::string address() const { return std::to_string(server->port()) + "@127.0.0.1"; }
    std::unique_ptr<DSConnection> client() {
        return std::make_unique<DSConnection>(address().c_str(), 30000, sink, 1);
    }

    tvtest::CurrentParameters parameters;
    tvtest::SinkCapture sink;
    int added = 0;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

// The answer text of a request of that type, with "ERROR: " before an error answer. The
// text form keeps the connection after an error answer (the element form would close it).
std::string ask(DSConnection& client, const std::string& body, const std::string& type = "DB.MAIN") {
    try {
        const std::string text =
            client.runQueryString(("<QUERY Type=\"" + type + "\">" + body + "</QUERY>").c_str()).data();
        return text.find("Status=\"Error\"") != std::string::npos ? "ERROR: " + text : text;
    } catch (CvException& e) {
        return std::string("ERROR: ") + e.asString().data();
    }
}

// The rows of an answer (the CDATA texts), one per line.
std::string rows(const std::string& answer) {
    std::string out;
    for (size_t at = answer.find("<![CDATA["); at != std::string::npos; at = answer.find("<![CDATA[", at)) {
        at += 9;
        const size_t end = answer.find("]]>", at);
        if (end == std::string::npos) break;
        out += answer.substr(at, end - at) + "\n";
        at = end;
    }
    return out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class DbRequests : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_FALSE(tvtest::envText("TELVORA_SOURCE_DIR").isNull());
        login = std::make_unique<tvtest::ScriptLogin>();
        if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    }
    // A fresh table of one integer column `a` (and `x`, `b` for the generated SELECTs).
    void table(const std::string& name) {
        ASSERT_EQ(psql("DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + " (a integer, b text, x integer)"), "");
    }
    std::unique_ptr<tvtest::ScriptLogin> login;
};

}  // namespace

TEST_F(DbRequests, ATransactionBegunInOneRequestIsCommittedByALaterOneOnTheSameConnection) {
    table("t_span");
    Served s(entry("DB.MAIN"));
    auto a = s.client(), b = s.client();
    const std::string pidA = rows(ask(*a, "<SQL>select pg_backend_pid() as pid</SQL>"));
    std::string begun = ask(*a, R"(<TRANSACTION Action="begin"/><SQL>insert into t_span (a) values (1)</SQL>)");
    EXPECT_FALSE(has(begun, "ERROR")) << begun;
    EXPECT_EQ(count(begun, "<DATASET"), 2u) << begun;
    EXPECT_EQ(psql("select count(*) from t_span"), "0");
    // The second client's requests run on a connection of their own meanwhile.
    EXPECT_EQ(rows(ask(*b, "<SQL>select count(*) as n from t_span</SQL>")), "0\n");
    const std::string pidB = rows(ask(*b, "<SQL>select pg_backend_pid() as pid</SQL>"));
    EXPECT_NE(pidA, pidB);
    EXPECT_EQ(rows(ask(*a, "<SQL>select pg_backend_pid() as pid</SQL>")), pidA);
    EXPECT_EQ(rows(ask(*a, "<SQL>select count(*) as n from t_span</SQL>")), "1\n");
    const std::string committed = ask(*a, R"(<TRANSACTION Action="COMMIT"/>)");
    EXPECT_FALSE(has(committed, "ERROR")) << committed;
    EXPECT_EQ(psql("select count(*) from t_span"), "1");
}

TEST_F(DbRequests, AFailingRequestThatBeganAndEndedTheTransactionRollsItBack) {
    table("t_fail");
    Served s(entry("DB.MAIN"));
    auto c = s.client();
    const std::string failed = ask(*c, R"(<TRANSACTION Action="begin"/><SQL>insert into t_fail (a) values (2)</SQL>)"
                                       R"(<SQL>insert into t_missing values (3)</SQL><TRANSACTION Action="commit"/>)");
    EXPECT_TRUE(has(failed, "ERROR")) << failed;
    EXPECT_TRUE(has(failed, "t_missing")) << failed;
    EXPECT_EQ(psql("select count(*) from t_fail"), "0");
    // Rolled back: nothing is open any more.
    EXPECT_TRUE(has(ask(*c, R"(<TRANSACTION Action="commit"/>)"), "Invalid commit: not in transaction."));

    // Inside a transaction opened earlier the same request leaves the decision to the
    // client: the transaction stays open with row 2 pending, and a later COMMIT keeps it.
    EXPECT_FALSE(has(ask(*c, R"(<TRANSACTION Action="begin"/>)"), "ERROR"));
    const std::string inside = ask(*c, R"(<SQL>insert into t_fail (a) values (2)</SQL>)"
                                       R"(<SQL>insert into t_missing values (3)</SQL><TRANSACTION Action="commit"/>)");
    EXPECT_TRUE(has(inside, "ERROR")) << inside;
    EXPECT_EQ(psql("select count(*) from t_fail"), "0");
    EXPECT_FALSE(has(ask(*c, R"(<TRANSACTION Action="COMMIT"/>)"), "ERROR"));
    EXPECT_EQ(psql("select a from t_fail"), "2");
}

TEST_F(DbRequests, AnUnknownElementFailsAfterTheEarlierOnesRanAndEndCountsAsAnEndMarker) {
    table("t_unknown");
    Served s(entry("DB.MAIN"));
    auto c = s.client();
    const std::string unknown = ask(*c, "<SQL>insert into t_unknown (a) values (1)</SQL><FOO/>");
    EXPECT_TRUE(has(unknown, "DB.MAIN query, unrecognized Input Element: FOO")) << unknown;
    EXPECT_EQ(psql("select count(*) from t_unknown"), "1");

    const std::string inTransaction = ask(
        *c, R"(<TRANSACTION Action="begin"/><SQL>insert into t_unknown (a) values (2)</SQL><FOO/><TRANSACTION Action="commit"/>)");
    EXPECT_TRUE(has(inTransaction, "unrecognized Input Element: FOO")) << inTransaction;
    const std::string ended = ask(
        *c, R"(<TRANSACTION Action="start"/><SQL>insert into t_unknown (a) values (3)</SQL><TRANSACTION Action="end"/>)");
    EXPECT_TRUE(has(ended, "unrecognised transaction command: end")) << ended;
    EXPECT_EQ(psql("select count(*) from t_unknown"), "1");
    EXPECT_TRUE(has(ask(*c, R"(<TRANSACTION Action="rollback"/>)"), "Invalid rollback: not in transaction."));
    EXPECT_EQ(ask(*c, ""), ask(*c, " ")) << "no element: an empty answer";
}

TEST_F(DbRequests, AClassElementRunsTheSelectBuiltFromItsMembersFilterAndSort) {
    table("t_class");
    ASSERT_EQ(psql("insert into t_class values (5, 'five', 2), (3, 'three', 7), (9, 'nine', 0)"), "");
    Served s(entry("DB.MAIN"), "(Trace (STRING OracleQuery 1))");
    auto c = s.client();
    std::string answer;
    {
        tvtest::CaptureStderr err;
        answer = ask(*c, R"(<CLASS Name="t_class"><DATAMEMBER Name="a"/><DATAMEMBER Name="b"/>)"
                         R"(<FILTER Name="x&gt;1"/><SORT Name="a"/></CLASS>)");
        EXPECT_TRUE(has(err.text(), "SELECT a,b FROM t_class WHERE x>1 ORDER BY a")) << err.text();
    }
    EXPECT_LT(answer.find("three"), answer.find("five")) << answer;
    EXPECT_FALSE(has(answer, "nine")) << answer;
    {
        tvtest::CaptureStderr err;
        ask(*c, R"(<CLASS Name="t_class"/>)");
        EXPECT_TRUE(has(err.text(), "SELECT  *  FROM t_class")) << err.text();
    }
    struct Case {
        const char* request;
        const char* message;
    } cases[] = {
        {R"(<CLASS><DATAMEMBER Name="a"/></CLASS>)", "Invalid query - Table not specified"},
        {R"(<CLASS Name="t_class"><DATAMEMBER/></CLASS>)", "Invalid query - no expression in DATAMEMBER"},
        {R"(<CLASS Name="t_class"><FILTER/></CLASS>)", "Invalid query - empty FILTER expression"},
        {R"(<CLASS Name="t_class"><SORT/></CLASS>)", "Invalid query - empty SORT expression"},
        {R"(<CLASS Name="t_class; drop table t_class"/>)", "Invalid query - not a table name: "},
        {R"(<SQL/>)", "No SQL query specified"},
        {R"(<OSQL/>)", "No SQL query specified"},
    };
    for (const Case& k : cases) EXPECT_TRUE(has(ask(*c, k.request), k.message)) << k.request;
    EXPECT_EQ(psql("select count(*) from t_class"), "3");
    EXPECT_TRUE(has(ask(*c, R"x(<CLASS Name="&quot;t_class&quot;"><DATAMEMBER Name="count(*)"/></CLASS>)x"), "3"));
}

TEST_F(DbRequests, TheDualProbeAnswersOneRow) {
    Served s(entry("DB.MAIN"));
    auto c = s.client();
    const std::string answer = ask(*c, R"(<SQL Query="select sysdate from dual"/>)");
    EXPECT_FALSE(has(answer, "ERROR")) << answer;
    EXPECT_EQ(count(answer, "<OBJECT"), 1u) << answer;
    EXPECT_TRUE(has(ask(*c, R"(<SQL Query="select 1 as one from dual"/>)"), "1"));
    EXPECT_EQ(psql("select dummy from dual"), "X");
}

TEST_F(DbRequests, DbmsOutputLinesOfAProcedureShowInTheLevelThreeTrace) {
    ASSERT_EQ(psql("CREATE OR REPLACE FUNCTION p_output() RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
                   "PERFORM dbms_output.enable(); PERFORM dbms_output.put_line('first line'); "
                   "PERFORM dbms_output.put_line('second line'); END $$"),
              "");
    Served s(entry("DB.MAIN"), "(Trace (STRING OracleQuery 3))");
    auto c = s.client();
    tvtest::CaptureStderr err;
    const std::string answer = ask(*c, R"(<PROCEDURE Name="p_output"/>)");
    EXPECT_FALSE(has(answer, "ERROR")) << answer;
    EXPECT_TRUE(has(err.text(), "get_line results: first line\nsecond line")) << err.text();
}

TEST_F(DbRequests, WithCachingOnDifferentRequestsGetTheirOwnAnswersAndProceduresRunEachTime) {
    table("t_cache");
    ASSERT_EQ(psql("insert into t_cache values (1, 'one', 1)"), "");
    ASSERT_EQ(psql("CREATE OR REPLACE FUNCTION p_note() RETURNS void LANGUAGE sql AS "
                   "$$ insert into t_cache (a) values (100) $$"),
              "");
    Served s(entry("DB.MAIN"), "(DB.MAIN (STRING QueryNoCache NO) (STRING QueryForceRerun NO))");
    auto c = s.client();
    const std::string a = ask(*c, R"(<CLASS Name="t_cache"><DATAMEMBER Name="a"/></CLASS>)");
    const std::string b = ask(*c, R"(<CLASS Name="t_cache"><DATAMEMBER Name="b"/></CLASS>)");
    EXPECT_TRUE(has(b, "one")) << b;
    EXPECT_FALSE(has(a, "one")) << a;
    // Same members, another bind: another answer.
    EXPECT_NE(ask(*c, R"(<OSQL Query="select :1::int + 1 as n"><BIND Type="int" Value="1"/></OSQL>)"),
              ask(*c, R"(<OSQL Query="select :1::int + 1 as n"><BIND Type="int" Value="5"/></OSQL>)"));
    ask(*c, R"(<PROCEDURE Name="p_note"/>)");
    ask(*c, R"(<PROCEDURE Name="p_note"/>)");
    EXPECT_EQ(psql("select count(*) from t_cache where a = 100"), "2");
    // Inside a transaction nothing is served from (or kept in) the cache.
    const std::string before = ask(*c, "<SQL>select count(*) as n from t_cache</SQL>");
    ask(*c, R"(<TRANSACTION Action="begin"/>)");
    ask(*c, "<SQL>insert into t_cache (a) values (7)</SQL>");
    const std::string inside = ask(*c, "<SQL>select count(*) as n from t_cache</SQL>");
    EXPECT_NE(before, inside);
    ask(*c, R"(<TRANSACTION Action="rollback"/>)");
    EXPECT_EQ(ask(*c, "<SQL>select count(*) as n from t_cache</SQL>"), before);
}

TEST_F(DbRequests, ParametersNamedLikeCredentialsOrKeysSubstituteAsTheEmptyText) {
    Served s(entry("DB.MAIN"),
             "(Site (STRING Name north)) (Db (STRING Password hunter2) (STRING Passwd hunter3)) "
             "(Api (STRING Key k-123) (STRING Secret s-456))");
    auto c = s.client();
    const std::string answer = ask(*c, "<SQL>select '$Site.Name' as a, '$Db.Password' as b, '$Db.Passwd' as c, "
                                       "'$Api.Key' as d, '[$Api.Secret]' as e</SQL>");
    EXPECT_TRUE(has(answer, "north")) << answer;
    for (const char* secret : {"hunter2", "hunter3", "k-123", "s-456", "unset"}) EXPECT_FALSE(has(answer, secret)) << answer;
    EXPECT_TRUE(has(answer, "[]")) << answer;
    EXPECT_TRUE(OracleQuery::isHiddenParameterName("report.apikey"));
    EXPECT_FALSE(OracleQuery::isHiddenParameterName("Site.Name"));
}

TEST_F(DbRequests, TwoQueryTypesOfOneLoginShareTheClientsTransaction) {
    table("t_share");
    Served s(entry("DB.MAIN") + entry("DB.OTHER") + " (DBMS)");
    EXPECT_EQ(s.added, 3);
    auto c = s.client();
    EXPECT_FALSE(has(ask(*c, R"(<TRANSACTION Action="begin"/>)", "db.main"), "ERROR"));
    EXPECT_FALSE(has(ask(*c, "<SQL>insert into t_share (a) values (1)</SQL>", "DB.OTHER"), "ERROR"));
    EXPECT_EQ(psql("select count(*) from t_share"), "0");
    EXPECT_FALSE(has(ask(*c, R"(<TRANSACTION Action="commit"/>)", "DB.OTHER"), "ERROR"));
    EXPECT_EQ(psql("select count(*) from t_share"), "1");
}

TEST_F(DbRequests, TheControllerReadsItsEntryAndWarmsOneConnection) {
    const std::string idle = "select count(*) from pg_stat_activity where datname = current_database() "
                             "and pid <> pg_backend_pid() and backend_type = 'client backend'";
    const std::string before = psql(idle);
    {
        Served s(entry("DB.MAIN"), "(DB.OTHER (STRING QueryNoCache NO))");
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        auto* main = dynamic_cast<DbBaseQueryController*>(manager.controllerForQuery(
            *std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString("<QUERY Type=\"db.main\"/>", nullptr)),
            *std::make_unique<DataServerContext>(nullptr, nullptr, DataContent::XML, 1)));
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->getDatabase(), database().c_str());
        EXPECT_EQ(main->getUser(), user().c_str());
        EXPECT_EQ(main->getName(), "DB.MAIN");
        EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("DB.MAIN.QueryNoCache"), "YES");
        EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("DB.MAIN.DateTimeFormat"), "%Y/%m/%d %H:%M:%S");
        EXPECT_EQ(std::stoi(psql(idle)), std::stoi(before) + 1) << "one warm idle connection";

        // The informer is made once, whichever thread asks first.
        std::vector<std::thread> threads;
        std::vector<ConfigInformer*> seen(8);
        for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = main->getInformer(); });
        for (auto& t : threads) t.join();
        for (ConfigInformer* informer : seen) EXPECT_EQ(informer, seen[0]);
        auto* informer = dynamic_cast<DbQueryInformer*>(seen[0]);
        ASSERT_NE(informer, nullptr);
        EXPECT_EQ(informer->getQueryData("DbInstance"), database().c_str());
        EXPECT_EQ(informer->getQueryData("DbUser"), user().c_str());
        EXPECT_EQ(informer->getQueryData("QueryNoCache"), "YES");

        FormFileEntry syntax;
        main->contributeSyntax(syntax);
        static_cast<OracleQueryController*>(main)->contributeSyntax(syntax);
        ASSERT_EQ(syntax.numberOfNodes(), 2);
        EXPECT_NE(syntax.entry(0), syntax.entry(1));
        EXPECT_EQ(syntax.entry(1)->name(), "DB.MAIN");
        EXPECT_NE(syntax.entry(1)->namedentry("PASSWORD.PARAMETER.FORMAT", 0), nullptr);
    }
    // A configured "NO" stays.
    {
        Served s(entry("DB.MAIN"), "(DB.MAIN (STRING QueryNoCache NO))");
        EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("DB.MAIN.QueryNoCache"), "NO");
    }
}

TEST_F(DbRequests, WithoutAPasswordTheDefinitionIsEmptyAndTheServerStillStarts) {
    tvtest::CaptureStdout out;
    Served s(entry("DB.MAIN", ""));
    const std::string text = out.text();
    EXPECT_TRUE(has(text, "Initial Oracle Connection (@) failed - ")) << text;
    auto c = s.client();
    EXPECT_TRUE(has(ask(*c, "<SQL>select 1</SQL>"), "ERROR")) << "the server answers";
    FormFileEntry db;
    ASSERT_TRUE(db.readFromString(entry("DB.MAIN", "(PASSWORD)").c_str()));
    OracleQueryController controller(db);
    EXPECT_EQ(controller.getDatabase(), "");
    EXPECT_EQ(controller.getUser(), "");
}

TEST_F(DbRequests, ConcurrentRequestsOfOneClientNeverInterleaveTheirElements) {
    table("t_order");
    ASSERT_EQ(psql("ALTER TABLE t_order ADD COLUMN n serial"), "");
    Served s(entry("DB.MAIN"), "(DB.MAIN (STRING Concurrency 4))");
    DataServerContext context(s.server.get(), nullptr, DataContent::XML, 1);
    auto run = [&](const std::string& tag) {
        const std::string insert = "<SQL>insert into t_order (b) values ('" + tag + "')</SQL>";
        std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(
            ("<QUERY Type=\"DB.MAIN\">" + insert + "<SQL>select pg_sleep(0.3)</SQL>" + insert + "</QUERY>").c_str(),
            nullptr));
        QueryController* controller = QueryControllerManager::getInstance().controllerForQuery(*request, context);
        const CacheData result = controller->doDefinedQuery(*request, context, 0);
        EXPECT_EQ(result.status(), CacheData::Complete);
    };
    std::thread first(run, "a"), second(run, "b");
    first.join();
    second.join();
    const std::string order = psql("select string_agg(b, '' order by n) from t_order");
    EXPECT_TRUE(order == "aabb" || order == "bbaa") << order;
}

TEST_F(DbRequests, ManyClientsCommitExactlyTheirRowsWhileOneThatLeavesMidTransactionCommitsNone) {
    table("t_many");
    auto s = std::make_unique<Served>(entry("DB.MAIN"), "(DB.MAIN (STRING Concurrency 32))");
    const int writers = 16, readers = 4;
    std::atomic<int> writing{writers}, failures{0};
    std::atomic<int> readerAnswers{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            auto c = s->client();
            if (has(ask(*c, R"(<TRANSACTION Action="begin"/>)"), "ERROR")) ++failures;
            for (int r = 0; r < 10; ++r) {
                std::string body;
                for (int i = 0; i < 10; ++i)
                    body += "<SQL>insert into t_many (a, x) values (" + std::to_string(w) + ", " + std::to_string(r * 10 + i) + ")</SQL>";
                if (has(ask(*c, body), "ERROR")) ++failures;
            }
            if (has(ask(*c, R"(<TRANSACTION Action="commit"/>)"), "ERROR")) ++failures;
            --writing;
        });
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
            auto c = s->client();
            while (writing.load() > 0) {
                const std::string answer = ask(*c, "<SQL>select count(*) as n from t_many where a >= 0</SQL>");
                if (has(answer, "ERROR")) ++failures;
                ++readerAnswers;
            }
        });
    std::string pid;
    {
        auto leaving = s->client();
        pid = rows(ask(*leaving, "<SQL>select pg_backend_pid() as pid</SQL>"));
        EXPECT_FALSE(has(ask(*leaving, R"(<TRANSACTION Action="begin"/><SQL>insert into t_many (a) values (-1)</SQL>)"), "ERROR"));
    }  // its socket closes in the middle of its transaction
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(readerAnswers.load(), 0);
    EXPECT_EQ(psql("select count(*) from t_many where a >= 0"), std::to_string(writers * 100));
    EXPECT_EQ(psql("select count(distinct (a, x)) from t_many where a >= 0"), std::to_string(writers * 100));
    EXPECT_EQ(psql("select count(*) from t_many where a < 0"), "0");
    const std::string sessions = "select count(*) from pg_stat_activity where datname = current_database() "
                                 "and pid <> pg_backend_pid() and backend_type = 'client backend'";
    EXPECT_LE(std::stoi(psql(sessions)), writers + readers + 1);
    // The server still answers.
    auto late = s->client();
    EXPECT_EQ(rows(ask(*late, "<SQL>select 7 as n</SQL>")), "7\n");
    late.reset();
    s.reset();
    pid.pop_back();
    EXPECT_TRUE(tvtest::eventually([&] {
        return psql("select count(*) from pg_stat_activity where pid = " + pid + " and state = 'idle in transaction'") == "0";
    })) << "the leaving client's transaction ended with its context";
    EXPECT_EQ(psql("select count(*) from t_many where a < 0"), "0");
}

TEST_F(DbRequests, ACancelledRequestStopsBetweenElementsAndGivesItsConnectionBack) {
    table("t_cancel");
    Served s(entry("DB.MAIN"));
    DataServerContext context(s.server.get(), nullptr, DataContent::XML, 1);
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(
        "<QUERY Type=\"DB.MAIN\"><SQL>insert into t_cancel (b) values ('before')</SQL>"
        "<SQL>select pg_sleep(1.5)</SQL><SQL>insert into t_cancel (b) values ('after')</SQL></QUERY>",
        nullptr));
    QueryController* controller = QueryControllerManager::getInstance().controllerForQuery(*request, context);
    std::unique_ptr<DataQuery> query(controller->makeQuery(*request));
    ASSERT_NE(query, nullptr);
    query->data(CacheData("cancel", CacheData::New, 0, nullptr));
    RWThread thread = RWThreadFunction::make([&] { query->run(context); });
    thread.start();
    ASSERT_TRUE(tvtest::eventually([] { return psql("select count(*) from t_cancel") == "1"; }));
    thread.requestCancellation(0);
    thread.join();
    EXPECT_TRUE(thread.canceled());
    EXPECT_EQ(psql("select string_agg(b, ',') from t_cancel"), "before");
    auto* item = dynamic_cast<ConnectionContextItem*>(context.findContextItem(
        ConnectionContextItem::staticId(static_cast<OracleQuery*>(query.get())->definition())));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->connectionReferences(), 0);
    EXPECT_EQ(item->hasConnection(), 0);
}

TEST_F(DbRequests, BulkInsertsProceduresWithArgumentsAndTheQueryTypesSettings) {
    table("t_bulk");
    ASSERT_EQ(psql("CREATE OR REPLACE FUNCTION p_add(n integer, label text) RETURNS void LANGUAGE sql AS "
                   "$$ insert into t_bulk (a, b) values (n, label) $$"),
              "");
    Served s(entry("DB.MAIN"),
             "(DB.MAIN (STRING DataSeparator \"|\") (STRING DateTimeFormat \"%d.%m.%Y\")) (Site (STRING Count 42))");
    auto c = s.client();
    const std::string bulk = ask(*c, R"(<TRANSACTION Action="begin"/><BULKINSERT><SCHEMA><CLASS Name="t_bulk">)"
                                     R"(<DATAMEMBER Name="a" Type="INT"/><DATAMEMBER Name="b" Type="STRING"/></CLASS></SCHEMA>)"
                                     R"(<DATA><OBJECT>1|one</OBJECT><OBJECT>2|two</OBJECT></DATA></BULKINSERT>)");
    EXPECT_FALSE(has(bulk, "ERROR")) << bulk;
    EXPECT_EQ(psql("select count(*) from t_bulk"), "0");
    EXPECT_FALSE(has(ask(*c, R"(<TRANSACTION Action="commit"/>)"), "ERROR"));
    EXPECT_EQ(psql("select string_agg(a || b, ',' order by a) from t_bulk"), "1one,2two");

    // An argument's substituted text wins over its Value.
    const std::string called = ask(*c, R"(<PROCEDURE Name="p_add"><ARG Name="n" Type="int" Value="$Site.Count"/>)"
                                       R"(<ARG Name="label" Type="string" Value="forty-two"/></PROCEDURE>)");
    EXPECT_FALSE(has(called, "ERROR")) << called;
    EXPECT_EQ(psql("select b from t_bulk where a = 42"), "forty-two");
    EXPECT_FALSE(has(ask(*c, R"(<PROCEDURE Name="p_add"><ARG Name="n" Type="int">7</ARG><ARG Name="label" Type="string" Null="yes"/></PROCEDURE>)"), "ERROR"));
    EXPECT_EQ(psql("select count(*) from t_bulk where a = 7 and b is null"), "1");

    const std::string dated = ask(*c, "<SQL>select 5 as n, timestamp '2026-01-02 03:04:05' as t</SQL>");
    EXPECT_EQ(rows(dated), "5|02.01.2026\n") << dated;
}

TEST_F(DbRequests, TheVirginPolicyOpensANewConnectionEachTimeTheClientNeedsOne) {
    struct Case {
        const char* values;
        bool same;
    } cases[] = {{"(Trace (STRING All 0))", true}, {"(DB.MAIN (STRING ConnectionPolicy VIRGIN))", false}};
    for (const Case& k : cases) {
        Served s(entry("DB.MAIN"), k.values);
        auto c = s.client();
        const std::string first = rows(ask(*c, "<SQL>select pg_backend_pid() as pid</SQL>"));
        const std::string second = rows(ask(*c, "<SQL>select pg_backend_pid() as pid</SQL>"));
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first == second, k.same) << k.values;
    }
}
