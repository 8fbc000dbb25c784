// The environment's message-report operations on the test database: the date-time scope
// table hung under the message view, the task's window, the message query (its session
// memory, the answer, a failure rolled back, the dependencies cleared with the process-manager
// stand-in), the message gateway load and the missing-data table's name.
// CPFM_HASH_AREA_SIZE and ROW_NUMS are unset in this program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kitext/tokenizer.h"
#include "reportcore/missingdata.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "udrmaker/cpfmreportcontrol.h"
#include "cpfailenvfixture.h"
#include "gwhostchild.h"

namespace {

using udrtest::MessageEnv;
using udrtest::objects;
using udrtest::texts;

class UDREnvCPFail : public udrtest::MessageEnvDb {};

TEST_F(UDREnvCPFail, TheWindowRunsFromTheFirstStampToTheEndOfTheLastHour) {
    run("DELETE FROM rg_dtscope WHERE task_id = 42");
    run("INSERT INTO rg_dtscope SELECT 42, h, row_number() OVER (ORDER BY h) FROM generate_series("
        "timestamp '2007-04-01 00:00', timestamp '2007-04-01 23:00', interval '1 hour') h");
    MessageEnv env("CPFail Message", "42x");
    const std::string w = window(env);
    EXPECT_EQ(w,
              "BETWEEN  to_date('2007-04-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS') AND to_date('2007-04-01 23:59:59', "
              "'YYYY-MM-DD HH24:MI:SS')");
    // 23:30 is inside, the next day's 00:00 is not.
    EXPECT_EQ(rows(admin, "SELECT timstrin FROM hrx_cpf_message WHERE tstamp " + w + " AND tstamp >= '2007-04-01 23:00'"),
              (std::vector<std::string>{"0704012330"}));

    // A task without stamps: two empty dates, which select nothing.
    MessageEnv none("CPFail Message", "77");
    const std::string empty = window(none);
    EXPECT_EQ(empty,
              "BETWEEN  to_date('', 'YYYY-MM-DD HH24:MI:SS') AND to_date('', 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(rows(admin, "SELECT count(*) FROM hrx_cpf_message WHERE tstamp " + empty),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(env.CPFailTabName(), "CPFM_TSTAMP");
}

TEST_F(UDREnvCPFail, TheScopeTableHangsUnderTheMessageView) {
    MessageEnv env("CPFail Message", "42");
    noteView(env);
    env.augmentCPFailTableHierarchy();
    HierarchySQLTable* scope = env.manager().findTable("rg_dtscope");
    HierarchySQLTable* view = env.manager().findTable("hrx_cpf_message_vw");
    EXPECT_EQ(scope->alias(), "rg_dtscope9999");
    EXPECT_EQ(scope->getParent(), view);
    EXPECT_NE(std::string(scope->whereClause().data()).find("tstamp"), std::string::npos) << scope->whereClause();
    EXPECT_TRUE(env.manager().isUsed(scope));
    EXPECT_EQ(env.manager().entityForTable("rg_dtscope9999"), "9999");
    EXPECT_EQ(env.count("Augment CPFail Message table hierarchy started\n"), 1) << env.all();
    EXPECT_EQ(env.count("Augment CPFail Message table hierarchy finished\n"), 1) << env.all();
    EXPECT_EQ(env.recorded.lines.front().rfind("udrmaker: ", 0), 0u) << env.all();

    // The view is not in the hierarchy.
    MessageEnv other("CPFail Message", "42");
    other.manager().noteRelation("8", "HRX_PCMD_MESSAGE", "", "", "", "", 0);
    EXPECT_EQ(tvtest::messageOf([&] { other.augmentCPFailTableHierarchy(); }),
              "Named Table doesn't exist: hrx_cpf_message_vw");

    // "PCMD Message" takes its view from the first field's table.
    MessageEnv pcmd("PCMD Message", "42");
    pcmd.manager().noteRelation("8", "HRX_PCMD_MESSAGE", "", "", "", "", 0);
    pcmd.addField("cfc", "10");
    pcmd.augmentCPFailTableHierarchy();
    EXPECT_EQ(pcmd.view(), "HRX_PCMD_MESSAGE") << pcmd.all();
    EXPECT_EQ(pcmd.manager().findTable("rg_dtscope")->getParent(), pcmd.manager().findTable("hrx_pcmd_message"));
    EXPECT_EQ(pcmd.count("PCMD Message report using table HRX_PCMD_MESSAGE\n"), 1) << pcmd.all();

    // Without fields (any case of the type).
    for (const char* type : {"PCMD Message", "pcmd message"}) {
        MessageEnv bare(type, "42");
        noteView(bare);
        EXPECT_EQ(tvtest::messageOf([&] { bare.augmentCPFailTableHierarchy(); }), "No Fields in report definition");
    }
}

TEST_F(UDREnvCPFail, TheMessageQueryAnswersAndClearsTheDependencies) {
    tvtest::FakeCvpm cvpm;
    {
        MessageEnv env("CPFail Message", "42");
        env.link(cvpm.address());
        CriteriaSet onCfc(2);
        CriteriaTokenParser(&onCfc).parse("= 5", 0);
        plan(env, udrtest::queryOf(*root, "CPFail Message"), &onCfc);
        env.summary(true);
        std::unique_ptr<CvXMLElement> answer(env.runCPFailQuery());
        // Class 5 at 10:15 and at 11:30, and at 13:10: all within the task's day.
        EXPECT_EQ(objects(answer.get()), (std::vector<std::string>{"Summary Value = 3 messages"})) << env.all();
        EXPECT_EQ(env.count("Query took (seconds): "), 1) << env.all();
        EXPECT_EQ(env.count("Main SQL Command: <SQL Query="), 1) << env.all();
        EXPECT_EQ(env.count("UDREnv::runCPFailQuery(): query failed"), 0) << env.all();
        // The task's hours were prepared: the day of 2007-04-01.
        EXPECT_EQ(rows(admin, "SELECT count(*), min(tstamp)::text FROM rg_dtscope WHERE task_id = 42"),
                  (std::vector<std::string>{"24|2007-04-01 00:00:00"}));
        env.unlink();
    }
    const std::vector<std::string> sent = texts(cvpm.frames());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "<COMMAND Type=\"clearDataDepend\"/>\n");
}

TEST_F(UDREnvCPFail, TheFailureRateOfTheTasksDay) {
    MessageEnv env("CPFail Message", "42");
    CriteriaSet onCfc(2);
    CriteriaTokenParser(&onCfc).parse("= 5", 0);
    plan(env, udrtest::queryOf(*root, "CPFail Message"), &onCfc);
    env.summary(true);
    env.failureRate(true);
    std::unique_ptr<CvXMLElement> answer(env.runCPFailQuery());
    // Class 5 three times among the five messages of the day that are not SMS.
    EXPECT_EQ(objects(answer.get()),
              (std::vector<std::string>{"Failures = 3NL|Total Attempts = 5NL|Failure Rate (%) =   60.00"}))
        << env.all();
}

TEST_F(UDREnvCPFail, TheQueryRunsWithTheSessionsWorkMemory) {
    EXPECT_EQ(udrtest::queryWorkMem(), (std::vector<std::string>{"48828kB"}));
}

TEST_F(UDREnvCPFail, AFailingQueryIsLoggedRolledBackAndPassedOn) {
    std::unique_ptr<CvXMLElement> missing(UDRHierarchyManager::elementFromString(
        "<QUERY Select=\"from (select m.* from hrx_no_such_messages m where m.tstamp DATETIMESCOPE) \"/>"));
    tvtest::FakeCvpm cvpm({"--clients", "2"});
    {
        MessageEnv env("CPFail Message", "42");
        env.link(cvpm.address());
        plan(env, missing.get(), nullptr);
        const std::string error = tvtest::messageOf([&] { delete env.runCPFailQuery(); });
        EXPECT_NE(error.find("hrx_no_such_messages"), std::string::npos) << error;
        EXPECT_EQ(env.count("UDREnv::runCPFailQuery(): query failed: " + error + "\n"), 1) << env.all();
        env.unlink();

        // A failure inside the preparation's transaction (task 77 has no instance).
        MessageEnv unprepared("CPFail Message", "77");
        unprepared.link(cvpm.address());
        plan(unprepared, udrtest::queryOf(*root, "CPFail Message"), nullptr);
        const std::string prepared = tvtest::messageOf([&] { delete unprepared.runCPFailQuery(); });
        EXPECT_NE(prepared.find("no instance"), std::string::npos) << prepared;
        EXPECT_EQ(unprepared.count("UDREnv::runCPFailQuery(): query failed: "), 1) << unprepared.all();
        unprepared.unlink();
    }
    const std::vector<std::string> sent = texts(cvpm.frames());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], "<COMMAND Type=\"clearDataDepend\"/>\n");
    EXPECT_EQ(sent[3], "<COMMAND Type=\"clearDataDepend\"/>\n");

    // The pooled connection was left without a transaction: the next report runs on it.
    {
        SmartPtr<RWDBConnection> pooled =
            RWEDBManager::connection(DbConnectionDef(tvtest::TestDatabase::instance().name(),
                                                     tvtest::envText("DBUSER"), RWEString()), 0);
        EXPECT_FALSE(pooled->inTransaction());
    }
    MessageEnv next("CPFail Message", "42");
    plan(next, udrtest::queryOf(*root, "CPFail Message"), nullptr);
    next.summary(true);
    std::unique_ptr<CvXMLElement> answer(next.runCPFailQuery());
    EXPECT_EQ(objects(answer.get()), (std::vector<std::string>{"Summary Value = 6 messages"})) << next.all();
}

TEST_F(UDREnvCPFail, TheGatewayLoadEndsAtTheEmptyMessageTable) {
    MessageEnv env("CPFail Message", "42");
    plan(env, udrtest::queryOf(*root, "CPFail Message"), nullptr);
    env.recorded.lines.clear();
    EXPECT_EQ(tvtest::messageOf([&] { env.loadCPFailGateway(udrtest::kWindow); }), "Named Table doesn't exist: ");
    ASSERT_EQ(env.recorded.lines.size(), 1u) << env.all();
    EXPECT_EQ(env.count("UDREnv::loadCPFailGateway - started\n"), 1) << env.all();
}

}  // namespace

namespace {

using udrtest::MessageEnv;

// The report of a "CPFail Message" definition: its dependency stored with the stand-in (ECP
// 601 in the scenario), the message query, the Vell or XML output in a scratch folder.
class UDREnvCPFailReport : public udrtest::MessageEnvDb {
  protected:
    void SetUp() override {
        MessageEnvDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        run("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
            " (601, 2, 6, 'ECP1', '601')");
    }
    std::string spool(const char* name) { return dir.file(name); }
    std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out;
        std::istringstream in(tvtest::readText(path));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    tvtest::ScratchDir dir;
};

TEST_F(UDREnvCPFailReport, AVellMessageSummaryWithoutCriteria) {
    tvtest::FakeCvpm cvpm;
    {
        MessageEnv env("CPFail Message", "42");
        env.output(spool("m.txt"), cvpm.address());
        plan(env, udrtest::queryOf(*root, "CPFail Message"), nullptr);
        env.summary(true);
        env.CPFailGenerateReport();
        const std::vector<std::string> l = lines(spool("m.txt"));
        ASSERT_GE(l.size(), 6u) << env.all();
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 6),
                  (std::vector<std::string>{"PAGE\t1\tSummary", "Criteria Used to define Report: ",
                                            "Criteria Used to define Report:", "NONE", "",
                                            "Summary Value = 6 messages"}));
        EXPECT_EQ(env.count("CPFail Message report started\n"), 1) << env.all();
        EXPECT_EQ(env.count("CPFail Message Query done.\n"), 1) << env.all();
        EXPECT_EQ(env.count("CPFail Message report summary row count: 1\n"), 1) << env.all();
        EXPECT_EQ(env.count("CPFM report store data dependency started"), 1) << env.all();
    }
    std::string output;
    const std::vector<tvtest::CvpmFrame> frames = cvpm.frames(&output);
    ASSERT_FALSE(frames.empty()) << output;
    // Cleared after the query and after the report.
    ASSERT_GE(frames.size(), 2u) << output;
    EXPECT_EQ(frames[frames.size() - 2].text, "<COMMAND Type=\"clearDataDepend\"/>\n") << output;
    EXPECT_EQ(frames.back().text, "<COMMAND Type=\"clearDataDepend\"/>\n") << output;
}

TEST_F(UDREnvCPFailReport, TheCriteriaWithoutTheViewsAlias) {
    tvtest::FakeCvpm cvpm;
    MessageEnv env("CPFail Message", "42");
    env.output(spool("c.txt"), cvpm.address());
    CriteriaSet onCfc(2);
    CriteriaTokenParser(&onCfc).parse("= 5", 0);
    plan(env, udrtest::queryOf(*root, "CPFail Message"), &onCfc);
    env.summary(true);
    env.CPFailGenerateReport();
    const std::vector<std::string> l = lines(spool("c.txt"));
    ASSERT_GE(l.size(), 6u) << env.all();
    EXPECT_EQ(l[3], "CFC = '5'");
    EXPECT_EQ(l[4], "");
    EXPECT_EQ(l[5], "Summary Value = 3 messages");
    env.unlink();
    cvpm.frames();
}

TEST_F(UDREnvCPFailReport, TheXmlFormRebuildsTheAnswer) {
    tvtest::FakeCvpm cvpm({"--clients", "3"});
    {
        MessageEnv env("CPFail Message", "42");
        env.output(spool("x.xml"), cvpm.address());
        env.def()._doRaw = 1;
        plan(env, udrtest::queryOf(*root, "CPFail Message"), nullptr);
        env.CPFailGenerateReport();
        const std::string xml = tvtest::readText(spool("x.xml"));
        EXPECT_NE(xml.find("<DATAMEMBER Type=\"TIME\" Name=\"timstrin\"/>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("2007/04/01 10:15:00|5"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<OBJECT Class=\"Table1\" Id=\"1\">"), std::string::npos) << xml;
        env.unlink();
    }
    {
        // "-": the rebuilt answer goes to the log, no file.
        MessageEnv env("CPFail Message", "42");
        env.output("-", cvpm.address());
        env.def()._doRaw = 1;
        plan(env, udrtest::queryOf(*root, "CPFail Message"), nullptr);
        env.CPFailGenerateReport();
        EXPECT_EQ(env.count("2007/04/01 10:15:00|5"), 1) << env.all();
        EXPECT_FALSE(std::filesystem::exists("-"));
        env.unlink();
    }
    {
        // A spool file that cannot be opened fails the report.
        MessageEnv env("CPFail Message", "42");
        env.output(spool("no/such/folder/x.xml"), cvpm.address());
        env.def()._doRaw = 1;
        plan(env, udrtest::queryOf(*root, "CPFail Message"), nullptr);
        EXPECT_EQ(tvtest::messageOf([&] { env.CPFailGenerateReport(); }),
                  "Unable to open spool file for writing: " + spool("no/such/folder/x.xml"));
        EXPECT_EQ(env.count("REASONTEXT:42:Unable to open spool file for writing: "), 1) << env.all();
        env.unlink();
    }
    cvpm.frames();
}

TEST_F(UDREnvCPFailReport, AVellReportWithoutRowsIsRefused) {
    tvtest::FakeCvpm cvpm;
    MessageEnv env("CPFail Message", "42");
    env.output(spool("e.txt"), cvpm.address());
    CriteriaSet onCfc(2);
    CriteriaTokenParser(&onCfc).parse("= 404", 0);
    plan(env, udrtest::queryOf(*root, "CPFail Message"), &onCfc);
    EXPECT_EQ(tvtest::messageOf([&] { env.CPFailGenerateReport(); }),
              "No data. Check Date-Time Scope or Template Criteria for errors.\n");
    env.unlink();
    cvpm.frames();
}

}  // namespace

namespace {

// The missing-data page: ECP 101 and 102 of the scenario over task 42's hours 10:00 and
// 12:00, "PCMD" data of 101 at both and of 102 at 10:00 only, "Cph" data of both at both;
// the ECP names from a data server child's gateway (udrmaker_gwhost).
class UDREnvCPFailMissing : public UDREnvCPFailReport {
  protected:
    void SetUp() override {
        UDREnvCPFailReport::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "DELETE FROM cvn_instance_context WHERE entity_id = 6",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
                 " (101, 2, 6, 'E101', '101'), (102, 2, 6, 'E102', '102')",
                 "DELETE FROM cv_available_data", "DELETE FROM cv_file_control WHERE file_type_id IN ('fp', 'fc')",
                 "INSERT INTO cv_file_control (file_type_id, frequency_id, file_type) VALUES ('fp', NULL, 'PCMD'),"
                 " ('fc', NULL, 'Cph')",
                 "INSERT INTO cv_available_data VALUES ('fp', 101, '2007-04-01 10:00'), ('fp', 101, '2007-04-01 12:00'),"
                 " ('fp', 102, '2007-04-01 10:00'), ('fc', 101, '2007-04-01 10:00'), ('fc', 101, '2007-04-01 12:00'),"
                 " ('fc', 102, '2007-04-01 10:00'), ('fc', 102, '2007-04-01 12:00')",
                 "DROP TABLE IF EXISTS gw_ecp", "CREATE TABLE gw_ecp (id integer, name text, localid text)",
                 "INSERT INTO gw_ecp VALUES (101, 'ECP-101', '101'), (102, 'ECP-102', '102')",
                 // The task's instances, as its preparation leaves them, name the ECPs.
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id, resolved) VALUES (42, 101, 6, false),"
                 " (42, 102, 6, false)"})
            run(sql);
    }
    // The data server child with the ECP package; its address.
    std::string startHost() { return host.start(dir, {{"ECP", "gw_ecp"}}); }
    // The "Missing Data" page's lines of a report of that type.
    std::vector<std::string> missingPage(MessageEnv& env) {
        Tokenizer line("1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls",
                       0);
        CPFMReportControl control(RWEString(dir.str()), line, env, *env.reportDef(), 1);
        env.doCPFailMissingData(control);
        const std::string file = dir.file("missing.txt");
        EXPECT_EQ(control.writeVellFile(file), 1);
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& l : lines(file)) {
            if (l.rfind("PAGE\t", 0) == 0) in = l == "PAGE\t1\tMissing Data";
            if (in && l.rfind("_VELL", 0) != 0) out.push_back(l);
            if (l.rfind("_VELL", 0) == 0) break;
        }
        return out;
    }

    udrtest::GatewayHost host;
};

TEST_F(UDREnvCPFailMissing, TheHoursWithoutDataOfTheReportsFileType) {
    const std::string address = startHost();
    struct Case {
        const char* type;
        int missing;
    };
    for (const Case c : {Case{"PCMD Message", 1}, Case{"CPFail Message", 0}}) {
        MessageEnv env(c.type, "42");
        env.output(dir.file("m.txt"), "", address);
        env.dataServer(address);
        env.def().setContextId("2");
        const std::vector<std::string> page = missingPage(env);
        EXPECT_EQ(env.count(std::string(c.type) + " missing report row count: missing rows: " +
                            std::to_string(c.missing) + "\n"),
                  1)
            << env.all();
        EXPECT_EQ(env.count(std::string(c.type) + " missing data report finished.\n"), 1) << env.all();
        ASSERT_NE(env.missingDataTable(), nullptr);
        EXPECT_EQ(env.missingDataTable()->instances(), c.missing);
        const std::string text = [&] {
            std::string t;
            for (const std::string& l : page) t += l + "\n";
            return t;
        }();
        // ECP names are their LocalId (the entity has no report name expression).
        EXPECT_EQ(text.find("\n102\t2007-04-01\t12:00\n") != std::string::npos, c.missing == 1) << text;
        EXPECT_EQ(text.find("\n101\t"), std::string::npos) << text;
        // No work rows are left for another check on this connection's session.
        EXPECT_TRUE(env.count("REASONTEXT") == 0) << env.all();
    }
}

TEST_F(UDREnvCPFailMissing, AFailingCheckRollsBackAndClearsTheDependencies) {
    tvtest::FakeCvpm cvpm;
    {
        MessageEnv env("CPFail Message", "42");
        env.output(dir.file("m.txt"), cvpm.address(), "");
        env.link(cvpm.address());
        env.def().setContextId("2");
        env.def().setScenarioId("77");
        // The scenario procedure refuses scenario 77 for this test (the original restored).
        const std::vector<std::string> original =
            rows(admin, "SELECT pg_get_functiondef('cv_dictionary_schema.parse_scenario_rw(integer)'::regprocedure)");
        ASSERT_EQ(original.size(), 1u);
        run("CREATE OR REPLACE FUNCTION cv_dictionary_schema.Parse_Scenario_RW(scenario integer) RETURNS void"
            " LANGUAGE plpgsql AS $$ BEGIN IF scenario = 77 THEN RAISE EXCEPTION 'scenario % unknown', scenario;"
            " END IF; END $$");
        Tokenizer line("1.0|T", 0);
        CPFMReportControl control(RWEString(dir.str()), line, env, *env.reportDef(), 1);
        const std::string error = tvtest::messageOf([&] { env.doCPFailMissingData(control); });
        run(original.front());
        EXPECT_NE(error.find("scenario 77 unknown"), std::string::npos) << error;
        EXPECT_EQ(control.pageCount(), 0);
        env.unlink();
    }
    const std::vector<tvtest::CvpmFrame> frames = cvpm.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.back().text, "<COMMAND Type=\"clearDataDepend\"/>\n");
}

}  // namespace
