// Export tags substituted per server, and the bulk inserts of the export rows received by
// the bulk-insert reader on the private cluster. Rows and tag values are read from the
// test's database through a data-server stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "docpublisher/exporttags.h"
#include "docpublisher/remotebulkinsertor.h"
#include "docpublisher/tagvalueprovider.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "reportsupport/tasklog.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"

namespace {

std::string str(const RWCString& s) { return std::string(s.data(), s.length()); }

// Reads the value from the test's database: the user name of the server's row, for a
// USERID tag as a call text of the remote import.
class UserProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override {
        static RWCRegexp pattern("<USERID=[0-9]*>");
        return pattern;
    }
    RWEString getValue(DSConnection& conn, RWEString arguments,
                       CvRemoteServerConnection* server) override {
        ++calls[str(*server) + ":" + str(arguments)];
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.startOSQL("select username from ea_remote_server where id = :1", CvXMLQuery::_EMPTY);
        q.addBindVariable(CvXMLQuery::_INT, RWEString(*server), CvXMLQuery::_EMPTY);
        q.endNode();
        SmartPtr<CvXMLElement> answer(conn.executeQuery(q.element()));
        DSQueryResult rows(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                           RWEStringCollection::noStrip);
        if (rows.entries() != 1) throw CvException("More than 1 row returned for query: user");
        return "cv_client.get_user_id('" + rows.row(0).getString(0) + "')";
    }
    std::map<std::string, int> calls;
};

// Answers from a table of the test's database: tp_entity_name (name, value).
class EntityNameProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override {
        static RWCRegexp pattern("<ENTITYNAME=[^>]*>");
        return pattern;
    }
    RWEString getValue(DSConnection& conn, RWEString arguments,
                       CvRemoteServerConnection*) override {
        ++calls;
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.startOSQL("select value from tp_entity_name where name = :1", CvXMLQuery::_EMPTY);
        q.addBindVariable(CvXMLQuery::_STRING, arguments, CvXMLQuery::_EMPTY);
        q.endNode();
        SmartPtr<CvXMLElement> answer(conn.executeQuery(q.element()));
        DSQueryResult rows(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                           RWEStringCollection::noStrip);
        if (rows.entries() != 1) throw CvException("No entity named " + arguments);
        return rows.row(0).getString(0);
    }
    int calls = 0;
};

// Answers a fixed text per server and records its arguments.
class FixedProvider : public CvEATagValueProvider {
  public:
    FixedProvider(const char* pattern, std::map<std::string, std::string> values)
        : _pattern(pattern), _values(std::move(values)) {}
    RWCRegexp& regexp() override { return _pattern; }
    RWEString getValue(DSConnection&, RWEString arguments,
                       CvRemoteServerConnection* server) override {
        arguments_.push_back(str(arguments));
        return _values.at(str(*server)).c_str();
    }
    std::vector<std::string> arguments_;

  private:
    RWCRegexp _pattern;
    std::map<std::string, std::string> _values;
};

class ExportTags : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM ea_server_group_member", "DELETE FROM ea_server_group",
                 "DELETE FROM ea_remote_server", "DELETE FROM exp_dest_tmp",
                 "DELETE FROM exp_def_tmp",
                 "INSERT INTO ea_remote_server (id, hostname, portnumber, username) VALUES"
                 " (5, 'h1', '9001', 'bob'), (7, 'h2', '9002', 'ann')",
                 "CREATE TABLE IF NOT EXISTS tp_entity_name (name varchar(64), value text)",
                 "DELETE FROM tp_entity_name",
                 "INSERT INTO tp_entity_name VALUES ('cell x', 'E(17)')"})
            execute(sql);
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, log, 1);
        five = std::make_unique<CvRemoteServerConnection>("5", "h1", "9001", "60", "bob", "");
        seven = std::make_unique<CvRemoteServerConnection>("7", "h2", "9002", "60", "ann", "");
        servers.append(five.get());
        servers.append(seven.get());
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

    // Export destination rows (id, parent id, table, data, flag) read back as the export
    // results hold them.
    std::unique_ptr<DSQueryResult> destRows(
        const std::vector<std::vector<std::string>>& rows) {
        std::string sql;
        for (const auto& row : rows) {
            sql += sql.empty() ? "select " : " union all select ";
            for (size_t i = 0; i < row.size(); ++i)
                sql += (i ? ", '" : "'") + row[i] + "'";
            sql += " from dual";
        }
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.addSql(sql.c_str(), CvXMLQuery::_EMPTY);
        SmartPtr<CvXMLElement> answer(ds->executeQuery(q.element()));
        return std::make_unique<DSQueryResult>(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                               RWEStringCollection::noStrip);
    }
    // A task log per server, under the task id it is given.
    void taskLogs(std::initializer_list<CvRemoteServerConnection*> which) {
        for (CvRemoteServerConnection* s : which) {
            const RWEString task = RWEString(*s) + "0";
            s->taskId(task);
            logs.add(new CvTaskLog(scratch.str().c_str(), "exp", "1", task));
        }
    }
    // Runs a bulk insert on the test's database as a receiving server does, and the select
    // after it in the same transaction: the import tables are the session's and keep their
    // rows until the commit. The select's first column, row by row.
    std::vector<std::string> receive(CvXMLElement* bulk, const std::string& select) {
        std::vector<std::string> out;
        EXPECT_NE(bulk, nullptr);
        if (!bulk) return out;
        std::unique_ptr<CvXMLElement> owned(bulk);
        LocalXMLQueryConnection local(def, "receiver");
        local.newConnection();
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.element().appendElement("TRANSACTION")->setAttribute("Action", "begin", 1);
        q.element().appendChild(owned.release());
        q.addSql(select.c_str(), CvXMLQuery::_EMPTY);
        q.element().appendElement("TRANSACTION")->setAttribute("Action", "commit", 1);
        SmartPtr<CvXMLElement> answer(local.executeQuery(q.element()));
        EXPECT_NE(answer.get(), nullptr);
        if (!answer.get()) return out;
        EXPECT_EQ(str(CvXMLio::writeToString(answer.get())).find("ERROR"), std::string::npos)
            << str(CvXMLio::writeToString(answer.get()));
        DSQueryResult rows(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
        for (int i = 0; i < rows.entries(); ++i) out.push_back(str(rows.row(i).getString(0)));
        return out;
    }

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    tvtest::ScratchDir scratch;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
    std::unique_ptr<CvRemoteServerConnection> five;
    std::unique_ptr<CvRemoteServerConnection> seven;
    RWOrdered servers;
    CvTaskLogManager logs;
    CvEAExportTagsManager tags;
    UserProvider users;
    EntityNameProvider entities;
};

RWEString replaced(CvEAExportTagsManager& tags, CvEAExportTags* set, const char* text) {
    RWEString t(text);
    tags.replaceTagValues(set, t);
    return t;
}

}  // namespace

TEST_F(ExportTags, EachTagFetchedOncePerServerAndEveryOccurrenceReplaced) {
    tags.addProvider("USERID", &users);
    tags.addProvider("ENTITYNAME", &entities);
    FixedProvider fields("<FIELDID=[0-9,]*>", {{"5", "F5"}, {"7", "F7"}});
    tags.addProvider("FIELDID", &fields);
    taskLogs({five.get()});  // 7 has no task id: no tag set
    auto rows = destRows({{"1", "0", "T", "a<USERID=12>b<USERID=12>c<USERID=12>", "1"},
                          {"2", "1", "T", "f<FIELDID=7,9>", "1"},
                          {"3", "1", "T", "<ENTITYNAME=cell x>", "0"},
                          {"4", "1", "T", "<userid=1>", "1"}});
    tags.findTagValues(servers, ds.get(), logs, rows.get());
    EXPECT_EQ(users.calls, (std::map<std::string, int>{{"5:12", 1}}));
    EXPECT_EQ(entities.calls, 0);  // the row flagged "0" is not searched
    EXPECT_EQ(fields.arguments_, std::vector<std::string>{"7,9"});

    CvEAExportTags* set = tags.findRemoteServerTags(five.get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(tags.findRemoteServerTags(seven.get()), nullptr);
    EXPECT_EQ(str(replaced(tags, set, "a<USERID=12>b<USERID=12>c<USERID=12>")),
              "acv_client.get_user_id('bob')bcv_client.get_user_id('bob')c"
              "cv_client.get_user_id('bob')");
    EXPECT_EQ(str(replaced(tags, set, "f<FIELDID=7,9>")), "fF5");
    EXPECT_EQ(str(replaced(tags, set, "<userid=1>")), "<userid=1>");
    // Nothing more fetched by the substitution.
    EXPECT_EQ(users.calls, (std::map<std::string, int>{{"5:12", 1}}));

    // The lower-case name still flags its row; the name with non-numeric arguments not.
    for (const auto& [text, flagged] : std::vector<std::pair<const char*, bool>>{
             {"<userid=1>", true}, {"<ENTITYNAME=cell x>", false}, {"<FIELDID=7,9>", true},
             {"<=1>", false}, {"no tag", false}})
        EXPECT_EQ(CvEAExportTagsManager::generalTagRE().index(text) != RW_NPOS, flagged)
            << text;

    // The "Finding tag values" line in the server's task log.
    CvTaskLog* tl = logs.findTaskLog("50");
    ASSERT_NE(tl, nullptr);
    tl->logStream.flush();
    std::ifstream in(str(tl->fileName));
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("Finding tag values"), std::string::npos) << all.str();
}

TEST_F(ExportTags, RegistryAndTagFormErrors) {
    tags.addProvider("USERID", &users);
    EXPECT_EQ(tvtest::messageOf([&] { tags.addProvider("USERID", &users); }),
              "Trying to register duplicate tag value providers: USERID");
    EXPECT_EQ(tvtest::messageOf([&] { tags.addProvider("userid", &users); }),
              "Trying to register duplicate tag value providers: userid");
    EXPECT_EQ(tags.findProvider("userId"), &users);
    FixedProvider lower("<lower=[0-9]*>", {});
    tags.addProvider("lower", &lower);  // kept as given, so never found
    EXPECT_EQ(tags.findProvider("lower"), nullptr);

    taskLogs({five.get()});
    tags.findTagValues(servers, ds.get(), logs, nullptr);
    CvEAExportTags* set = tags.findRemoteServerTags(five.get());
    ASSERT_NE(set, nullptr);
    for (const auto& [tag, message] : std::vector<std::pair<const char*, const char*>>{
             {"<NOSUCH=1>", "Unsupported tag found: NOSUCH"},
             {"<USERID>", "Invalid tag found (no '='): <USERID>"},
             {"<=1>", "Invalid tag found (null tag name): <=1>"}})
        EXPECT_EQ(tvtest::messageOf([&, tag = tag] { set->getValue(tag); }), message);
    EXPECT_EQ(tvtest::messageOf([&] { set->findValue("<USERID=3>"); }),
              "No value found for tag <USERID=3>");
}

TEST_F(ExportTags, AValueHoldingATagIsRefusedAtLookUpAndNotCached) {
    // Its own tag (looped for ever when searched again from the start) and another
    // provider's tag (replaced a second time with a value never looked up).
    for (const char* value : {"<FIELDID=1>", "x<USERID=2>y"}) {
        CvEAExportTagsManager manager;
        UserProvider user;
        FixedProvider field("<FIELDID=[0-9,]*>", {{"5", value}});
        manager.addProvider("FIELDID", &field);
        manager.addProvider("USERID", &user);
        CvTaskLogManager taskLogs;
        five->taskId("50");
        taskLogs.add(new CvTaskLog(scratch.str().c_str(), "exp", "1", "50"));
        RWOrdered one;
        one.append(five.get());
        auto rows = destRows({{"1", "0", "T", "<FIELDID=1>", "1"}});
        EXPECT_EQ(tvtest::messageOf([&] { manager.findTagValues(one, ds.get(), taskLogs, rows.get()); }),
                  std::string("Tag value holds a tag: <FIELDID=1> => ") + value);
        CvEAExportTags* set = manager.findRemoteServerTags(five.get());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(tvtest::messageOf([&] { set->findValue("<FIELDID=1>"); }),
                  "No value found for tag <FIELDID=1>");
        EXPECT_TRUE(user.calls.empty());
    }
}

TEST_F(ExportTags, AServerWithoutATaskLogFailsTheLookUp) {
    tags.addProvider("USERID", &users);
    five->taskId("99");
    EXPECT_EQ(tvtest::messageOf([&] { tags.findTagValues(servers, ds.get(), logs, nullptr); }),
              "No task log for task 99");
}

TEST_F(ExportTags, BulkInsertsReceivedPerServerWithTheRowsUnchanged) {
    tags.addProvider("USERID", &users);
    tags.addProvider("ENTITYNAME", &entities);
    taskLogs({five.get(), seven.get()});
    auto rows = destRows({{"5", "4", "T", "x", "0"},
                          {"6", "5", "T", "u=<USERID=1>", "1"},
                          {"7", "5", "T", "<ENTITYNAME=cell x>", "0"},
                          {"8", "5", "T", "a|b", "0"}});
    tags.findTagValues(servers, ds.get(), logs, rows.get());

    CvEARemoteBulkInsertor plain(rows.get());
    EXPECT_EQ(str(plain.getExportDataAsString(rows->row(0), rows->row(0).getString(3))),
              "5|4|T|x");
    EXPECT_EQ(str(plain.getExportDataAsString(rows->row(3), "a|b")), "8|5|T|a\x7f" "b");

    std::map<std::string, std::vector<std::string>> got;
    for (CvRemoteServerConnection* s : {five.get(), seven.get()}) {
        CvEARemoteBulkInsertor insertor(rows.get());
        insertor.replaceTags(tags, tags.findRemoteServerTags(s));
        CvXMLElement* bulk = insertor.giveQuery();
        ASSERT_NE(bulk, nullptr);
        std::string text = str(CvXMLio::writeToString(bulk));
        std::erase(text, '\n');
        EXPECT_EQ(text.rfind("<BULKINSERT>  <SCHEMA>    <CLASS Name=\"EXP_DEST_TMP\">"
                             "      <DATAMEMBER Name=\"ID\" Type=\"STRING\"/>"
                             "      <DATAMEMBER Name=\"P_ID\" Type=\"STRING\"/>"
                             "      <DATAMEMBER Name=\"TABLE_NAME\" Type=\"STRING\"/>"
                             "      <DATAMEMBER Name=\"DATA\" Type=\"STRING\"/>"
                             "    </CLASS>  </SCHEMA>  <DATA>",
                             0),
                  0u)
            << text;
        // No tag flag is sent.
        EXPECT_EQ(text.find("6|5|T|u=cv_client.get_user_id('" + str(s->userName()) + "')]]>"),
                  text.find("6|5|T|u=")) << text;
        got[str(*s)] = receive(bulk, "select id || ',' || p_id || ',' || table_name || ',' || data"
                                     " from exp_dest_tmp order by id");
    }
    EXPECT_EQ(got["5"], (std::vector<std::string>{"5,4,T,x",
                                                  "6,5,T,u=cv_client.get_user_id('bob')",
                                                  "7,5,T,<ENTITYNAME=cell x>", "8,5,T,a|b"}));
    EXPECT_EQ(got["7"][1], "6,5,T,u=cv_client.get_user_id('ann')");
    // The export rows themselves are unchanged.
    EXPECT_EQ(str(rows->row(1).getString(3)), "u=<USERID=1>");
}

TEST_F(ExportTags, DefinitionRowsReceived) {
    auto rows = destRows({{"T", "C", "3"}, {"T|2", "D", "4"}});
    CvEARemoteBulkInsertor insertor(rows.get());
    EXPECT_EQ(str(insertor.getExportDataAsString(rows->row(0))), "T|C|3");
    insertor.getBulkInsertorExpDef();
    CvXMLElement* bulk = insertor.giveQuery();
    ASSERT_NE(bulk, nullptr);
    const std::string text = str(CvXMLio::writeToString(bulk));
    EXPECT_NE(text.find("<CLASS Name=\"EXP_DEF_TMP\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<DATAMEMBER Name=\"ORDINAL\" Type=\"INT\"/>"), std::string::npos) << text;
    EXPECT_EQ(receive(bulk, "select table_name || ',' || column_name || ',' || ordinal"
                            " from exp_def_tmp order by ordinal"),
              (std::vector<std::string>{"T,C,3", "T|2,D,4"}));
    EXPECT_EQ(insertor.giveQuery(), nullptr);
}
