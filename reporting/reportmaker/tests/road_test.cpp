// ReportEnv's whole road over the report engine's run fixture (rundefinitionfixture.h: the
// traffic dictionary, cells 3 and 4 over two days of hourly calls and drops, task 12's
// scenario and scope): the TRG request of the definition's DATASET through runQuery, the
// answer by spool file, the task's work rows cleaned (kept under CV_DEVELOPMENT), a client
// that goes during the run, a run that fails in the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/thread.h"
#include "reportmaker/reportenv.h"
#include "rundefinitionfixture.h"
#include "taskrows.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

class ReportEnvRoad : public rundef::RunDefinition {
  protected:
    void SetUp() override {
        RunDefinition::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CvEnvironment("DBUSER").putEnv(tvtest::envText("DBUSER").data());
        CvEnvironment("CV_DEVELOPMENT").putEnv("0");
        peer = std::make_unique<enginetest::Peer>("error", 0, 1);
        ASSERT_TRUE(peer->started());
        const std::string address = peer->address();
        fxPort = std::make_unique<tvtest::EnvVar>("FX_DS_PORT", address.substr(0, address.find('@')));
    }
    void TearDown() override {
        CvEnvironment("CV_DEVELOPMENT").putEnv("0");
        RunDefinition::TearDown();
    }

    // The hourly report of task 12 with its task data: spool, log, the instance-name server.
    std::unique_ptr<rundef::Def> task(const char* spool, const char* log = "r12.log") {
        auto def = definition(false);
        def->setOutputToXML();
        def->setTaskData(log, spool, "", peer->address().c_str(), 0, 20, 0, 0, "cell");
        return def;
    }
    std::unique_ptr<CvXMLElement> run(const ReportDef& def, CvStatusProvider* status = nullptr) {
        const std::string text = "<QUERY Type=\"TRG\">" + configtest::dataset(def) + "</QUERY>";
        std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text.c_str()));
        EXPECT_NE(query, nullptr);
        ReportEnv env;
        tvtest::CaptureStderr err;
        std::unique_ptr<CvXMLElement> answer(env.runQuery(*query, status));
        err.stop();
        errors = err.text();
        return answer;
    }
    std::string workRows() { return value(reportrows::workRowsSql(12)); }
    static std::string xml(const CvXMLElement* e) { return e ? str(CvXMLio::writeToString(e)) : "(none)"; }
    std::string tableRows() { return value(reportrows::tableRowsSql()); }

    std::unique_ptr<enginetest::Peer> peer;
    std::unique_ptr<tvtest::EnvVar> fxPort;
    tvtest::ScratchDir spoolDir;
    tvtest::ScratchDir logDir;
    tvtest::EnvVar spoolVar{"RG_SPOOLDIR", spoolDir.str()};
    tvtest::EnvVar logVar{"RG_LOGS", logDir.str()};
    std::string errors;
};

TEST_F(ReportEnvRoad, SpoolDashAnswersTheEnginesElement) {
    ASSERT_NE(workRows(), "0");  // the scenario rows of the task
    auto answer = run(*task("-"));
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(peer->finish()) << peer->report;
    EXPECT_EQ(rundef::classRows(xml(answer.get()), "individual", {0, 1, 3, 4}), tableRows()) << errors;
    EXPECT_EQ(workRows(), "0");
    const std::string logged = tvtest::readText(logDir.file("r12.log"));
    EXPECT_NE(logged.find("RUNNING REPORT ID := 12\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<ReportDefinition"), std::string::npos) << logged;
    EXPECT_NE(errors.find("CONFIGURE REPORT ID := 12\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("RUNNING REPORT ID := 12\n"), std::string::npos) << errors;
}

TEST_F(ReportEnvRoad, ASpoolFileAnswersAnEmptyDataSetAndHoldsTheReport) {
    auto answer = run(*task("r12.xml"));
    EXPECT_TRUE(peer->finish()) << peer->report;
    EXPECT_EQ(xml(answer.get()), "<DATASET/>\n") << errors;
    const std::string report = tvtest::readText(spoolDir.file("r12.xml"));
    EXPECT_EQ(rundef::classRows(report, "individual", {0, 1, 3, 4}), tableRows()) << report;
    EXPECT_EQ(workRows(), "0");
}

TEST_F(ReportEnvRoad, TheWorkRowsStayUnderDevelopment) {
    CvEnvironment("CV_DEVELOPMENT").putEnv("1");
    auto answer = run(*task("-"));
    EXPECT_TRUE(peer->finish()) << peer->report;
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(str(answer->getNodeName()), "DATASET") << xml(answer.get());
    EXPECT_NE(workRows(), "0");
    EXPECT_NE(value("SELECT count(*) FROM rg_dtscope WHERE task_id = 12"), "0");
}

TEST_F(ReportEnvRoad, AClientThatGoesEndsTheRunAndItsRows) {
    rundef::Status status;
    status.disconnectAt = 1;
    auto answer = run(*task("-"), &status);
    peer.reset();
    EXPECT_EQ(xml(answer.get()), "<ERROR Message=\"Client disconnect\"/>\n") << errors;
    EXPECT_GE(status.checks, 1);
    const std::string logged = tvtest::readText(logDir.file("r12.log"));
    EXPECT_NE(logged.find("Report failed: "), std::string::npos) << logged;
    EXPECT_EQ(workRows(), "0");
}

// The server cancels the thread of a client that has gone (its context check, or a helper
// thread that notices first): the run ends by the cancellation and still cleans its rows.
TEST_F(ReportEnvRoad, ACancelledRunLeavesNoRows) {
    class CancelAtFirstCheck : public CvStatusProvider {
      public:
        void checkStatus(int) override {
            if (++checks == 1) run.requestCancellation(0);
        }
        std::atomic<int> checks{0};
        RWThread run;
    } status;
    auto def = task("-");
    bool canceled = false;
    RWThread thread = RWThreadFunction::make([&] {
        try {
            run(*def, &status);
        } catch (const RWCancellation&) {
            canceled = true;
            throw;
        }
    });
    status.run = thread;
    thread.start();
    thread.join();
    peer.reset();
    EXPECT_TRUE(canceled);
    EXPECT_TRUE(thread.canceled());
    EXPECT_GE(status.checks, 1);
    EXPECT_NE(tvtest::readText(logDir.file("r12.log")).find("Report Canceled"), std::string::npos)
        << tvtest::readText(logDir.file("r12.log")) << errors;
    EXPECT_EQ(workRows(), "0");
}

TEST_F(ReportEnvRoad, ARunThatFailsInTheEngineLeavesNoRows) {
    auto def = task("-");
    def->setEntityId("99");
    auto answer = run(*def);
    peer.reset();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(str(answer->getNodeName()), "ERROR") << xml(answer.get());
    EXPECT_FALSE(str(answer->getAttribute("Message")).empty());
    EXPECT_EQ(workRows(), "0");
}

}  // namespace
