// The import side in process: the seven tag value providers answering from the test's
// database through a data-server stand-in, the import engine's request and its failures,
// and the import procedure's refusal of row text it does not read as data.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "docpublisher/executor.h"
#include "docpublisher/exporttags.h"
#include "docpublisher/importengine.h"
#include "docpublisher/publisher.h"
#include "docpublisher/tagproviders.h"
#include "docpublisher/tasklogmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kit/db.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "standintest.h"

namespace {

std::string str(const RWCString& s) { return std::string(s.data(), s.length()); }

class ImportSide : public StandInTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        start({"DELETE FROM ea_remote_scenario", "DELETE FROM cvd_udc_def", "DELETE FROM cvd_dict_name",
               "DELETE FROM cvd_field_def", "DELETE FROM cvn_entity",
               "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (20, 'Cell'), (21, 'O''Hare')",
               "INSERT INTO cvd_field_def (field_id, entity_id) VALUES (12, 20), (13, 20)",
               "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (12, 0, 'Calls')",
               "INSERT INTO cvd_udc_def (field_id, entity_id, udc_source) VALUES (13, 20, 'a + ''b''')",
               "INSERT INTO ea_remote_scenario (remote_server_id, ea_scenario_id, scenario_id) VALUES (3, 5, 901)"});
        three = std::make_unique<CvRemoteServerConnection>("3", "127.0.0.1", "1", "60", "ops", "77");
    }
    std::string value(CvEATagValueProvider& provider, const char* key,
                      CvRemoteServerConnection* on = nullptr) {
        return str(provider.getValue(*ds, key, on ? on : three.get()));
    }

    std::unique_ptr<CvRemoteServerConnection> three;
};

}  // namespace

TEST_F(ImportSide, TheUserTagIgnoresItsKeyAndDoublesTheQuotesOfTheName) {
    CvEAUserTagValueProvider users;
    EXPECT_EQ(value(users, ""), "cv_client.get_user_id('ops')");
    EXPECT_EQ(value(users, "42"), "cv_client.get_user_id('ops')");
    CvRemoteServerConnection quoted("3", "h", "1", "60", "o'ps", "");
    EXPECT_EQ(value(users, "", &quoted), "cv_client.get_user_id('o''ps')");
}

TEST_F(ImportSide, TheScenarioTagMapsThenFallsBackToTheDefaultThenNull) {
    CvEAScenarioTagValueProvider scenarios;
    EXPECT_EQ(value(scenarios, "5"), "901");
    EXPECT_EQ(value(scenarios, "6"), "77");
    EXPECT_EQ(value(scenarios, ""), "77");
    CvRemoteServerConnection noDefault("3", "h", "1", "60", "ops", "");
    EXPECT_EQ(value(scenarios, "6", &noDefault), "NULL");
    // A bare value other than a number never reaches the row.
    CvRemoteServerConnection odd("3", "h", "1", "60", "ops", "7); drop table x; --");
    EXPECT_EQ(tvtest::messageOf([&] { value(scenarios, "6", &odd); }),
              "Invalid scenario id for SCENARIOID tag: 7); drop table x; --");
    execute("INSERT INTO ea_remote_scenario (remote_server_id, ea_scenario_id, scenario_id) VALUES (3, 5, 902)");
    EXPECT_EQ(tvtest::messageOf([&] { value(scenarios, "5"); }),
              "More than 1 row returned for query: select SCENARIO_ID from ea_remote_scenario where "
              "REMOTE_SERVER_ID = 3 and ea_scenario_id = 5");
}

TEST_F(ImportSide, TheEntityFieldAndNameTagsAnswerTheServersNames) {
    CvEAEntityTagValueProvider entities;
    EXPECT_EQ(value(entities, "20"), "ea_imp.lookup_entity('Cell')");
    EXPECT_EQ(value(entities, "21"), "ea_imp.lookup_entity('O''Hare')");
    EXPECT_EQ(value(entities, ""), "ea_imp.lookup_entity('NULL')");
    EXPECT_EQ(value(entities, "99"), "ea_imp.lookup_entity('NULL')");

    CvEAFieldTagValueProvider fields;
    const struct {
        const char* key;
        const char* want;
    } cases[] = {{"12,7", "ea_imp.lookup_field('Calls','Cell','NULL')"},
                 {"12,21", "ea_imp.lookup_field('Calls','Cell','O''Hare')"},
                 {"12,", "ea_imp.lookup_field('Calls','Cell','NULL')"},
                 {"99,20", "ea_imp.lookup_field('NULL','NULL','Cell')"},
                 {"", "NULL"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        tvtest::CaptureStdout out;
        EXPECT_EQ(value(fields, c.key), c.want);
    }
    for (const char* bad : {"12", "12,7,3", ",7"})
        EXPECT_EQ(tvtest::messageOf([&] { value(fields, bad); }),
                  std::string("Invalid key value for FIELDID tag: ") + bad);

    CvEAEntityNameTagValueProvider names;
    EXPECT_EQ(value(names, "O'Hare"), "O'Hare");
    EXPECT_EQ(value(names, "Cell"), "Cell");
    EXPECT_EQ(value(names, "Nowhere"), "Nowhere");
    EXPECT_EQ(value(names, ""), "");
}

TEST_F(ImportSide, TheMorphAndCounterTagsHaveNoFallbackAndTheCounterIsALiteral) {
    CvEAMorphNameTagValueProvider morphs;
    EXPECT_EQ(value(morphs, "Cell's"), "Cell's");
    EXPECT_EQ(value(morphs, ""), "");
    CvEAUdcTagValueProvider counters;
    EXPECT_EQ(value(counters, "13"), "'a + ''b'''");
    EXPECT_EQ(value(counters, "12"), "");
    EXPECT_EQ(value(counters, ""), "");
}

TEST_F(ImportSide, SelectValuesCopiesTheOneRowAndRefusesTwo) {
    CvEAMorphNameTagValueProvider any;
    RWEStringCollection values;
    EXPECT_EQ(any.selectValues("select 'a', 'b' from dual", *ds, values), 2);
    EXPECT_EQ(str(values.getString(1)), "b");
    EXPECT_EQ(any.selectValues("select 'x' from dual where 1 = 0", *ds, values), 2);
    EXPECT_EQ(tvtest::messageOf([&] { any.selectValues("select 1 from cvn_entity", *ds, values); }),
              "More than 1 row returned for query: select 1 from cvn_entity");
}

namespace {

// Raises a non-CvException from the look-up.
class FailingProvider : public CvEATagValueProvider {
  public:
    RWCRegexp& regexp() override {
        static RWCRegexp pattern("<USERID=[0-9]*>");
        return pattern;
    }
    RWEString getValue(DSConnection&, RWEString, CvRemoteServerConnection*) override {
        throw std::runtime_error("provider broke");
    }
};

// The export rows of an engine: one definition row and the destination rows given.
std::unique_ptr<CvEAExportResults> results(DSConnection& ds, const std::vector<std::string>& data) {
    auto rows = [&](const std::string& sql) {
        SmartPtr<CvXMLElement> answer(ds.runQuery(DSConnection::dataServerQuery(sql.c_str(), 0, "|")));
        return new DSQueryResult(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    };
    std::string dest;
    for (size_t i = 0; i < data.size(); ++i) {
        std::string quoted;
        for (char c : data[i]) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        dest += std::string(i ? " union all " : "") + "select 'F" + std::to_string(i) + "', '', 'pm_folder', '" +
                quoted + "' from dual";
    }
    auto out = std::make_unique<CvEAExportResults>(rows("select 'pm_folder', 'name', 1 from dual"), rows(dest));
    return out;
}

std::vector<std::string> childNames(const CvXMLElement& query) {
    std::vector<std::string> out;
    int at = 0;
    while (CvXMLElement* e = query.getElement(at)) {
        std::string name = str(e->getNodeName());
        const RWEString label = e->getAttribute("Name").length() ? e->getAttribute("Name") : e->getAttribute("Action");
        if (label.length()) {
            name += ' ';
            name += str(label);
        }
        out.push_back(name);
    }
    return out;
}

}  // namespace

TEST_F(ImportSide, TheImportRequestIsOneTransactionInTheFixedOrder) {
    CvDocPublisher publisher(nullptr);
    CvRemoteServerConnection remote("3", "127.0.0.1", "1", "60", "ops", "77", "north", "Ops Desk");
    RWOrdered folders;
    RWCollectableString a("Top/Pub"), b("Top/Other");
    folders.append(&a);
    folders.append(&b);
    std::unique_ptr<CvEAExportResults> rows = results(*ds, {"'x'"});
    CvEATaskLogManager logs;
    CvEAImportEngine engine(&remote, rows.get(), publisher.tagsManager, logs, publisher, folders);
    std::unique_ptr<CvXMLElement> query(engine.importQueryXML(new CvXMLElement(nullptr, "BULKINSERT"),
                                                              new CvXMLElement(nullptr, "BULKINSERT"), &remote));
    EXPECT_EQ(childNames(*query),
              (std::vector<std::string>{"SET_VALUE DB.DataSeparator", "SET_VALUE DB.DateTimeFormat",
                                        "TRANSACTION begin", "PROCEDURE EA_FindOrCreateUser",
                                        "PROCEDURE ea_imp.mark_folder_for_delete_by_path",
                                        "PROCEDURE ea_imp.mark_folder_for_delete_by_path", "BULKINSERT",
                                        "BULKINSERT", "PROCEDURE EA_IMP.IMP", "PROCEDURE EA_IMP.DELETE_MARKED_ITEMS",
                                        "TRANSACTION commit"}));
    // The text without the line breaks and the indentation after them.
    std::string text;
    bool lineStart = false;
    for (const char c : str(CvXMLio::writeToString(query.get()))) {
        if (c == '\n' || (lineStart && c == ' ')) {
            lineStart = true;
            continue;
        }
        lineStart = false;
        text += c;
    }
    EXPECT_NE(text.find("<ARG Type=\"STRING\" Value=\"ops\"/><ARG Type=\"STRING\" Value=\"Ops Desk\"/>"
                        "<ARG Type=\"STRING\" Value=\"FALSE\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Value=\"Top/Other\""), std::string::npos) << text;
    EXPECT_NE(text.find("Value=\"RWTime\""), std::string::npos) << text;
    folders.clear();
    std::unique_ptr<CvXMLElement> bare(engine.importQueryXML(nullptr, nullptr, &remote));
    for (const std::string& name : childNames(*bare))
        EXPECT_EQ(name.find("mark_folder"), std::string::npos) << name;
}

TEST_F(ImportSide, AnEngineWithoutTaskLogOrWithAFailingProviderEndsFailed) {
    CvDocPublisher publisher(nullptr);
    publisher.fxPort = std::to_string(server->port()).c_str();
    publisher.server = "127.0.0.1";
    CvRemoteServerConnection remote("3", "127.0.0.1", "1", "60", "ops", "77");
    remote.taskId("31");
    RWOrdered folders;
    std::unique_ptr<CvEAExportResults> rows = results(*ds, {"'x',<USERID=3>"});
    rows->addTagFlag(publisher.tagsManager);

    CvEATaskLogManager none;
    {
        tvtest::CaptureStderr err;
        CvEAImportEngine engine(&remote, rows.get(), publisher.tagsManager, none, publisher, folders);
        engine.startup();
        ASSERT_TRUE(tvtest::eventually([&] { return engine.finished() == 1; }, 20000));
        EXPECT_EQ(engine.failed(), 1);
        EXPECT_NE(err.text().find("No task log for task 31"), std::string::npos) << err.text();
    }

    // A provider that raises something other than a CvException.
    tvtest::ScratchDir dir;
    CvEATaskLogManager logs;
    logs.add(new CvTaskLog(dir.str().c_str(), "EAP", "1", "31"));
    FailingProvider failing;
    CvEAExportTagsManager tags;
    tags.addProvider("USERID", &failing);
    RWOrdered servers;
    servers.append(&remote);
    tags.findTagValues(servers, ds.get(), logs, nullptr);
    CvEAImportEngine engine(&remote, rows.get(), tags, logs, publisher, folders);
    engine.startup();
    ASSERT_TRUE(tvtest::eventually([&] { return engine.finished() == 1; }, 20000));
    EXPECT_EQ(engine.failed(), 1);
    engine.shutdown();
    EXPECT_NE(tvtest::readText(dir.file("EAP_1_31")).find("provider broke"), std::string::npos);
    servers.clear();
}

TEST_F(ImportSide, TheImportReadsRowsAsDataAndRefusesAnythingElse) {
    for (const char* sql : {"DELETE FROM PM_Report", "DELETE FROM PM_Folder", "DELETE FROM ea_imp_mark",
                            "INSERT INTO PM_Folder (Id, Name) VALUES (1, 'Keep')"})
        execute(sql);
    // One session: the import tables are the session's.
    const std::string script =
        "SELECT cvcompat.session_init();\n"
        "BEGIN;\n"
        "INSERT INTO exp_def_tmp VALUES ('pm_folder', 'name', 1), ('pm_folder', 'parentid', 2),"
        " ('pm_folder', 'owner_id', 3);\n"
        "INSERT INTO exp_dest_tmp VALUES ('F1', NULL, 'pm_folder', '1); delete from pm_folder; --');\n"
        "SELECT EA_IMP.IMP('ops');\n"
        "COMMIT;\n";
    const tvtest::ProgramRun run = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-d", tvtest::TestDatabase::instance().name().data(), "-c",
         script});
    EXPECT_NE(run.err.find("Invalid export data in row F1: 1); delete from pm_folder; --"), std::string::npos)
        << run.err;
    EXPECT_EQ(column("SELECT count(*)::text FROM PM_Folder"), std::vector<std::string>{"1"});

    const struct {
        const char* data;
        bool ok;
    } cases[] = {{"'a''b',NULL,12", true},
                 {"'x', 'Top/Sub' , -3", true},
                 {"'x',NULL,cv_client.get_user_id('o''ps')", true},
                 {"'x',NULL,ea_imp.lookup_field('a','b','NULL')", true},
                 {"'x',NULL,pg_sleep(1)", false},
                 {"'x',NULL,cv_client.get_user_id(1)", false},
                 {"'x',NULL,ea_imp.lookup_entity('a','b')", false},
                 {"'x',NULL,'unterminated", false},
                 {"'x' || 'y',NULL,1", false},
                 {"'x',NULL,<USERID=3>", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::string quoted;
        for (const char* p = c.data; *p; ++p) quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
        RWDBResult parsed = admin.executeSql(("SELECT ea_imp.parse_data('r', '" + quoted + "')").c_str());
        EXPECT_EQ(parsed.isValid() && parsed.status().isValid(), c.ok) << parsed.status().message();
    }
}

// The import against the row-by-row reference (tests/import_reference.sql) over the same rows:
// folders three levels deep, a row without a parent going to a path, rows at places that exist
// (updated, their marks gone) and rows at one place (the last one's values), a literal holding
// a comma and a three-argument lookup (read by the item parser), quotes, negative numbers and
// a row without a name.
TEST_F(ImportSide, TheImportWritesWhatWritingEachRowInTurnWrites) {
    const std::string reference = tvtest::readText(std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) +
                                                   "/tools/docpublisher/tests/import_reference.sql");
    ASSERT_FALSE(reference.empty());
    const std::string setup =
        "DELETE FROM PM_Report; DELETE FROM PM_Folder; DELETE FROM ea_imp_mark; DELETE FROM pm_user WHERE id = 5;\n"
        "INSERT INTO pm_user (id, name) VALUES (5, 'ops');\n"
        "INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (1, 'Top', NULL), (2, 'Sub', 1), (7, 'Else', NULL);\n"
        "INSERT INTO PM_Report (Id, Name, folderId, FileName) VALUES (10, 'old', 2, 'o'), (11, 'keep', 2, 'k'),"
        " (12, 'old', 7, 'elsewhere');\n"
        "SELECT ea_imp.mark_folder_for_delete_by_path('ops', 'Top/Sub');\n"
        "INSERT INTO exp_def_tmp VALUES ('pm_folder', 'name', 1), ('pm_folder', 'parentid', 2),"
        " ('pm_folder', 'owner_id', 3), ('pm_report', 'name', 1), ('pm_report', 'folderid', 2),"
        " ('pm_report', 'filename', 3), ('pm_report', 'scenarioid', 4), ('pm_report', 'reporttype', 5),"
        " ('pm_report', 'owner_id', 6);\n"
        "INSERT INTO exp_dest_tmp VALUES"
        " ('F1', NULL, 'pm_folder', '''Sub'', ''Top'' , cv_client.get_user_id(''ops'')'),"
        " ('F2', 'F1', 'PM_FOLDER', '''Deeper'',NULL,NULL'),"
        " ('F3', 'F2', 'pm_folder', '''Deepest'',NULL,CV_CLIENT.GET_USER_ID(''nobody'')'),"
        " ('R1', 'F1', 'pm_report', '''old'',NULL,''a,b.xml'',3,''hourly'',cv_client.get_user_id(''ops'')'),"
        " ('R2', 'F1', 'pm_report', '''new'',NULL,''n.xml'',NULL,''daily'',NULL'),"
        " ('R3', 'F1', 'pm_report', '''new'',NULL,''n2.xml'',5,''daily'',null'),"
        " ('R4', 'F3', 'pm_report', '''deep'',NULL,''d.xml'',ea_imp.lookup_field(''Calls'',''Cell'',''NULL''),''x'',NULL'),"
        " ('R5', 'F2', 'pm_report', '''q''''uote'',NULL,''q.xml'',-3,''x'',5'),"
        " ('R6', NULL, 'pm_report', '''top'',''Top/New'',''t.xml'',ea_imp.lookup_entity(''Cell''),''x'',NULL'),"
        " ('R7', 'F2', 'pm_report', 'NULL,NULL,''nameless.xml'',1,''x'',NULL');\n";
    const std::string state =
        "SELECT 'F', Id, Name, ParentId, owner_id FROM PM_Folder ORDER BY Id;\n"
        "SELECT 'R', Id, Name, folderId, FileName, ScenarioId, ReportType, owner_id FROM PM_Report ORDER BY Id;\n"
        "SELECT 'M', table_name, item_id FROM ea_imp_mark ORDER BY 2, 3;\n";
    auto after = [&](const std::string& import) {
        const std::string script = reference + "\nSELECT cvcompat.session_init();\nBEGIN;\n" + setup + import + state +
                                   "ROLLBACK;\n";
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                                tvtest::TestDatabase::instance().name().data(), "-c", script});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    const std::string expected = after("SELECT pg_temp.imp_reference('ops');\n");
    EXPECT_NE(expected.find("|new|2|n2.xml|5|daily|\n"), std::string::npos) << expected;  // R2, then R3 over it
    EXPECT_EQ(expected.find("|n.xml|"), std::string::npos) << expected;
    EXPECT_EQ(after("SELECT EA_IMP.IMP('ops');\n"), expected);
}
