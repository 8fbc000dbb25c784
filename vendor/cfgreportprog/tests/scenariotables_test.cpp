// The scenario of a report configuration and the instance look-ups, on the private cluster
// through one in-process query connection as vrq runs them: the scenario parsed and pinned
// to the task, the cell series, ancestors, local keys, and the names and labels from the
// gateway map of a data server stand-in. Expected rows come from SQL over the fixture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgreportprog/configenv.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "sysutil/args.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testsupport/dataserverstandin.h"
#include "vendortestsupport/recordingquery.h"

namespace {

void parse(HarnexConfigEnv& env, std::vector<std::string> words) {
    words.insert(words.begin(), "vrq");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(env.parseArgs(args), 1);
}

std::vector<std::string> texts(const RWOrdered& strings) {
    std::vector<std::string> out;
    for (RWCollectable* c : strings.items()) out.emplace_back(static_cast<RWCollectableString*>(c)->data());
    return out;
}

template <class F>
std::string thrown(F call) {
    try {
        call();
    } catch (const CvException& e) {
        return e.why();
    }
    return "";
}

// System 1 > ECP 7 ("1-7") > cells 105, 106; System 1 > ECP 8 > cell 205. Scenario 5 lists
// ECP 7, scenario 6 ECP 8. Context R = 1.
class ScenarioDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM rg_scenario", "DELETE FROM cvn_instance_context", "DELETE FROM pm_scenario_instance",
                 "DELETE FROM rg_tasklist", "DELETE FROM pm_scenario", "DELETE FROM cvn_entity_context",
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cv_scenario.current_context",
                 "DELETE FROM hrx_ent_cell", "DELETE FROM cvd_loader_source",
                 "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Radio', 'R')",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell'),"
                 " (9, 'Odd''\"]]>Name')",
                 "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id) VALUES"
                 " (1, 1, NULL), (1, 2, 1), (1, 3, 2), (1, 9, 1)",
                 "INSERT INTO cv_scenario.current_context (context_id) VALUES (1)",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
                 " localkey) VALUES (1, 1, 1, NULL, '1', '1'), (7, 1, 2, 1, '1-7', '7'), (8, 1, 2, 1, '1-8', '8'),"
                 " (105, 1, 3, 7, '1-7-105', '105'), (106, 1, 3, 7, '1-7-106', '106'),"
                 " (205, 1, 3, 8, '1-8-205', '205'), (900, 1, 9, 1, '1-900', '900')",
                 "INSERT INTO pm_scenario (id, name) VALUES (5, 'North'), (6, 'South')",
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 2, 7), (6, 2, 8)",
                 "INSERT INTO hrx_ent_cell (instance_id, cell_series) VALUES (105, 3)"})
            execute(sql);
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
        recording = std::make_unique<tvtest::RecordingQueryInterface>(server.get());
        session("rg_common.initialize()");
    }
    void TearDown() override {
        recording.reset();
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The one text column of a select on another session.
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    // A statement on vrq's own session (its temporary tables); its rows joined by '|'.
    std::vector<std::string> session(const std::string& sql) {
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.addSql(sql.rfind("select", 0) == 0 ? sql : "select " + sql, CvXMLQuery::_EMPTY);
        std::unique_ptr<CvXMLElement> reply(server->executeQuery(q.element()));
        std::vector<std::string> out;
        if (!reply) return out;
        const RWOrdered objects = reply->getNamedElements("DATASET.DATA.OBJECT");
        for (RWCollectable* c : objects.items())
            out.emplace_back(static_cast<CvXMLElement*>(c)->getCharacterDataString().data());
        return out;
    }
    std::unique_ptr<HarnexConfigEnv> env(std::vector<std::string> more = {}) {
        auto e = std::make_unique<HarnexConfigEnv>();
        more.insert(more.begin(), {"-r", "42"});
        parse(*e, more);
        e->setQueryInterface(recording.get());
        e->configureContextManager();
        return e;
    }
    static std::unique_ptr<HarnexReportInfo> cellReport(const char* scenario, int task = 42) {
        auto info = std::make_unique<HarnexReportInfo>(nullptr);
        info->value(task);
        info->entityId = 3;
        info->entityName = "Cell";
        info->templateName = "Cell Table";
        info->scenarioId = scenario;
        return info;
    }
    // The task's rows as the scenario's instances give them: SQL over the fixture.
    std::vector<std::string> expectedPins(int task, int scenario) {
        const std::string t = std::to_string(task), s = std::to_string(scenario);
        return rows("WITH RECURSIVE down(id) AS (SELECT instance_id FROM pm_scenario_instance WHERE scenario_id = " + s +
                    " UNION SELECT c.instance_id FROM cvn_instance_context c JOIN down d ON c.parentinstance_id = d.id"
                    " WHERE c.entity_id = 3), up(id) AS (SELECT c.instance_id FROM cvn_instance_context c JOIN down d"
                    " ON c.instance_id = d.id WHERE c.entity_id = 3 UNION SELECT c.parentinstance_id FROM"
                    " cvn_instance_context c JOIN up u ON c.instance_id = u.id WHERE c.parentinstance_id IS NOT NULL)"
                    " SELECT concat_ws('|', " + t + ", c.entity_id, c.instance_id, coalesce(c.parentinstance_id::text, ''),"
                    " c.localkey) FROM cvn_instance_context c JOIN up u ON c.instance_id = u.id ORDER BY c.instance_id");
    }
    std::vector<std::string> pins(int task) {
        return rows("SELECT concat_ws('|', task_id, entity_id, instance_id, coalesce(parentinstance_id::text, ''),"
                    " localkey) FROM rg_scenario WHERE task_id = " + std::to_string(task) + " ORDER BY instance_id");
    }

    DbConnectionDef def;
    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<tvtest::RecordingQueryInterface> recording;
};

TEST_F(ScenarioDb, ACellReportPinsItsScenarioToTheTaskAndAFailureRollsBack) {
    auto e = env();
    auto info = cellReport("5");
    e->fetchScenarioData(*info);
    EXPECT_EQ(texts(e->scenarioInstances()), (std::vector<std::string>{"105", "106"}));
    EXPECT_EQ(texts(e->fullKeys()), (std::vector<std::string>{"1-7"}));
    const std::vector<std::string> pinned = pins(42);
    EXPECT_EQ(pinned, expectedPins(42, 5));
    for (const char* row : {"42|3|105|7|105", "42|3|106|7|106"})
        EXPECT_NE(std::find(pinned.begin(), pinned.end(), row), pinned.end()) << row;
    // The procedure's contract: the report entity's instances and their ancestors, with parents.
    EXPECT_EQ(session("select instance_id, entity_id, coalesce(parentinstance_id::text, '') from"
                      " cvda_scenario_instance_tmp order by 1"),
              (std::vector<std::string>{"1|1|", "7|2|1", "105|3|7", "106|3|7"}));

    // A second configuration of the task replaces its rows.
    e->fetchScenarioData(*cellReport("6"));
    EXPECT_EQ(pins(42), expectedPins(42, 6));
    EXPECT_EQ(texts(e->scenarioInstances()), (std::vector<std::string>{"205"}));

    // An unknown scenario: the lead-in names it; the task's rows stay as they were.
    {
        tvtest::CaptureStdout out;
        EXPECT_FALSE(thrown([&] { e->fetchScenarioData(*cellReport("99")); }).empty());
        EXPECT_EQ(out.text().rfind("Exception caught while populating scenario temp table (Scenario Id = 99,"
                                   " Entity Name = Cell): ",
                                   0),
                  0u)
            << out.text();
    }
    EXPECT_EQ(pins(42), expectedPins(42, 6));

    // A commit that fails after the task's rows were replaced leaves the old ones.
    execute("CREATE OR REPLACE FUNCTION pg_temp.refuse() RETURNS trigger LANGUAGE plpgsql AS"
            " $$ BEGIN RAISE EXCEPTION 'refused at commit'; END $$");
    execute("CREATE CONSTRAINT TRIGGER refuse_pins AFTER INSERT ON rg_scenario DEFERRABLE INITIALLY DEFERRED"
            " FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse()");
    EXPECT_FALSE(thrown([&] { e->fetchScenarioData(*cellReport("5")); }).empty());
    execute("DROP TRIGGER refuse_pins ON rg_scenario");
    EXPECT_EQ(pins(42), expectedPins(42, 6));
}

TEST_F(ScenarioDb, AScenarioReportOnlyParsesTheScenarioForItsBaseEntity) {
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {{"Cell 1xEV Audit", "ServiceNode"}, {"Cell 1xev Audit", "ECP"}, {"1xEV", "ServiceNode"},
                 {"Neighbor List", "ECP"}};
    for (const Case& c : cases) EXPECT_EQ(HarnexConfigEnv::baseEntity(c.name), c.base) << c.name;

    execute("INSERT INTO rg_scenario (task_id, entity_id, instance_id, parentinstance_id, localkey)"
            " VALUES (42, 3, 205, 8, '205')");
    auto e = env();
    auto info = cellReport("5");
    info->entityId = -1;
    info->entityName = "";
    info->domainScenarioQueryId = 7;
    tvtest::CaptureStderr log;
    e->fetchScenarioData(*info);
    EXPECT_EQ(log.text(), "CONFIGURING SCENARIO...\nCONFIGURING DOMIAN...\n");
    EXPECT_EQ(pins(42), (std::vector<std::string>{"42|3|205|8|205"}));
    EXPECT_TRUE(e->scenarioInstances().isEmpty());
    EXPECT_EQ(texts(e->fullKeys()), (std::vector<std::string>{"1-7"}));
    EXPECT_EQ(session("select instance_id, entity_id, coalesce(parentinstance_id::text, '') from"
                      " cvda_scenario_instance_tmp order by 1"),
              (std::vector<std::string>{"1|1|", "7|2|1"}));

    // The procedure fails for an unknown scenario: the log names the scenario's query and the
    // failure goes on to the report unchanged.
    auto unknown = cellReport("99");
    unknown->entityId = -1;
    unknown->entityName = "";
    unknown->scenarioQueryId = 31;
    tvtest::CaptureStdout out;
    log.take();
    const std::string why = thrown([&] { e->fetchScenarioData(*unknown); });
    ASSERT_FALSE(why.empty());
    // The query server's own trace of the failure comes between the two lines.
    const std::string text = log.text(), last = "\nInvalid scenario data returned for query id: 31" + why + "\n";
    EXPECT_EQ(text.rfind("CONFIGURING SCENARIO...\n", 0), 0u) << text;
    EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0) << text;
    EXPECT_EQ(pins(42), (std::vector<std::string>{"42|3|205|8|205"}));
}

TEST_F(ScenarioDb, TheReportsScratchTableHoldsOnlyTheCurrentReportsRows) {
    auto e = env();
    {
        TransactionQuery first(*recording, 0);
        e->populateTempScenarioTable("Cell", "5");
        EXPECT_EQ(session("select entity_id, instance_id from hrx_cfg_scenario_tmp order by 2"),
                  (std::vector<std::string>{"3|105", "3|106"}));
        first.commit();
    }
    TransactionQuery second(*recording, 0);
    e->populateTempScenarioTable("ECP", "5");
    EXPECT_EQ(session("select entity_id, instance_id from hrx_cfg_scenario_tmp order by 2"),
              (std::vector<std::string>{"2|7"}));
    second.commit();

    // The membership questions read the scratch table the last parse left.
    RWOrdered out;
    for (int i = 0; i < 3; ++i) out.insert(new PREntityInstance(std::to_string(i), "0", "", "", ""));
    e->populateScenarioInstanceTable("5", "Cell");
    EXPECT_EQ(e->getInScenarioInstances("Cell", out), 5);
    ASSERT_EQ(out.entries(), 5u);
    const auto* fourth = static_cast<PREntityInstance*>(out.at(3));
    EXPECT_EQ(std::string(fourth->fullKey().data()), "1-7-105");
    EXPECT_EQ(std::string(fourth->localKey().data()), "105");
    // A failing select: the count of the collection, while the entity form answers 0.
    session("1; DROP TABLE cvda_scenario_instance_tmp");
    {
        tvtest::CaptureStdout stdoutText;
        EXPECT_EQ(e->getInScenarioEntityInstances("Cell", out), 0);
        EXPECT_EQ(e->getInScenarioInstances("Cell", out), 5);
        EXPECT_EQ(stdoutText.text().rfind("Exception: Scenario Entity Instances query failed.\n", 0), 0u);
    }
    out.clearAndDestroy();
}

TEST_F(ScenarioDb, TheTraceShowsTheScratchTable) {
    // The switch is read once per process: the traced run is this test in a new process of
    // this program, which writes the trace into the file the parent names.
    if (const char* file = std::getenv("VRQ_TRACE_OUT")) {
        auto e = env();
        TransactionQuery t(*recording, 0);
        std::cout.flush();
        const int saved = dup(1);
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, 1);
        e->populateTempScenarioTable("Cell", "5");
        std::cout.flush();
        dup2(saved, 1);
        close(fd);
        close(saved);
        t.commit();
        return;
    }
    const std::string traceFile = testing::TempDir() + "vrq_trace_" + std::to_string(getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TRACE_SCENARIO", "1", 1);
        setenv("VRQ_TRACE_OUT", traceFile.c_str(), 1);
        execl("/proc/self/exe", "scenariotables_test", "--gtest_filter=ScenarioDb.TheTraceShowsTheScratchTable",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(traceFile);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(traceFile.c_str());
    EXPECT_EQ(text.str(), "HRX_VRQ_SCENARIO_TMP contents:\n3|105\n3|106\n");

    // Without the switch nothing is written.
    auto e = env();
    tvtest::CaptureStdout out;
    TransactionQuery t(*recording, 0);
    e->populateTempScenarioTable("Cell", "5");
    t.commit();
    EXPECT_EQ(out.text(), "");
}

TEST_F(ScenarioDb, AncestorsAndLocalKeysAreWalkedOnceAndCached) {
    auto e = env();
    const size_t before = recording->requests().size();
    PREntityInstance* ecp = e->getEntityInstance(105, "ECP");
    ASSERT_NE(ecp, nullptr);
    EXPECT_EQ(std::string(ecp->id().data()), "7");
    EXPECT_EQ(std::string(ecp->localKey().data()), "7");
    EXPECT_EQ(recording->requests().size(), before + 1);
    EXPECT_NE(recording->requests().back().find("<BIND Type=\"INT\" Value=\"105\""), std::string::npos);
    PREntityInstance* cell = e->getEntityInstance(105, "Cell");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(std::string(cell->id().data()), "105");
    EXPECT_EQ(e->getEntityInstance(105, "Nosuch"), nullptr);
    ASSERT_NE(e->getEntityInstance(105, "System"), nullptr);
    EXPECT_EQ(recording->requests().size(), before + 1);
    // A walk that finds no instance of the entity is cached too.
    EXPECT_EQ(e->getEntityInstance(205, "Nosuch"), nullptr);
    EXPECT_EQ(e->getEntityInstance(205, "System")->id(), "1");
    EXPECT_EQ(recording->requests().size(), before + 2);

    // Local keys: from the dictionary once, also when there is none.
    EXPECT_EQ(e->instanceLocalId(106), "106");
    const size_t afterKey = recording->requests().size();
    EXPECT_EQ(e->instanceLocalId(106), "106");
    EXPECT_EQ(thrown([&] { e->instanceLocalId(999); }), "Unable to get localId for instance = 999");
    EXPECT_EQ(thrown([&] { e->instanceLocalId(999); }), "Unable to get localId for instance = 999");
    EXPECT_EQ(recording->requests().size(), afterKey + 1);

    // Entity ids from the dictionary context.
    EXPECT_EQ(e->getEntityId("ECP"), "2");
    EXPECT_EQ(e->getEntityId("Nosuch"), "");
}

TEST_F(ScenarioDb, CellSeriesMembershipAndLoaderSources) {
    auto e = env();
    e->fetchCellSeries();
    EXPECT_EQ(e->seriesForCell(105), 3);
    EXPECT_EQ(thrown([&] { e->seriesForCell(106); }), "No series info available in hrx_ent_cell for cell instance: 106");
    // Rows of another width are skipped; no reply leaves the map empty without a word.
    recording->answerNext("<RESPONSE><DATASET><DATA><OBJECT Class=\"Table1\">105|3|x</OBJECT>"
                          "<OBJECT Class=\"Table1\">106|4</OBJECT></DATA></DATASET></RESPONSE>");
    e->fetchCellSeries();
    EXPECT_EQ(e->seriesForCell(106), 4);
    EXPECT_FALSE(thrown([&] { e->seriesForCell(105); }).empty());
    recording->answerNext(std::nullopt);
    {
        tvtest::CaptureStdout out;
        e->fetchCellSeries();
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_FALSE(thrown([&] { e->seriesForCell(106); }).empty());
    // A failing read names the step.
    execute("ALTER TABLE hrx_ent_cell RENAME TO hrx_ent_cell_gone");
    try {
        e->fetchCellSeries();
        ADD_FAILURE() << "no exception";
    } catch (const CvException& x) {
        EXPECT_NE(std::string(x.context().data()).find("Failed during fetch of cell-series mapping data."),
                  std::string::npos);
    }
    execute("ALTER TABLE hrx_ent_cell_gone RENAME TO hrx_ent_cell");

    // Membership asks whether the task has any instance of the entity pinned.
    EXPECT_EQ(e->inScenario(5, "Cell"), 0);
    e->fetchScenarioData(*cellReport("5"));
    EXPECT_EQ(e->inScenario(5, "Cell"), 1);
    EXPECT_EQ(e->inScenario(5, "Nosuch"), 0);

    {
        tvtest::CaptureStdout out;
        EXPECT_EQ(e->getDataSourceIndex("CFG RAW"), 0);
        EXPECT_EQ(out.text(), "dataSourceIndex: 0\n");
    }
    execute("INSERT INTO cvd_loader_source (loadersource_id, loadersource_name) VALUES (4, 'CFG RAW'),"
            " (5, 'CFG RAW''; DROP TABLE rg_scenario; --')");
    tvtest::CaptureStdout out;
    EXPECT_EQ(e->getDataSourceIndex("CFG RAW"), 4);
    EXPECT_EQ(e->getDataSourceIndex("CFG RAW'; DROP TABLE rg_scenario; --"), 5);
    EXPECT_EQ(out.text(), "dataSourceIndex: 4\ndataSourceIndex: 5\n");
}

// The map query as the literal pieces give it, for an ordinary entity.
std::string literalMapQuery(const std::string& entity, const std::string& ids, const std::string& name,
                            const std::string& label) {
    return "<QUERY Type='GATEWAY'> <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/>"
           " <SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/> <CLASS Name='" +
           entity + "'> <FILTER><![CDATA[inTokenizedString(Id, \"" + ids +
           "\",\"|\")]]></FILTER>   <ID/>   <DATAMEMBER Name='Id'/>   <DATAMEMBER Name='Name'><![CDATA[" + name +
           "]]></DATAMEMBER>   <DATAMEMBER Name='TheLabel'><![CDATA[" + label +
           "]]></DATAMEMBER>   <DATAMEMBER Name='LocalId'/> </CLASS></QUERY>";
}

// The tree as compact text, blank-only text between elements left out.
std::string tree(const std::string& text) {
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(text.c_str()));
    if (!root) return "unparsable: " + text;
    std::vector<CvXMLElement*> pending{root.get()};
    while (!pending.empty()) {
        CvXMLElement* e = pending.back();
        pending.pop_back();
        for (int i = e->getChildCount() - 1; i >= 0; --i) {
            CvXMLNode* n = e->getChildNode(i);
            if (n->getNodeType() == CvXMLNode::TEXT_NODE &&
                std::string(static_cast<CvXMLText*>(n)->getData().data()).find_first_not_of(" \t\n") ==
                    std::string::npos)
                delete e->removeChild(n);
            else if (n->getNodeType() == CvXMLNode::ELEMENT_NODE)
                pending.push_back(static_cast<CvXMLElement*>(n));
        }
    }
    return CvXMLio::writeToString(root.get(), CvXMLio::XMLCompact).data();
}

TEST_F(ScenarioDb, NamesAndLabelsComeFromOneMapQueryPerEntity) {
    tvtest::EnvVar password("CV_DS_PASSWORD", std::string("ds-secret"));
    tvtest::DataServerStandIn types(def), config(def);
    types.answerType("GATEWAY", "<RESPONSE><DATASET><DATA><OBJECT Class=\"EntityType\">Cell|cellName(Id)|cellLabel(Id)"
                                "</OBJECT></DATA></DATASET></RESPONSE>");
    config.answerType("GATEWAY",
                      "<RESPONSE><DATASET Separator=\"|\"><DATA><OBJECT Class=\"Cell\">105|North 5|N5 label|105</OBJECT>"
                      "<OBJECT Class=\"Cell\">106||L6|17</OBJECT><OBJECT Class=\"cell\">205|wrong|wrong|205</OBJECT>"
                      "</DATA></DATASET></RESPONSE>");
    auto e = env({"-sds", types.address(), "-cds", config.address()});
    e->fetchScenarioData(*cellReport("5"));

    EXPECT_EQ(e->instanceName(105), "North 5");
    ASSERT_EQ(config.queries().size(), 1u);
    const std::string first = config.queries()[0];
    EXPECT_NE(first.find("inTokenizedString(Id, \"105|106|105\",\"|\")"), std::string::npos) << first;
    EXPECT_EQ(tree(first), tree(literalMapQuery("Cell", "105|106|105", "nullValue(Name, cellName(Id))",
                                                "nullValue(TheLabel, cellLabel(Id))")));
    // The second cell came with the first answer: its local id stands in for the empty name.
    EXPECT_EQ(e->instanceName(106), "17");
    EXPECT_EQ(e->instanceLabel(106), "L6");
    EXPECT_EQ(config.queries().size(), 1u);
    EXPECT_EQ(types.queries().size(), 1u);

    // A miss (the object of another class case does not count) is asked again, alone.
    EXPECT_EQ(e->instanceMapLabel(205), "");
    EXPECT_EQ(e->instanceMapLabel(205), "");
    ASSERT_EQ(config.queries().size(), 3u);
    EXPECT_NE(config.queries()[2].find("inTokenizedString(Id, \"205\",\"|\")"), std::string::npos);

    // Neither name nor local id: the placeholder and the warning, once per call.
    config.answerType("GATEWAY", "<RESPONSE><DATASET Separator=\";\"><DATA><OBJECT Class=\"Cell\">205;;;</OBJECT>"
                                 "</DATA></DATASET></RESPONSE>");
    {
        tvtest::CaptureStdout out;
        EXPECT_EQ(e->instanceMapName(205), "Not in scenario.");
        EXPECT_EQ(e->instanceMapName(205), "Not in scenario.");
        const std::string warning = "WARNING: Instance with id 205 is not in the scenario context.\n";
        EXPECT_EQ(out.text(), warning + warning);
    }
    EXPECT_EQ(config.queries().size(), 4u);

    // An entity name with a quote and "]]>" stays one attribute value of the request.
    EXPECT_EQ(e->instanceName(900), "");
    ASSERT_EQ(config.queries().size(), 5u);
    std::unique_ptr<CvXMLElement> sent(CvXMLio::elementFromString(config.queries()[4].c_str()));
    ASSERT_TRUE(sent);
    const RWOrdered classes = sent->getNamedElements("CLASS");
    ASSERT_EQ(classes.entries(), 1u);
    EXPECT_EQ(static_cast<CvXMLElement*>(classes.at(0))->getAttribute("Name"), "Odd'\"]]>Name");

    // An instance whose one dictionary row lies in another context (a scenario context):
    // its own row names its entity, and the map answers its name.
    execute(
        "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (2, 'Scenario "
        "cells', 'S')");
    execute(
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, "
        "fullkey,"
        " localkey) VALUES (207, 2, 3, NULL, 'MSC1/207/', '207')");
    config.answerType(
        "GATEWAY",
        "<RESPONSE><DATASET Separator=\"|\"><DATA><OBJECT Class=\"Cell\">207|West 7|W7|207"
        "</OBJECT></DATA></DATASET></RESPONSE>");
    EXPECT_EQ(e->instanceMapName(207), "West 7");
    EXPECT_NE(config.queries().back().find("<CLASS Name=\"Cell\""), std::string::npos)
        << config.queries().back();

    // An unreachable data server: the line, and no name.
    std::string gone;
    {
        tvtest::DataServerStandIn closed(def);
        gone = closed.address();
    }
    auto cut = env({"-sds", types.address(), "-cds", gone});
    tvtest::CaptureStdout out;
    EXPECT_EQ(cut->instanceMap(105), nullptr);
    EXPECT_EQ(cut->instanceMap(106), nullptr);
    EXPECT_EQ(out.text().rfind("Exception: Gateway instance map query failed.\n", 0), 0u) << out.text();
    // One warning for the run, naming the server and what is missing.
    const std::string warning =
        "Warning: the instance map query to the configuration data server (-cds) \"" + gone +
        "\" failed: instance names and labels from it are missing from the report.\n";
    const size_t at = out.text().find(warning);
    EXPECT_NE(at, std::string::npos) << out.text();
    EXPECT_EQ(out.text().find(warning, at + 1), std::string::npos) << out.text();
}

}  // namespace
