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

#include "testing/scratch.h"
#include "testing/thrown.h"
#include "cpfailenvfixture.h"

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
