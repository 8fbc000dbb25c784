// The report query servers TRG and UDR, loaded as plug-ins into a data server on loopback
// that the independent Python client asks, with stand-in generators and a service monitor
// on loopback as the provider.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hostedmonitor.h"
#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"
#include "plugload/plugin.h"
#include "plugload/somanager.h"
#include "served.h"
#include "hubcore/querycontrollermanager.h"
#include "serviceregistry/client.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "tracelog/trace.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh empty file for the stand-ins' lines, removed afterwards.
struct LogFile {
    LogFile() {
        char name[] = "/tmp/standin.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        _path = name;
    }
    ~LogFile() { ::unlink(_path.c_str()); }
    const std::string& path() const { return _path; }

  private:
    std::string _path;
};

QueryController* newController(const char* key) {
    SOCreator* creator = SOManager::instance().creator(key);
    EXPECT_NE(creator, nullptr) << key;
    return creator ? static_cast<QueryController*>(creator->create()) : nullptr;
}

// TRG and UDR controllers made through their plug-ins, the generators of `kind` from the
// stand-in folder, the service monitor's provider handed by the controller manager.
class ReportHub : public ::testing::Test {
  protected:
    void start(const std::string& kind, const std::string& values = "") {
        {
            tvtest::EnvVar folder("CV_PLUGIN_DIR", PLUGIN_DIR);
            trg = newController("trgplug");
            udr = newController("udrplug");
        }
        generators = std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", std::string(STANDIN_DIR) + "/" + kind);
        log = std::make_unique<tvtest::EnvVar>("STANDIN_LOG", logFile.path());
        monitorPort.putEnv(monitor.address().c_str());
        hub = std::make_unique<hubtest::ServedHub>(values, [this](QueryControllerManager& m) {
            m.newController(trg);
            m.newController(udr);
        });
    }
    void TearDown() override {
        hub.reset();
        SOManager::instanceCleanup();
        monitorPort.getEnv();
    }
    // Resources the server holds on the monitor now.
    int resourcesTaken() {
        CvServiceProvider* provider = QueryControllerManager::getInstance().getServiceProvider();
        EXPECT_NE(provider, nullptr);
        if (!provider) return -1;
        const int after = provider->addResource();
        provider->freeResource();
        return after - 1;
    }
    std::string logText() { return fileText(logFile.path()); }

    HostedMonitor monitor;
    LogFile logFile;
    QueryController* trg = nullptr;
    QueryController* udr = nullptr;
    std::unique_ptr<tvtest::EnvVar> generators, log;
    CvEnvironment monitorPort{"CvServiceMonitorPort"};
    std::unique_ptr<hubtest::ServedHub> hub;
};

TEST_F(ReportHub, TrgAnswersTheGeneratorsDatasetAndRunsEveryRequest) {
    start("dataset", "(TRG (STRING QueryNoCache NO))");
    const auto answers = hub->ask({"<QUERY Type=\"TRG\" Name=\"r1\"/>", "<QUERY Type=\"TRG\" Name=\"r1\"/>"});
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) {
        EXPECT_TRUE(has(a, "Generator=\"reportmaker\"")) << a;
        EXPECT_TRUE(has(a, "Request=\"r1\"")) << a;
        // The client context is handed over as the status provider.
        EXPECT_TRUE(has(a, "Status=\"given\"")) << a;
    }
    EXPECT_EQ(count(logText(), "env dataset"), 2);
    EXPECT_EQ(count(logText(), "gone dataset"), 2);
    EXPECT_EQ(resourcesTaken(), 0);
}

TEST_F(ReportHub, UdrRunsItsOwnGenerator) {
    start("dataset");
    const auto answers = hub->ask({"<QUERY Type=\"UDR\" Name=\"u\"/>"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(has(answers[0], "Generator=\"udrmaker\"")) << answers[0];
}

TEST_F(ReportHub, AThrowingGeneratorIsReportedToTheClientAndTracedForTrgOnly) {
    start("throw");
    tvtest::CaptureStderr err;
    const auto answers = hub->ask({"<QUERY Type=\"TRG\"/>", "<QUERY Type=\"UDR\"/>"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(has(answers[0], "stand-in generator failed")) << answers[0];
    EXPECT_TRUE(has(answers[1], "stand-in generator failed")) << answers[1];
    const std::string text = err.text();
    EXPECT_EQ(count(text, "Exception terminated reportmaker: "), 1) << text;
    EXPECT_FALSE(has(text, "Exception terminated udrmaker")) << text;
    // Every environment is released, also after the failure.
    EXPECT_EQ(count(logText(), "env throw"), 2);
    EXPECT_EQ(count(logText(), "gone throw"), 2);
    EXPECT_EQ(resourcesTaken(), 0);
}

TEST_F(ReportHub, AGeneratorWithoutCreatorGivesEmptyAnswers) {
    start("noreg", "(Trace (REAL TRGQuery 1) (REAL UDRQuery 1))");
    tvtest::CaptureStderr err;
    const auto answers = hub->ask({"<QUERY Type=\"TRG\"/>", "<QUERY Type=\"UDR\"/>"});
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) EXPECT_FALSE(has(a, "DATASET")) << a;
    for (const auto& a : answers) EXPECT_FALSE(has(a, "rror")) << a;
    const std::string text = err.text();
    EXPECT_TRUE(has(text, "Warning: Could not load reportmaker.")) << text;
    EXPECT_TRUE(has(text, "udrmaker finished")) << text;
    EXPECT_FALSE(has(text, "udrmaker executing")) << text;
}

TEST_F(ReportHub, TheLoadWarningIsTracedOnlyWithTheSwitchOn) {
    start("noreg");
    tvtest::CaptureStderr err;
    hub->ask({"<QUERY Type=\"TRG\"/>"});
    EXPECT_FALSE(has(err.text(), "Warning: Could not load reportmaker.")) << err.text();
}

TEST_F(ReportHub, AGeneratorAnsweringNullLeavesTheResultEmpty) {
    start("null");
    const auto answers = hub->ask({"<QUERY Type=\"TRG\"/>", "<QUERY Type=\"UDR\"/>"});
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) EXPECT_FALSE(has(a, "DATASET")) << a;
    EXPECT_EQ(count(logText(), "gone null"), 2);
}

TEST_F(ReportHub, AGeneratorLibraryThatCannotBeOpenedGivesTheLoadersError) {
    start("absent");
    const auto answers = hub->ask({"<QUERY Type=\"TRG\"/>", "<QUERY Type=\"UDR\"/>"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(has(answers[0], "Cannot open library reportmaker.so.1")) << answers[0];
    EXPECT_TRUE(has(answers[1], "Cannot open library udrmaker.so.1")) << answers[1];
    EXPECT_EQ(resourcesTaken(), 0);
}

TEST_F(ReportHub, ARunHoldsOneResourceWhileItLasts) {
    start("sleep");
    int during = -1;
    std::thread asker([&] { hub->ask({"<QUERY Type=\"TRG\"/>"}); });
    EXPECT_TRUE(tvtest::eventually([&] { return has(logText(), "env sleep"); }));
    during = resourcesTaken();
    asker.join();
    EXPECT_EQ(during, 1);
    EXPECT_EQ(resourcesTaken(), 0);
}

TEST_F(ReportHub, ConcurrentRunsEachGetTheirOwnEnvironment) {
    start("sleep", "(TRG (STRING Concurrency 10))");
    std::vector<std::string> failed;
    std::thread failing([&] { failed = hub->askAtOnce(2, "<QUERY Type=\"TRG\" Name=\"fail\"/>"); });
    const auto answers = hub->askAtOnce(8, "<QUERY Type=\"TRG\" Name=\"c\"/>");
    failing.join();
    ASSERT_EQ(answers.size(), 8u);
    ASSERT_EQ(failed.size(), 2u);
    for (const auto& a : answers) EXPECT_TRUE(has(a, "Generator=\"reportmaker\"")) << a;
    for (const auto& a : failed) EXPECT_TRUE(has(a, "stand-in generator failed")) << a;
    EXPECT_EQ(count(logText(), "env sleep"), 10);
    EXPECT_EQ(count(logText(), "gone sleep"), 10);
    EXPECT_EQ(resourcesTaken(), 0);
}

TEST_F(ReportHub, EveryQueryAndEveryCopyHoldsItsOwnResource) {
    start("dataset");
    for (QueryController* controller : {trg, udr}) {
        std::unique_ptr<CvXMLElement> request(
            CvXMLio::elementFromString("<QUERY Type=\"" + controller->type() + "\"/>", nullptr));
        std::unique_ptr<DataQuery> query(controller->makeQuery(*request));
        ASSERT_TRUE(query);
        EXPECT_EQ(resourcesTaken(), 1);
        std::unique_ptr<DataQuery> copy(query->copy());
        EXPECT_EQ(resourcesTaken(), 2);
        EXPECT_EQ(copy->queryType(), controller->type());
        EXPECT_TRUE(copy->noCache());
        query.reset();
        EXPECT_EQ(resourcesTaken(), 1);
        copy.reset();
        EXPECT_EQ(resourcesTaken(), 0);
    }
}

}  // namespace
