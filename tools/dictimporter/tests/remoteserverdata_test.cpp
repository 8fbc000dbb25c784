// The dictionary of a remote server read through a real pair of data servers: the local one
// forwards each query to the remote one, over its own database seeded with a small dictionary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dictimporter/remoteserverdata.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "remoteseed.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

namespace {

std::string str(const RWCString& s) { return std::string(s.data(), s.length()); }
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using dictseed::kSeed;

// Counts the queries and keeps their SQL texts.
class CountingConnection : public CvRemoteServerDSConnection {
  public:
    using CvRemoteServerDSConnection::CvRemoteServerDSConnection;
    CvXMLElement* runRSQuery(CvXMLElement& query, const CvRemoteServerConnection& server,
                             int flag) override {
        int at = 0;
        CvXMLElement* sql = query.getElement(at, "SQL");
        texts.push_back(sql ? str(sql->getAttribute("Query")) + str(sql->getCharacterDataString())
                            : std::string());
        return CvRemoteServerDSConnection::runRSQuery(query, server, flag);
    }
    std::vector<std::string> texts;
};

std::vector<std::vector<std::string>> rowsOf(const SmartPtr<CvXMLElement>& reply) {
    std::vector<std::vector<std::string>> out;
    DSQueryResult rows(reply, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    for (int i = 0; i < rows.entries(); ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < static_cast<int>(rows.row(i).entries()); ++c) row.push_back(str(rows.row(i).getString(c)));
        out.push_back(row);
    }
    return out;
}

class RemoteDictionary : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        pair = std::make_unique<tvtest::DataServerPair>(DATASERVER_PROGRAM);
        ASSERT_TRUE(pair->ok()) << pair->error();
        ASSERT_EQ(pair->remoteSql(kSeed), "");
        server = std::make_unique<CvRemoteServerConnection>(
            "3", "127.0.0.1", std::to_string(pair->remote().port()).c_str(), "30", "cat", "2",
            "north", "Cat Display");
        try {
            ds = std::make_unique<CountingConnection>(pair->local().address().c_str(), 60000, log, 1);
        } catch (const CvException& e) {
            FAIL() << e.asString() << "\n" << pair->logs();
        }
    }
    void TearDown() override {
        ds.reset();
        pair.reset();
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::DataServerPair> pair;
    std::unique_ptr<CvRemoteServerConnection> server;
    tvtest::SinkCapture log;
    std::unique_ptr<CountingConnection> ds;
};

}  // namespace

TEST_F(RemoteDictionary, QueriesReachTheRemoteDatabaseAndItsErrorsComeBack) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql("select current_database()", RWEString::_nullString);
    SmartPtr<CvXMLElement> reply(ds->runRSQuery(query.element(), *server, 0));
    const auto rows = rowsOf(reply);
    ASSERT_EQ(rows.size(), 1u) << pair->logs();
    EXPECT_EQ(rows[0][0], pair->remoteDatabase());

    CvXMLQuery missing('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    missing.addSql("select * from no_such_table", RWEString::_nullString);
    const std::string message =
        tvtest::messageOf([&] { SmartPtr<CvXMLElement> r(ds->runRSQuery(missing.element(), *server, 0)); });
    EXPECT_TRUE(contains(message, "no_such_table")) << message;
    EXPECT_TRUE(contains(message, "does not exist")) << message;
}

TEST_F(RemoteDictionary, ARemoteThatIsNotAPeerOfTheLocalServerIsRefused) {
    // A second local server whose only peer is another port.
    tvtest::DataServerPair other(DATASERVER_PROGRAM, "127.0.0.1:1");
    ASSERT_TRUE(other.ok()) << other.error();
    const CvRemoteServerConnection stranger("4", "127.0.0.1",
                                            std::to_string(other.remote().port()).c_str(), "30",
                                            "cat", "2", "south", "");
    CvRemoteServerDSConnection local(other.local().address().c_str(), 60000, log, 1);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql("select 1", RWEString::_nullString);
    const std::string message =
        tvtest::messageOf([&] { SmartPtr<CvXMLElement> r(local.runRSQuery(query.element(), stranger, 0)); });
    EXPECT_TRUE(contains(message, "Forwarding to 127.0.0.1:" + std::to_string(other.remote().port()) +
                                      " is not allowed"))
        << message;
}

TEST_F(RemoteDictionary, TheSeededDictionaryInTheFixedOrder) {
    CvEADDRemoteServerData data(*server);
    data.queryRemoteServer(*ds, false);
    EXPECT_EQ(str(data.serverType), "Remote");
    EXPECT_EQ(str(data.modular), "Y");
    ASSERT_EQ(ds->texts.size(), 6u);
    EXPECT_TRUE(contains(ds->texts[0], "cv_system_values_v"));
    EXPECT_EQ(ds->texts[1], CvEADDRemoteServerData::serverModuleSql);
    EXPECT_EQ(ds->texts[2], CvEADDRemoteServerData::technologySql);
    EXPECT_EQ(ds->texts[3], CvEADDRemoteServerData::entitySql);
    EXPECT_EQ(ds->texts[4], CvEADDRemoteServerData::fieldDefSql);
    EXPECT_EQ(ds->texts[5], CvEADDRemoteServerData::fileTypeSql);
    EXPECT_FALSE(data.entityEquivalences);
    EXPECT_FALSE(data.fieldEquivalences);

    // seq, entity, parent, context, can_sum, can_report
    const std::vector<std::vector<std::string>> expected{
        {"1", "System", "Root", "Generic", "n", "n"}, {"2", "MSC", "System", "Generic", "n", "n"},
        {"3", "Cell", "MSC", "Generic", "y", "y"},    {"4", "Sector", "Cell", "Generic", "n", "n"},
        {"1", "System", "", "Traffic Cat", "n", "n"}, {"2", "Cell", "System", "Traffic Cat", "y", "y"}};
    const auto entities = rowsOf(data.entities);
    ASSERT_EQ(entities.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(entities[i].size(), 10u);
        const std::vector<std::string> got{entities[i][0], entities[i][1], entities[i][2],
                                           entities[i][6], entities[i][8], entities[i][9]};
        EXPECT_EQ(got, expected[i]) << i;
    }
    EXPECT_EQ(entities[2][3], "y");  // isgroup
    EXPECT_EQ(entities[2][7], "C");  // parsekey
    DSQueryResult table(data.entities, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    const std::vector<std::string> names{"seq",          "entity_name", "parententity_name", "isgroup",
                                         "reportnameexpr", "reportnameheader", "context_name", "parsekey",
                                         "can_sum",      "can_report"};
    ASSERT_EQ(table.columns(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(str(table.columnName(i)), names[static_cast<size_t>(i)]);

    const auto fields = rowsOf(data.fieldDefs);
    ASSERT_EQ(fields.size(), 2u);
    const auto& calls = fields[0][1] == "CALLS" ? fields[0] : fields[1];
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_EQ(calls[0], "Cell");
    EXPECT_EQ(calls[2], "a|b");
    EXPECT_EQ(calls[4], "calls made");
    EXPECT_EQ(calls[6], "Traffic");
    EXPECT_EQ(calls[10], "Traffic Group");
    EXPECT_EQ(calls[12], "CE");
    const auto& drops = fields[0][1] == "CALLS" ? fields[1] : fields[0];
    EXPECT_EQ(drops[10], "");  // no field group: the outer join keeps the field

    ASSERT_EQ(rowsOf(data.technology).size(), 2u);
    const auto files = rowsOf(data.fileTypes);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (std::vector<std::string>{"FT1", "MSC", "15min", "15", "msc file", "MSC", "12", "V", "0"}));
    ASSERT_EQ(rowsOf(data.serverModule).size(), 1u);
}

TEST_F(RemoteDictionary, EquivalencesAskedForWithAnEmptyTableSendSevenQueries) {
    CvEADDRemoteServerData data(*server);
    data.queryRemoteServer(*ds, true);
    ASSERT_EQ(ds->texts.size(), 7u);
    EXPECT_EQ(ds->texts[2], CvEADDRemoteServerData::entityEquivalenceSql);
    EXPECT_FALSE(data.entityEquivalences);
    EXPECT_FALSE(data.fieldEquivalences);

    // With rows, both equivalence queries run; parents come before their children.
    ASSERT_EQ(pair->remoteSql("INSERT INTO cv_entity_equivalences VALUES ('Cell', 'System', 'Cell'),"
                              " ('System', NULL, 'System');"
                              "INSERT INTO cv_field_equivalences (common_entity_name, common_field_name,"
                              " common_field_desc, local_entity_name, local_field_name)"
                              " VALUES ('Cell', 'CALLS', 'x' || chr(10) || 'y', 'Cell', 'CALLS')"),
              "");
    CvEADDRemoteServerData again(*server);
    ds->texts.clear();
    again.queryRemoteServer(*ds, true);
    ASSERT_EQ(ds->texts.size(), 8u);
    const auto equivalences = rowsOf(again.entityEquivalences);
    ASSERT_EQ(equivalences.size(), 2u);
    EXPECT_EQ(equivalences[0][1], "System");
    EXPECT_EQ(equivalences[1], (std::vector<std::string>{"2", "Cell", "System", "Cell"}));
    const auto fields = rowsOf(again.fieldEquivalences);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0][4], "x y");
}

TEST_F(RemoteDictionary, MissingDataGivesTheMessagesAndTheGuardedGroupIsReplaced) {
    struct Case {
        const char* change;
        const char* caller;  // what the caller gets
        const char* traced;  // what the trace holds ("" for nothing more)
        size_t queries;
    };
    const Case cases[] = {
        {"DELETE FROM cv_system_value WHERE variable_id IN (SELECT id FROM cv_system_variable WHERE name = 'EAModular')",
         "Remote server has not been configured for Telvora Enterprise",
         "Unable to find data in cv_system_values_v for north", 1},
        {"UPDATE cv_system_value SET value = '' WHERE variable_id IN (SELECT id FROM cv_system_variable WHERE name = "
         "'EAModular')",
         "Remote server has not been configured for Telvora Enterprise",
         "Unable to find data in cv_system_values_v for north", 1},
        {"INSERT INTO cv_system_value (variable_id, value) SELECT id, 'again' FROM cv_system_variable WHERE name = "
         "'EAModular'",
         "Remote server has not been configured for Telvora Enterprise",
         "Strange cv_system_values_v table format for north", 1},
        {"DELETE FROM cv_server_module", "Remote server has not been configured for Telvora Enterprise",
         "Unable to find data in cv_server_module for north", 2},
        {"DELETE FROM cvd_technology", "Unable to find data in cvd_technology for north", "", 3},
        {"DELETE FROM cv_file_control", "Unable to find data in cv_file_control for north", "", 6},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pair->remoteSql(c.change), "") << c.change;
        ds->texts.clear();
        tvtest::CaptureStderr err;
        CvEADDRemoteServerData data(*server);
        EXPECT_EQ(tvtest::messageOf([&] { data.queryRemoteServer(*ds, false); }), c.caller) << c.change;
        const std::string trace = err.take();
        // The report traced is that of the first failure: the one given, else the caller's.
        EXPECT_TRUE(contains(trace, *c.traced ? c.traced : c.caller)) << c.change << "\n" << trace;
        EXPECT_EQ(ds->texts.size(), c.queries) << c.change;
        // The seed back for the next case.
        pair->remoteSql(
            "TRUNCATE cv_system_value, cv_system_variable, cv_server_module, cvd_technology, cv_file_control,"
            " cvn_context, cvn_entity, cvn_entity_context, cvd_data_source, cvd_dict_table, cvd_field_group,"
            " cvd_field_def, cvd_dict_name, cvd_field_tech CASCADE");
        ASSERT_EQ(pair->remoteSql(kSeed), "");
    }
}

TEST_F(RemoteDictionary, ASystemRowInsideItsOwnParentChainEndsTheEntityQueryWithAnError) {
    // System's parent in the reporting context becomes Sector, its own descendant.
    ASSERT_EQ(pair->remoteSql("UPDATE cvn_entity_context SET parent_entity_id = 14 WHERE context_id = 1 AND entity_id = 11"),
              "");
    CvEADDRemoteServerData data(*server);
    const auto start = std::chrono::steady_clock::now();
    const std::string message = tvtest::messageOf([&] { data.queryRemoteServer(*ds, false); });
    EXPECT_TRUE(contains(message, "CONNECT BY loop in user data")) << message;
    EXPECT_EQ(ds->texts.size(), 4u);
    EXPECT_EQ(ds->texts.back(), CvEADDRemoteServerData::entitySql);
    // Bounded, not timed: the walk did not run until the reply time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A loop among the equivalences ends that walk too.
    ASSERT_EQ(pair->remoteSql("INSERT INTO cv_entity_equivalences VALUES ('System', 'Cell', 'System'),"
                              " ('Cell', 'System', 'Cell')"),
              "");
    ds->texts.clear();
    CvEADDRemoteServerData again(*server);
    tvtest::CaptureStderr err;
    EXPECT_EQ(tvtest::messageOf([&] { again.queryRemoteServer(*ds, true); }),
              "Remote server has not been configured for Telvora Enterprise");
    EXPECT_TRUE(contains(err.take(), "CONNECT BY loop in user data"));
}

TEST_F(RemoteDictionary, ATransactionWithAFailingCallLeavesNothingAndResetKeepsTheQueryKind) {
    ASSERT_EQ(pair->remoteSql("CREATE TABLE xi_rows (v bigint);"
                              "CREATE FUNCTION xi_put(p bigint) RETURNS integer LANGUAGE plpgsql AS $$"
                              " BEGIN IF p < 0 THEN RAISE EXCEPTION 'refused %', p; END IF;"
                              " INSERT INTO xi_rows VALUES (p); RETURN 1; END $$"),
              "");
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startTransaction();
    query.startProcedure("xi_put");
    query.addProcedureArg(CvXMLQuery::_INT, "7", CvXMLQuery::_EMPTY, true);
    query.endNode();
    query.startProcedure("xi_put");
    query.addProcedureArg(CvXMLQuery::_INT, "-1", CvXMLQuery::_EMPTY, true);
    query.endNode();
    query.endTransaction();
    const std::string message =
        tvtest::messageOf([&] { SmartPtr<CvXMLElement> r(ds->runRSQuery(query.element(), *server, 0)); });
    EXPECT_TRUE(contains(message, "refused -1")) << message;

    query.reset();
    EXPECT_EQ(query.separator(), '|');
    EXPECT_EQ(str(query.element().getAttribute("Type")), "DB");
    query.startProcedure("xi_put");
    query.addProcedureArg(CvXMLQuery::_FLOAT, "4294967295", CvXMLQuery::_EMPTY, true);
    query.endNode();
    SmartPtr<CvXMLElement> reply(ds->runRSQuery(query.element(), *server, 0));
    ASSERT_NE(reply.get(), nullptr);
    CvXMLQuery rows('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    rows.addSql("select v from xi_rows order by v", RWEString::_nullString);
    SmartPtr<CvXMLElement> answer(ds->runRSQuery(rows.element(), *server, 0));
    EXPECT_EQ(rowsOf(answer), (std::vector<std::vector<std::string>>{{"4294967295"}}));
}

TEST_F(RemoteDictionary, AnEmptyValueLetsALaterRowOfTheNameInAndAFieldComesOncePerReportingContext) {
    // An empty EAModular first, its value in a later row.
    ASSERT_EQ(pair->remoteSql("UPDATE cv_system_value SET value = '' WHERE variable_id IN"
                              " (SELECT id FROM cv_system_variable WHERE name = 'EAModular');"
                              "INSERT INTO cv_system_value (variable_id, value) SELECT id, 'N'"
                              " FROM cv_system_variable WHERE name = 'EAModular';"
                              // Cell also in a second reporting context, under System.
                              "INSERT INTO cvn_context (context_id, context_use) VALUES (3, 'R');"
                              "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id, parsekey)"
                              " VALUES (3, 11, NULL, NULL), (3, 13, 11, 'C')"),
              "");
    CvEADDRemoteServerData data(*server);
    data.queryRemoteServer(*ds, false);
    EXPECT_EQ(str(data.modular), "N");
    int calls = 0;
    for (const auto& row : rowsOf(data.fieldDefs)) calls += row[1] == "CALLS";
    EXPECT_EQ(calls, 2);
}
