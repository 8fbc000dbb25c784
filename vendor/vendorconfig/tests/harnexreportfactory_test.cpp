// The report factory over the deployment query set on the private cluster: every template
// answers a report of its class whose own QUERY the set holds, unknown templates fail,
// tests enter classes of their own; and every QUERY of the set runs on the schema.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cfgaudit/lafchannelreports.h"
#include "cfgaudit/lafhandoffreports.h"
#include "cfgaudit/lafneighbourreports.h"
#include "cfgaudit/neighbouraudits.h"
#include "cfgaudit/definedreports.h"
#include "cfgaudit/foldreports.h"
#include "cfgaudit/proctablereports.h"
#include "cfgaudit/tablereports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "testing/thrown.h"
#include "vendorconfig/harnexreportfactory.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

class FactoryTest : public tvtest::ReportDb {
  protected:
    std::unique_ptr<HarnexReportInfo> info(const std::string& templateName) {
        tvtest::TaskNames names;
        names.templateName = templateName;
        return tvtest::taskInfo(names);
    }
};

template <class R>
bool is(HarnexConfigReport* r) {
    return dynamic_cast<R*>(r) != nullptr;
}

TEST_F(FactoryTest, EveryTemplateAnswersItsReport) {
    HarnexReportFactory factory(log, *connection, *dm);
    const std::pair<const char*, std::function<bool(HarnexConfigReport*)>> table[] = {
        {"Generic DCS Frame Technology", is<HarnexGenericDcsReport>},
        {"Frame Gain Differential", is<HarnexFgDiffReport>},
        {"Setup Channel", is<HarnexSetupChannelReport>},
        {"MAHO List", is<HarnexMahoListReport>},
        {"Neighbor Timer", is<HarnexNeighborTimerReport>},
        {"Threshold", is<HarnexThresholdReport>},
        {"Neighbor List", is<HarnexNeighborListReport>},
        {"LMT Microcell", is<HarnexLmtMicrocellReport>},
        {"Trunk Group Radios", is<HarnexTrunkGroupReport>},
        {"CDMA Neighbor List", is<HarnexCdmaNeighborListReport>},
        {"Cell Location", is<HarnexLatLongElevReport>},
        {"DRL Last Retry Bit", is<HarnexDrlLastRetryBitReport>},
        {"SS Indicator", is<HarnexSSIndicatorReport>},
        {"Channel List by Channel",
         [](HarnexConfigReport* r) {
             auto* c = dynamic_cast<HarnexChannelListReport*>(r);
             return c && c->byChannel != 0 && c->queryName() == "ChannelListByChannel";
         }},
        {"Channel List by Cell",
         [](HarnexConfigReport* r) {
             auto* c = dynamic_cast<HarnexChannelListReport*>(r);
             return c && c->byChannel == 0 && c->queryName() == "ChannelListByCell";
         }},
        {"Channel Set Usage", is<HarnexChannelSetUsageReport>},
        {"CDMA Channel Element", is<HarnexCdmaCeReport>},
        {"DCC/MAC", is<HarnexDccMacReport>},
        {"Dynamic Power", is<HarnexDynamicPowerReport>},
        {"Group 1/2 Neighbor Audit", is<HarnexGroup1_2NA>},
        {"CDMA Neighbor Audit", is<HarnexCDMANbr>},
        {"MAHO Neighbor Audit", is<HarnexMAHONbrAudit>},
        {"Reselection List Audit", is<HarnexReselectionList>},
        {"Directed Retry Audit", is<HarnexDRLAuditReport>},
        {"DCA Interfering TNN Audit", is<HarnexDCAAuditReport>},
    };
    for (const auto& [name, check] : table) {
        SCOPED_TRACE(name);
        auto task = info(name);
        EXPECT_EQ(factory.getReportType(*task), 1);
        std::unique_ptr<HarnexConfigReport> report(factory.getReporter(*task));
        ASSERT_TRUE(report);
        EXPECT_TRUE(check(report.get()));
        EXPECT_NE(dm->query(report->reportTitle()), nullptr);
    }
    // The reports made once per voice LAF.
    const std::pair<const char*, std::function<bool(HarnexConfigReport*)>> perLaf[] = {
        {"Inverse Neighbor", is<HarnexLAFInverseNeighbourListReport>},
        {"CDMA Inverse Neighbor", is<HarnexLAFCDMAInverseNeighbourListReport>},
        {"CDMA Inverse Directed Handoff Neighbor", is<HarnexLAF_CDMA_InvDHNeighbourListReport>},
        {"CDMA Directed Handoff Neighbor List", is<HarnexLAF_CDMA_CDHNL>},
        {"CDMA Inverse Directed Handoff Neighbor List", is<HarnexLAF_CDMA_InvCDHNL>},
        {"Channel Assignment", is<HarnexLAFChannelAssignmentReport>},
        {"Co-Channel Usage",
         [](HarnexConfigReport* r) {
             auto* u = dynamic_cast<HarnexLAFChannelUsageReport*>(r);
             return u && u->reportOption == HarnexLAFChannelUsageReport::CoChannelUsage;
         }},
        {"Adjacent Channel Usage",
         [](HarnexConfigReport* r) {
             auto* u = dynamic_cast<HarnexLAFChannelUsageReport*>(r);
             return u && u->reportOption == HarnexLAFChannelUsageReport::AdjacentChannelUsage;
         }},
    };
    for (const auto& [name, check] : perLaf) {
        SCOPED_TRACE(name);
        auto task = info(name);
        EXPECT_EQ(factory.getReportType(*task), 0);
        std::unique_ptr<HarnexConfigReport> report(factory.getReporter(*task));
        EXPECT_TRUE(check(report.get()));
    }
    // Every entry of the table, those of later families too, builds on the set.
    for (const HarnexReportFactory::Entry& e : HarnexReportFactory::entries()) {
        SCOPED_TRACE(e.templateName.data());
        auto task = info(e.templateName.str());
        std::unique_ptr<HarnexConfigReport> report(factory.getReporter(*task));
        EXPECT_EQ(report->reportTitle(), e.reportName);
        EXPECT_EQ(report->queryDefinition(), dm->query(e.reportName));
    }
}

class OwnReport : public HarnexSingleSheetScenarioReport {
  public:
    OwnReport(const RWEString& name, int variant, XMLQueryInterface& q, ReportDataManager& d,
              LogUser& l)
        : HarnexSingleSheetScenarioReport(name, q, d, l), variant(variant) {}
    int variant;
};

TEST_F(FactoryTest, UnknownTemplatesFailAndTestsEnterTheirOwn) {
    HarnexReportFactory factory(log, *connection, *dm);
    auto unknown = info("No Such Template");
    EXPECT_EQ(messageOf([&] { factory.getReportType(*unknown); }),
              "No configuration report for template: No Such Template");
    EXPECT_EQ(messageOf([&] { delete factory.getReporter(*unknown); }),
              "No configuration report for template: No Such Template");

    HarnexReportFactory::Entry own;
    own.templateName = "Own Test Template";
    own.reportName = "GenericDcsReport";
    own.variant = 7;
    own.kind = 0;
    own.make = [](const RWEString& name, int variant, XMLQueryInterface& q,
                  ReportDataManager& d, LogUser& l) -> HarnexConfigReport* {
        return new OwnReport(name, variant, q, d, l);
    };
    HarnexReportFactory::registerReport(own);
    auto task = info("Own Test Template");
    EXPECT_EQ(factory.getReportType(*task), 0);
    std::unique_ptr<HarnexConfigReport> report(factory.getReporter(*task));
    ASSERT_TRUE(is<OwnReport>(report.get()));
    EXPECT_EQ(static_cast<OwnReport*>(report.get())->variant, 7);

    // A report name the set lacks fails at construction, with the data manager's text.
    own.reportName = "Missing";
    HarnexReportFactory::registerReport(own);
    EXPECT_EQ(messageOf([&] { delete factory.getReporter(*task); }),
              "Query not defined in XML query set: Missing");
}

TEST_F(FactoryTest, EveryQueryOfTheSetRunsOnTheSchema) {
    execute("CREATE TABLE IF NOT EXISTS vt_findings (ecp_instance_id integer, ecp text, "
            "system_id integer, cell integer, cell_name text)");
    execute("DELETE FROM vt_findings");
    execute("INSERT INTO vt_findings VALUES (102, '2', 1, 1, 'a'), (110, '10', 1, 2, 'b')");
    RWOrdered queries = querySet->getNamedElements("QUERY");
    int run = 0;
    for (RWCollectable* c : queries) {
        auto* q = static_cast<CvXMLElement*>(c);
        std::string sql = q->getAttribute("Select").str();
        if (sql.empty()) continue;
        SCOPED_TRACE(q->getAttribute("Name").str());
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%instance", "102"},
                                          {"%tbl", "vt_findings"}, {"%tmp", "vt_findings"},
                                          {"%ids", "(1, 2)"}, {"%id", "102"}, {"%system", "1"}, {"%ecp", "10"},
                                          {"%cell", "1"}, {"%antenna", "1"}, {"%vlaf", "1"},
                                          {"%CHAN_SET_PLAN_ID", "1"}, {"%chanset", "1"}}) {
            const size_t at = sql.find(mark);
            if (at != std::string::npos) sql.replace(at, mark.size(), value);
        }
        EXPECT_EQ(sql.find('%'), std::string::npos) << sql;
        EXPECT_EQ(messageOf([&] { select(sql); }), "(no exception)") << sql;
        ++run;
    }
    EXPECT_GE(run, 11);
}

}  // namespace
