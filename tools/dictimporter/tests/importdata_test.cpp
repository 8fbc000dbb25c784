// A remote server's dictionary merged into the local one through a real pair of data
// servers: the remote one over a seeded database, the local one over the test's database,
// whose enterprise tables are read back with psql.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictimporter/importdata.h"
#include "domtree/xmlelement.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "remoteseed.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using dictseed::kSeed;

// Runs SQL on the test's (the local server's) database: the unaligned output, or the error
// with a leading "ERROR:".
std::string localSql(const std::string& sql) {
    const tvtest::ProgramRun run =
        tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                            tvtest::TestDatabase::instance().name().data(), "-c", sql});
    return run.status == 0 ? run.out : "ERROR: " + run.err + run.out;
}

class DictionaryImport : public tvtest::PgTest {
  protected:
    // More settings of the local server.
    virtual std::string localSettings() const { return ""; }

    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        pair = std::make_unique<tvtest::DataServerPair>(DATASERVER_PROGRAM, "", 1, localSettings());
        ASSERT_TRUE(pair->ok()) << pair->error();
        ASSERT_EQ(pair->remoteSql(kSeed), "");
        server = std::make_unique<CvRemoteServerConnection>(
            "3", "127.0.0.1", std::to_string(pair->remote().port()).c_str(), "30", "cat", "2",
            "north", "Cat Display");
        try {
            remote = std::make_unique<CvRemoteServerDSConnection>(pair->local().address().c_str(),
                                                                  60000, sink, 1);
            local = std::make_unique<DSConnection>(pair->local().address().c_str(), 60000, sink, 1);
        } catch (const CvException& e) {
            FAIL() << e.asString() << "\n" << pair->logs();
        }
    }
    void TearDown() override {
        local.reset();
        remote.reset();
        pair.reset();
    }

    // One import of the remote as it stands now: the task log's text.
    std::string importOnce(bool withEquivalences, std::string* result = nullptr) {
        std::ostringstream taskLog;
        CvEADDImportData data(*server, taskLog);
        data.queryRemoteServer(*remote, withEquivalences);
        data.performImport(*local);
        if (result) *result = data.resultMessage.data();
        return taskLog.str();
    }

    std::string versionOf(const std::string& module) {
        std::string v = localSql("SELECT v.id FROM ea_dd_module_version v JOIN ea_dd_module m"
                                 " ON m.id = v.module_id WHERE m.name = '" + module + "'");
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    std::string moduleOf(const std::string& module) {
        std::string v = localSql("SELECT id FROM ea_dd_module WHERE name = '" + module + "'");
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::DataServerPair> pair;
    std::unique_ptr<CvRemoteServerConnection> server;
    tvtest::SinkCapture sink;
    std::unique_ptr<CvRemoteServerDSConnection> remote;
    std::unique_ptr<DSConnection> local;
};

}  // namespace

TEST_F(DictionaryImport, TheEntitySetIsTheRootItsAncestorsAndItsDescendants) {
    struct Case {
        const char* change;  // on the remote before reading
        const char* root;
        std::vector<std::string> set;
        const char* error;
    };
    const std::vector<std::string> all{"Cell", "MSC", "Sector", "System"};
    const Case cases[] = {
        {"", "Cell", all, ""},
        {"", "Sector", all, ""},  // the chain ends in "Root"
        {"", "MSC", all, ""},
        {"", "Nope", {}, "Unable to find module root entity in entity list: Nope"},
        // The top entity's parent renamed to a name the list does not hold.
        {"UPDATE cvn_entity SET entity_name = 'X' WHERE entity_id = 10", "Sector", {},
         "Unable to find parent entity in entity list: Sector"},
    };
    for (const Case& c : cases) {
        if (*c.change) {
            ASSERT_EQ(pair->remoteSql(c.change), "");
        }
        std::ostringstream taskLog;
        CvEADDImportData data(*server, taskLog);
        data.queryRemoteServer(*remote, false);
        DSQueryResult entities(data.remoteData.entities, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
        if (*c.error) {
            EXPECT_EQ(tvtest::messageOf([&] { data.determineEntitySet(entities, c.root); }), c.error);
            continue;
        }
        data.determineEntitySet(entities, c.root);
        EXPECT_EQ(std::vector<std::string>(data.entitySet.begin(), data.entitySet.end()), c.set) << c.root;
    }
}

TEST_F(DictionaryImport, AnUnchangedModuleIsSkippedAndAChangedOneImportedAgain) {
    const std::string first = importOnce(false);
    const std::string m = moduleOf("Traffic"), v = versionOf("Traffic");
    ASSERT_FALSE(v.empty());
    EXPECT_TRUE(contains(first, "Importing data for module: " + m + "  version: " + v)) << first;
    EXPECT_EQ(localSql("SELECT entity_name FROM ea_dd_entity ORDER BY 1"), "Cell\nMSC\nSector\nSystem\n");
    EXPECT_EQ(localSql("SELECT field_name || '=' || field_header FROM ea_dd_field ORDER BY 1"),
              "CALLS=a|b\nDROPS=Drops\n");
    EXPECT_EQ(localSql("SELECT tech_char || tech_name FROM ea_dd_technology ORDER BY 1"), "CCDMA\nEEVDO\n");
    EXPECT_EQ(localSql("SELECT name || modular FROM ea_dd_servertype"), "RemoteY\n");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_server_map WHERE remote_server_id = 3"), "1\n");

    // The digest is stored exactly as computed, above 32 bits and below 2^52.
    {
        std::ostringstream taskLog;
        CvEADDImportData data(*server, taskLog);
        data.queryRemoteServer(*remote, false);
        DSQueryResult entities(data.remoteData.entities, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
        DSQueryResult fields(data.remoteData.fieldDefs, nullptr, XMLQueryResult::_TABLE1, '|',
                             RWEStringCollection::noStrip);
        data.determineEntitySet(entities, "System");
        const double hash = data.computeHash(entities, fields);
        EXPECT_GT(hash, 4294967295.0);
        EXPECT_LT(hash, 4503599627370496.0);
        EXPECT_EQ(localSql("SELECT digest FROM ea_dd_module_instance"),
                  RWEString(hash, "%0.0f").data() + std::string("\n"));
    }

    // Marks that show what the second import touches.
    ASSERT_EQ(localSql("UPDATE ea_dd_field SET field_header = 'kept'; DELETE FROM ea_dd_server_map;"
                       " UPDATE ea_dd_entity SET reportnameheader = 'kept';"
                       " DELETE FROM ea_dd_filecontrol"),
              "");
    const std::string second = importOnce(false);
    EXPECT_TRUE(contains(second, "Skipping import: Data has not changed for module: " + m + "  version: " + v))
        << second;
    EXPECT_FALSE(contains(second, "Importing data")) << second;
    EXPECT_EQ(localSql("SELECT DISTINCT field_header FROM ea_dd_field"), "kept\n");  // no field load
    EXPECT_EQ(localSql("SELECT DISTINCT reportnameheader FROM ea_dd_entity"), "kept\n");  // nor entity load
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_server_map"), "1\n");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_filecontrol"), "1\n");

    // Changes an order-blind digest misses: two first headings swapped, two aggregators
    // changed together.
    const char* const changes[] = {
        "UPDATE cvd_dict_name SET report_header = CASE field_id WHEN 100 THEN 'Drops' ELSE 'a|b' END",
        "UPDATE cvd_field_def SET field_aggregator = 'A'",
    };
    for (const char* change : changes) {
        ASSERT_EQ(pair->remoteSql(change), "");
        const std::string again = importOnce(false);
        EXPECT_TRUE(contains(again, "Importing data for module: " + m + "  version: " + v)) << change << "\n" << again;
    }
    EXPECT_EQ(localSql("SELECT field_name || field_header || field_aggregator FROM ea_dd_field ORDER BY 1"),
              "CALLSDropsA\nDROPSa|bA\n");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_module_instance"), "3\n");
}

// A remote change that is undone again: the third import finds the first digest, which is not
// what the local rows hold, and imports it.
TEST_F(DictionaryImport, ARemoteChangeUndoneIsImportedAgain) {
    const std::string fields = "SELECT field_name || '=' || field_header FROM ea_dd_field ORDER BY 1";
    const char* const steps[][2] = {
        {"", "CALLS=a|b\nDROPS=Drops\n"},
        {"UPDATE cvd_dict_name SET report_header = 'Changed' WHERE field_id = 101", "CALLS=a|b\nDROPS=Changed\n"},
        {"UPDATE cvd_dict_name SET report_header = 'Drops' WHERE field_id = 101", "CALLS=a|b\nDROPS=Drops\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step[0]);
        if (*step[0]) {
            ASSERT_EQ(pair->remoteSql(step[0]), "");
        }
        const std::string log = importOnce(false);
        EXPECT_TRUE(contains(log, "Importing data for module: ")) << log;
        EXPECT_EQ(localSql(fields), step[1]);
    }
    // Unchanged since the last import: skipped.
    const std::string again = importOnce(false);
    EXPECT_TRUE(contains(again, "Skipping import: Data has not changed for module: ")) << again;
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_module_instance"), "2\n");
}

TEST_F(DictionaryImport, AFailureInsideTheTransactionLeavesNothingOfTheImport) {
    const std::string saved = localSql("SELECT pg_get_functiondef('ea_populate_entyfield'::regproc)");
    ASSERT_FALSE(contains(saved, "ERROR:")) << saved;
    ASSERT_EQ(localSql("CREATE OR REPLACE FUNCTION ea_populate_entyfield(p_module integer, p_version integer,"
                       " p_mode text) RETURNS integer LANGUAGE plpgsql AS $$ BEGIN"
                       " RAISE EXCEPTION 'fields refused'; END $$"),
              "");
    EXPECT_TRUE(contains(tvtest::messageOf([&] { importOnce(false); }), "fields refused"));
    for (const char* table : {"ea_dd_servertype", "ea_dd_technology", "ea_dd_module", "ea_dd_module_version",
                              "ea_dd_module_instance", "ea_dd_server_map", "ea_dd_entity", "ea_dd_entity_context",
                              "ea_dd_field", "ea_dd_entity_eqv", "ea_dd_filecontrol"})
        EXPECT_EQ(localSql(std::string("SELECT count(*) FROM ") + table), "0\n") << table;
    // The connection is usable afterwards and the next import goes through whole.
    ASSERT_EQ(localSql(saved), "");
    importOnce(false);
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_field"), "2\n");

    // A mandatory result that is NULL, for the second module, after the first one went
    // through on a connection that stays usable: nothing of either stays.
    ASSERT_EQ(localSql("TRUNCATE ea_dd_server_map, ea_dd_entity, ea_dd_entity_context, ea_dd_field,"
                       " ea_dd_entity_eqv, ea_dd_field_eqv, ea_dd_filecontrol, ea_dd_module_instance,"
                       " ea_dd_module_version, ea_dd_module, ea_dd_technology, ea_dd_servertype CASCADE;"
                       "ALTER FUNCTION ea_dd.ea_find_module(text, integer, text, text, text, integer)"
                       " RENAME TO ea_find_module_kept;"
                       "CREATE FUNCTION ea_dd.ea_find_module(p_name text, p_servertype integer,"
                       " p_prefix text, p_common text, p_icon text, p_create integer) RETURNS integer"
                       " LANGUAGE sql AS $$ SELECT CASE WHEN p_name = 'Cells' THEN NULL ELSE"
                       " ea_dd.ea_find_module_kept(p_name, p_servertype, p_prefix, p_common, p_icon,"
                       " p_create) END $$"),
              "");
    ASSERT_EQ(pair->remoteSql("INSERT INTO cv_server_module VALUES ('Cells', 'CL', 'cl.gif', 'v2', 'C', '2.5', 'Cell')"),
              "");
    std::ostringstream taskLog;
    {
        CvEADDImportData data(*server, taskLog);
        data.queryRemoteServer(*remote, false);
        EXPECT_EQ(tvtest::messageOf([&] { data.performImport(*local); }), "ea_dd.ea_find_module returned NULL");
    }
    EXPECT_TRUE(contains(taskLog.str(), "Importing data for module: ")) << taskLog.str();
    for (const char* table : {"ea_dd_servertype", "ea_dd_technology", "ea_dd_module", "ea_dd_module_version",
                              "ea_dd_module_instance", "ea_dd_server_map", "ea_dd_entity", "ea_dd_field",
                              "ea_dd_filecontrol"})
        EXPECT_EQ(localSql(std::string("SELECT count(*) FROM ") + table), "0\n") << table;
    EXPECT_EQ(localSql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                       " AND state LIKE 'idle in transaction%'"),
              "0\n");
}

TEST_F(DictionaryImport, AReplyWithoutAReturnValueAndAnImportBeforeTheQuery) {
    std::ostringstream taskLog;
    CvEADDImportData data(*server, taskLog);
    EXPECT_EQ(tvtest::messageOf([&] { data.performImport(*local); }),
              "Remote server query has not performed for north");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_servertype"), "0\n");

    CvXMLElement reply(nullptr, "QUERY");
    CvXMLElement* arg = reply.appendElement("DATASET")->appendElement("ARG");
    arg->setAttribute("Name", "p_name", 0);
    arg->setAttribute("Value", "x", 0);
    EXPECT_EQ(tvtest::messageOf([&] { data.findReturnValue(reply, "ea_dd.ea_find_module", true); }),
              "ea_dd.ea_find_module returned no data");
    EXPECT_EQ(std::string(data.findReturnValue(reply, "ea_dd.ea_find_module", false).data()), "");
}

TEST_F(DictionaryImport, EquivalencesAreRetriedOneByOneAndOnlyTheFirstWarningIsKept) {
    // Without equivalences on the remote: no common entity, field or equivalence call.
    std::string result;
    importOnce(true, &result);
    EXPECT_EQ(result, "Dictionary import completed. Please restart client. ");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_common_entity"), "0\n");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_module WHERE is_common = 'Y'"), "0\n");
    EXPECT_EQ(localSql("SELECT common_entity || local_entity FROM ea_dd_entity_eqv"), "SystemSystem\n");

    // An entity bx of the module, which the local dictionary refuses as an equivalence.
    ASSERT_EQ(pair->remoteSql("INSERT INTO cvn_entity (entity_id, entity_name, isgroup) VALUES (15, 'bx', 'n');"
                              "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id, parsekey)"
                              " VALUES (1, 15, 13, 'B');"
                              "INSERT INTO cv_entity_equivalences VALUES ('System', NULL, 'System'),"
                              " ('B', 'System', 'bx'), ('C', 'System', 'Cell');"
                              "INSERT INTO cv_field_equivalences (common_entity_name, common_field_name,"
                              " common_field_aggregator, local_entity_name, local_field_name)"
                              " VALUES ('C', 'CF', 'S', 'Cell', 'NOPE')"),
              "");
    ASSERT_EQ(localSql("CREATE FUNCTION refuse_bx() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                       " IF NEW.local_entity = 'bx' THEN RAISE EXCEPTION 'bx refused'; END IF;"
                       " RETURN NEW; END $$;"
                       "CREATE TRIGGER refuse_bx BEFORE INSERT ON ea_dd_entity_eqv"
                       " FOR EACH ROW EXECUTE FUNCTION refuse_bx()"),
              "");
    const std::string taskLog = importOnce(true, &result);
    EXPECT_EQ(result, "Dictionary import completed. Please restart client. Warning: One or more entity "
                      "equivalences could not be added. See log file");
    const std::string v = versionOf("Traffic");
    const std::string line = "Unable to set entity equivalence. Version: " + v + "  Common: B  Remote: bx\n";
    ASSERT_TRUE(contains(taskLog, line)) << taskLog;
    EXPECT_TRUE(contains(taskLog.substr(taskLog.find(line)), "bx refused")) << taskLog;
    // The refused batch is logged with its reason before its calls are tried alone.
    const std::string batch = "Unable to add a batch of 3 entity equivalences, each is tried alone:\n";
    ASSERT_TRUE(contains(taskLog, batch)) << taskLog;
    EXPECT_LT(taskLog.find(batch), taskLog.find(line)) << taskLog;
    EXPECT_TRUE(contains(taskLog.substr(taskLog.find(batch)), "bx refused")) << taskLog;
    EXPECT_TRUE(contains(taskLog, "Unable to set field equivalence. Version: " + v + "  Common: C,CF  Remote: Cell,NOPE"))
        << taskLog;
    EXPECT_EQ(localSql("SELECT common_entity || local_entity FROM ea_dd_entity_eqv ORDER BY 1"),
              "CCell\nSystemSystem\n");
    EXPECT_EQ(localSql("SELECT name FROM ea_dd_common_entity ORDER BY 1"), "B\nC\nSystem\n");
    // The common field went to the common module's version.
    EXPECT_EQ(localSql("SELECT f.mode || f.field_name || f.field_aggregator FROM ea_dd_field f"
                       " JOIN ea_dd_module_version v ON v.id = f.version_id WHERE v.name = 'Common'"),
              "MCFS\n");
}

TEST_F(DictionaryImport, EveryFileTypeGoesToEveryModuleVersion) {
    ASSERT_EQ(pair->remoteSql("DROP VIEW cv_available_data_vw CASCADE;"
                              "ALTER TABLE cv_file_control ALTER COLUMN frequency_id TYPE text;"
                              "INSERT INTO cv_file_control (file_type_id, frequency_id, file_type, entity_id,"
                              " entity_name, frequency, file_description, vendor, offset_minutes) VALUES"
                              " ('FT2', '007', 'CELL', 13, 'Cell', 'hour', 'cell file', 'V', 5),"
                              " ('FT3', 'abc', 'SEC', 14, 'Sector', 'day', 'sector file', 'W', 0);"
                              "INSERT INTO cv_server_module VALUES ('Cells', 'CL', 'cl.gif', 'v2', 'C', '2.5', 'Cell')"),
              "");
    importOnce(false);
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_filecontrol"), "6\n");
    EXPECT_EQ(localSql("SELECT DISTINCT file_type || ':' || frequency_id FROM ea_dd_filecontrol ORDER BY 1"),
              "CELL:7\nMSC:15\nSEC:0\n");
    EXPECT_EQ(localSql("SELECT count(DISTINCT version_id) FROM ea_dd_filecontrol"), "2\n");
    EXPECT_EQ(localSql("SELECT number FROM ea_dd_module_version WHERE name = 'v2'"), "2.5\n");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_server_map"), "2\n");
}

TEST_F(DictionaryImport, AFailureOfTheEquivalenceStepFailsTheImportAndKeepsTheCommittedData) {
    // The module's look-up answers once (inside the transaction), then NULL.
    ASSERT_EQ(localSql("CREATE SEQUENCE find_module_calls;"
                       "ALTER FUNCTION ea_dd.ea_find_module(text, integer, text, text, text, integer)"
                       " RENAME TO ea_find_module_kept;"
                       "CREATE FUNCTION ea_dd.ea_find_module(p_name text, p_servertype integer,"
                       " p_prefix text, p_common text, p_icon text, p_create integer) RETURNS integer"
                       " LANGUAGE sql AS $$ SELECT CASE WHEN nextval('find_module_calls') > 1 THEN NULL ELSE"
                       " ea_dd.ea_find_module_kept(p_name, p_servertype, p_prefix, p_common, p_icon,"
                       " p_create) END $$"),
              "");
    ASSERT_EQ(pair->remoteSql("INSERT INTO cv_entity_equivalences VALUES ('System', NULL, 'System')"), "");
    std::ostringstream taskLog;
    CvEADDImportData data(*server, taskLog);
    data.queryRemoteServer(*remote, true);
    EXPECT_EQ(tvtest::messageOf([&] { data.performImport(*local); }), "ea_dd.ea_find_module returned NULL");
    EXPECT_TRUE(contains(taskLog.str(), "Dictionary data committed, equivalences not imported: "
                                        "ea_dd.ea_find_module returned NULL"))
        << taskLog.str();
    EXPECT_EQ(std::string(data.resultMessage.data()), "");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_field"), "2\n");
}

TEST_F(DictionaryImport, AModuleWithoutFieldsImportsItsEntitiesAndTracesTheMissingFields) {
    // The only field left belongs to a tree outside the module's.
    ASSERT_EQ(pair->remoteSql("INSERT INTO cvn_context (context_id, context_use) VALUES (3, 'R');"
                              "INSERT INTO cvn_entity (entity_id, entity_name, isgroup) VALUES (16, 'Lonely', 'n');"
                              "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id)"
                              " VALUES (3, 16, NULL);"
                              "UPDATE cvd_field_def SET entity_id = 16 WHERE field_id = 100;"
                              "UPDATE cvd_dict_name SET entity_id = 16 WHERE field_id = 100;"
                              "DELETE FROM cvd_dict_name WHERE field_id = 101;"
                              "DELETE FROM cvd_field_def WHERE field_id = 101"),
              "");
    tvtest::CaptureStderr err;
    const std::string taskLog = importOnce(false);
    const std::string trace = err.take();
    const std::string m = moduleOf("Traffic"), v = versionOf("Traffic");
    EXPECT_TRUE(contains(trace, "No fields found for module/ver: " + m + ":" + v)) << trace;
    EXPECT_FALSE(contains(taskLog, "No fields found")) << taskLog;
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_field"), "0\n");
    EXPECT_EQ(localSql("SELECT entity_name FROM ea_dd_entity ORDER BY 1"), "Cell\nMSC\nSector\nSystem\n");
    EXPECT_EQ(localSql("SELECT context_name || ':' || entity_name || ':' || coalesce(parent_name, '-')"
                       " FROM ea_dd_entity_context ORDER BY 1"),
              "Generic:Cell:MSC\nGeneric:MSC:System\nGeneric:Sector:Cell\nGeneric:System:Root\n"
              "Traffic Cat:Cell:System\nTraffic Cat:System:-\n");
}

namespace {

// The local server reads at most 40,000 nodes a request (a bulk insert takes three a row).
class LargeDictionaryImport : public DictionaryImport {
  protected:
    std::string localSettings() const override { return "(STRING MaxRequestNodes 40000)"; }
};

}  // namespace

// A module of more fields than one request may carry goes in several bulk inserts on the
// import's transaction: every field arrives, and the import is one as before.
TEST_F(LargeDictionaryImport, ATableLargerThanOneRequestGoesInSeveral) {
    constexpr int kFields = 25000;
    const std::string series = " FROM generate_series(1, " + std::to_string(kFields) + ") g";
    ASSERT_EQ(pair->remoteSql("INSERT INTO cvd_field_def (field_id, entity_id, field_type, datatype, field_desc,"
                              " field_access, field_aggregator, field_emits_aggregator, field_group_id, datasource_id)"
                              " SELECT 1000 + g, 13, 'N', 1, 'f' || g, 'R', 'S', 'N', NULL, 1" + series + ";"
                              "INSERT INTO cvd_dict_name (field_id, namespace_id, name, report_header, report_header2,"
                              " entity_id) SELECT 1000 + g, 0, 'F' || g, 'H' || g, NULL, 13" + series),
              "");
    std::string result;
    const std::string taskLog = importOnce(false, &result);
    EXPECT_TRUE(contains(result, "Dictionary import completed.")) << result << "\n" << taskLog << pair->logs();
    EXPECT_EQ(localSql("SELECT count(*), count(DISTINCT field_name) FROM ea_dd_field WHERE field_name ~ '^F[0-9]+$'"
                       " AND field_header = 'H' || substr(field_name, 2)"),
              std::to_string(kFields) + "|" + std::to_string(kFields) + "\n");
    EXPECT_EQ(localSql("SELECT field_name || '=' || field_header FROM ea_dd_field WHERE field_name !~ '^F[0-9]+$'"
                       " ORDER BY 1"),
              "CALLS=a|b\nDROPS=Drops\n");
}

namespace {

// A remote of `count` more fields on Cell ("F1" ... ) and one field equivalence for each
// ("C", "CF1" ... to "Cell", "F1" ...), under the entity equivalences System and C.
std::string manyFieldEquivalences(int count) {
    const std::string series = " FROM generate_series(1, " + std::to_string(count) + ") g";
    return "INSERT INTO cvd_field_def (field_id, entity_id, field_type, datatype, field_desc, field_access,"
           " field_aggregator, field_emits_aggregator, field_group_id, datasource_id)"
           " SELECT 1000 + g, 13, 'N', 1, 'f' || g, 'R', 'S', 'N', NULL, 1" + series + ";"
           "INSERT INTO cvd_dict_name (field_id, namespace_id, name, report_header, report_header2, entity_id)"
           " SELECT 1000 + g, 0, 'F' || g, 'H' || g, NULL, 13" + series + ";"
           "INSERT INTO cv_entity_equivalences VALUES ('System', NULL, 'System'), ('C', 'System', 'Cell');"
           "INSERT INTO cv_field_equivalences (common_entity_name, common_field_name, common_field_aggregator,"
           " local_entity_name, local_field_name) SELECT 'C', 'CF' || g, 'S', 'Cell', 'F' || g" + series;
}

// The field equivalences as "common entity,field>local entity,field" lines: the remote's
// rows and what the local dictionary holds for the module's version.
const char* const kRemoteFieldEquivalences =
    "SELECT count(*) || ' ' || md5(string_agg(common_entity_name || ',' || common_field_name || '>' ||"
    " local_entity_name || ',' || local_field_name, ';' ORDER BY common_field_name)) FROM cv_field_equivalences";
std::string localFieldEquivalences(const std::string& version) {
    return "SELECT count(*) || ' ' || md5(string_agg(common_entity || ',' || common_field || '>' ||"
           " local_entity || ',' || local_field, ';' ORDER BY common_field)) FROM ea_dd_field_eqv"
           " WHERE version_id = " + version;
}

// psql's answer without its last line end.
std::string chomp(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// More field equivalences than one request may carry (a call is 17 nodes, so one request of
// 60,000 is over the 700,000 nodes a data server reads): they go in batches, every one is
// added and the import ends without a warning. (About two minutes: each call costs about
// two milliseconds in the test build's data server.)
TEST_F(DictionaryImport, FieldEquivalencesPastOneRequestAreAllAddedWithoutAWarning) {
    constexpr int kEquivalences = 60000;
    ASSERT_EQ(pair->remoteSql(manyFieldEquivalences(kEquivalences)), "");
    std::string result;
    const std::string taskLog = importOnce(true, &result);
    EXPECT_EQ(result, "Dictionary import completed. Please restart client. ") << taskLog << pair->logs();
    EXPECT_FALSE(contains(taskLog, "Unable to")) << taskLog;
    const tvtest::ProgramRun reference =
        tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                            pair->remoteDatabase(), "-c", kRemoteFieldEquivalences});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_TRUE(contains(reference.out, std::to_string(kEquivalences) + " ")) << reference.out;
    EXPECT_EQ(chomp(localSql(localFieldEquivalences(versionOf("Traffic")))), chomp(reference.out));
}

namespace {

// The local server reads at most 100,000 nodes a request: one request of the common entities
// (8 nodes a call) holds at most 12,500 of them.
class BoundedImport : public DictionaryImport {
  protected:
    std::string localSettings() const override { return "(STRING MaxRequestNodes 100000)"; }
};

}  // namespace

// More common entities than one request may carry: all of them are imported, in the remote's
// order, on the import's transaction. (At the default bound one request holds 87,500; a
// smaller bound shows the same at a sixth of the calls, each about a millisecond in the
// test build's data server.)
TEST_F(BoundedImport, CommonEntitiesPastOneRequestAreAllImported) {
    constexpr int kEntities = 15000;
    ASSERT_EQ(pair->remoteSql("INSERT INTO cv_entity_equivalences VALUES ('System', NULL, 'System');"
                              "INSERT INTO cv_entity_equivalences SELECT 'E' || g, 'System', 'Elsewhere'"
                              " FROM generate_series(1, " + std::to_string(kEntities) + ") g"),
              "");
    std::string result;
    const std::string taskLog = importOnce(true, &result);
    EXPECT_EQ(result, "Dictionary import completed. Please restart client. ") << taskLog << pair->logs();
    EXPECT_EQ(localSql("SELECT count(*), count(DISTINCT name), bool_and(parent_name = 'System') FROM"
                       " ea_dd_common_entity WHERE name ~ '^E[0-9]+$' AND substr(name, 2)::int BETWEEN 1 AND " +
                       std::to_string(kEntities)),
              std::to_string(kEntities) + "|" + std::to_string(kEntities) + "|t\n");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_common_entity"), std::to_string(kEntities + 1) + "\n");
    // The ids follow the remote's order: System first, then E1, E2, ...
    EXPECT_EQ(localSql("SELECT string_agg(name, ',' ORDER BY id) FROM (SELECT id, name FROM ea_dd_common_entity"
                       " ORDER BY id LIMIT 3) f"),
              "System,E1,E2\n");
}

namespace {

// The local server reads at most 150 nodes a request: the small dictionary's loads fit, a
// batch of 20 field equivalences (340 nodes) does not, one call alone does.
class SmallRequestImport : public DictionaryImport {
  protected:
    std::string localSettings() const override { return "(STRING MaxRequestNodes 150)"; }
};

}  // namespace

// A refused batch is logged with the reason and its calls are tried one by one; the import
// warns only when a call is refused alone.
TEST_F(SmallRequestImport, ARefusedBatchIsTriedCallByCallAndWarnsOnlyForACallRefusedAlone) {
    ASSERT_EQ(pair->remoteSql(manyFieldEquivalences(20)), "");
    std::string result;
    const std::string taskLog = importOnce(true, &result);
    EXPECT_EQ(result, "Dictionary import completed. Please restart client. ") << taskLog << pair->logs();
    const std::string batch = "Unable to add a batch of 20 field equivalences, each is tried alone:\n";
    ASSERT_TRUE(contains(taskLog, batch)) << taskLog;
    EXPECT_TRUE(contains(taskLog.substr(taskLog.find(batch)), "Request too large: more than 150 nodes")) << taskLog;
    EXPECT_FALSE(contains(taskLog, "Unable to set field equivalence")) << taskLog;
    const std::string v = versionOf("Traffic");
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_field_eqv WHERE version_id = " + v), "20\n");

    // One more equivalence to a field the module does not have: refused alone, the warning.
    ASSERT_EQ(pair->remoteSql("INSERT INTO cv_field_equivalences (common_entity_name, common_field_name,"
                              " common_field_aggregator, local_entity_name, local_field_name)"
                              " VALUES ('C', 'CX', 'S', 'Cell', 'NOPE')"),
              "");
    const std::string again = importOnce(true, &result);
    EXPECT_EQ(result, "Dictionary import completed. Warning: One or more field equivalences could not be"
                      " added. See log file")
        << again;
    const std::string failed = "Unable to set field equivalence. Version: " + v + "  Common: C,CX  Remote: Cell,NOPE\n";
    ASSERT_TRUE(contains(again, failed)) << again;
    EXPECT_TRUE(contains(again.substr(again.find(failed)), "No field Cell.NOPE in version " + v)) << again;
    EXPECT_EQ(localSql("SELECT count(*) FROM ea_dd_field_eqv WHERE version_id = " + v), "20\n");
}
