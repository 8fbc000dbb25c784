// The report engine configured from definition DATASET texts on the test database: the
// process-manager link under each process name (the stand-in cvpm records its frames), no
// link for a UDR report or without a service, the morphing resolver of a call-failure
// report, stored summaries, the missing scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurefixture.h"
#include "dictmodel/contexts.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportsupport/reportpmlink.h"
#include "testing/cvpm.h"
#include "testing/thrown.h"

namespace {

using configtest::ConfigureDb;
using configtest::dataset;
using tvtest::messageOf;

class EngineConfigure : public ConfigureDb {
  protected:
    void SetUp() override {
        ConfigureDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static const bool built = DDManager::instance()->configure(nullptr) == 1;
        ASSERT_TRUE(built);
    }
    // A probe of our own after the engine: the stand-in then has seen exactly one client.
    static std::vector<tvtest::CvpmFrame> probeOnly(tvtest::FakeCvpm& cvpm) {
        {
            ReportPMLink probe("probe", cvpm.address().c_str(), 1);
            probe.connect();
        }
        return cvpm.frames();
    }
};

}  // namespace

TEST_F(EngineConfigure, TheProcessManagerLinkUnderEachProcessName) {
    const struct {
        int countType;
        const char* reportType;
        const char* process;
        const char* countTrace;
    } cases[] = {
        {20, "X", "pcmdc", "PCMDCOUNTTYPE := 20"},
        {19, "X", "cpfc", "CPFAILCOUNTTYPE := 19"},
        {20, "CPFail Message", "trg", "PCMDCOUNTTYPE := 20"},
        {0, "X", "trg", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process + std::string(" ") + c.reportType + " " + std::to_string(c.countType));
        tvtest::FakeCvpm cvpm;
        options.pm = cvpm.address().c_str();
        auto def = source("12");
        def->_cpFailCountType = c.countType;
        def->_reportType = c.reportType;
        def->_dn = "5551234";
        const std::string text = dataset(*def);
        log.traces.str("");
        {
            auto e = engine("12");
            ASSERT_EQ(e->configureReportDef(text.c_str()), 1);
            ASSERT_NE(e->_pmLink, nullptr);
            EXPECT_EQ(e->isCPFail(), c.countType != 0 ? 1 : 0);
        }
        const std::vector<tvtest::CvpmFrame> frames = cvpm.frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_NE(frames[0].text.find(std::string("<CONNECT Type=\"transient\" Process=\"") + c.process + "\""),
                  std::string::npos)
            << frames[0].text;
        EXPECT_NE(frames[0].text.find("TaskId=\"12\""), std::string::npos) << frames[0].text;
        EXPECT_EQ(frames[1].text, "<COMMAND Type=\"Name\" Report=\"R12\"/>\n");
        const std::string traces = log.traces.str();
        EXPECT_NE(traces.find("Configure the report def"), std::string::npos) << traces;
        EXPECT_NE(traces.find("reportName=\"R12\" reportType="), std::string::npos) << traces;
        if (c.countTrace) {
            EXPECT_NE(traces.find(c.countTrace), std::string::npos) << traces;
        }
    }
}

TEST_F(EngineConfigure, NoLinkForAUDRReportOrWithoutAService) {
    {
        tvtest::FakeCvpm cvpm({"--clients", "1"});
        options.pm = cvpm.address().c_str();
        auto def = source("12");
        def->_reportType = "UDR";
        auto e = engine("12");
        ASSERT_EQ(e->configureReportDef(dataset(*def).c_str()), 1);
        EXPECT_EQ(e->isUDR(), 1);
        EXPECT_EQ(e->_pmLink, nullptr);
        const std::vector<tvtest::CvpmFrame> frames = probeOnly(cvpm);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_NE(frames[0].text.find("Process=\"probe\""), std::string::npos) << frames[0].text;
    }
    options.pm = "";
    auto def = source("12");
    def->_cpFailCountType = 20;
    auto e = engine("12");
    ASSERT_EQ(e->configureReportDef(dataset(*def).c_str()), 1);
    EXPECT_EQ(e->_pmLink, nullptr);
}

TEST_F(EngineConfigure, TheResolverOfACallFailureReportMorphs) {
    for (const char* dn : {"", "5551234"}) {
        auto def = source("12");
        def->_cpFailCountType = 20;
        def->_dn = dn;
        auto e = engine("12");
        ASSERT_EQ(e->configureReportDef(dataset(*def).c_str()), 1);
        auto* morph = dynamic_cast<MorphEntityContextResolver*>(e->_contextResolver.get());
        ASSERT_NE(morph, nullptr) << dn;
        EXPECT_EQ(morph->dnEmpty(), *dn ? 0 : 1) << dn;
        EXPECT_EQ(morph->cpFailType(), 20);
        ASSERT_NE(e->_entityManager, nullptr);
        ASSERT_NE(e->_bhDataManager, nullptr);
        EXPECT_EQ(e->_ddHandle.getBody()->getEntityId("ECP"), "6");
    }
    auto plain = source("12");
    auto e = engine("12");
    ASSERT_EQ(e->configureReportDef(dataset(*plain).c_str()), 1);
    ASSERT_NE(e->_contextResolver, nullptr);
    EXPECT_EQ(dynamic_cast<MorphEntityContextResolver*>(e->_contextResolver.get()), nullptr);
    EXPECT_EQ(e->_cpFailCount, nullptr);
}

TEST_F(EngineConfigure, StoredSummariesOfTheTextOrNone) {
    auto def = source("12");
    for (const char* id : {"5", "6"})
        def->_storedSummaries.insert(
            new StoredSummaryDef(id, "Day", "3", RWDate(1, 3, 2024), RWDate(9, 3, 2024), 0));
    auto e = engine("12");
    ASSERT_EQ(e->configureReportDef(dataset(*def).c_str()), 1);
    EXPECT_EQ(e->_storedSummaries.entries(), 2u);
    ASSERT_NE(e->_dtScope, nullptr);
    EXPECT_EQ(e->_dtScope, e->_reportDef->dateTimeScope());
    EXPECT_EQ(e->_reportDef->database().password(), "");
    EXPECT_EQ(e->_reportDef->database().username(), tvtest::envText("DBUSER"));

    auto none = engine("12");
    ASSERT_EQ(none->configureReportDef(dataset(*source("12")).c_str()), 1);
    EXPECT_EQ(none->_storedSummaries.entries(), 0u);
    EXPECT_EQ(none->_reportDef->reportName(), "R12");
}

TEST_F(EngineConfigure, ADefinitionWithoutAScopeFails) {
    auto def = std::make_unique<configtest::SourceDef>(log, "12");
    def->setContextId("1");
    def->setEntityId("3");
    def->_reportName = "NoScope";
    const std::string text = dataset(*def);
    auto e = engine("12");
    log.traces.str("");
    const std::string message = messageOf([&] { e->configureReportDef(text.c_str()); });
    EXPECT_EQ(message, "nil _dtScope from: \nName: NoScope\nId: 12 JobId:  BusyHourId: " +
                           std::string(e->_reportDef->busyHourId().data()));
    const std::string traces = log.traces.str();
    const size_t first = traces.find(message);
    ASSERT_NE(first, std::string::npos) << traces;
    EXPECT_NE(traces.find(text, first + message.size()), std::string::npos) << traces;
    EXPECT_EQ(traces.find("reportName="), std::string::npos) << traces;
    // What the configuration made stays with the engine.
    EXPECT_NE(e->_reportDef, nullptr);
}

TEST_F(EngineConfigure, TheScenarioHookChangesNothing) {
    auto e = engine("12");
    EXPECT_EQ(e->configureScenarioDef("<anything/>"), 0);
    EXPECT_EQ(e->_reportDef, nullptr);
}
