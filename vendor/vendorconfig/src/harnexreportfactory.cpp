#include "vendorconfig/harnexreportfactory.h"

#include <deque>
#include <mutex>

#include "cfgaudit/lafchannelreports.h"
#include "cfgaudit/lafhandoffreports.h"
#include "cfgaudit/lafneighbourreports.h"
#include "cfgaudit/neighbouraudits.h"
#include "cfgaudit/definedreports.h"
#include "cfgaudit/foldreports.h"
#include "cfgaudit/proctablereports.h"
#include "cfgaudit/tablereports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "kitext/exception.h"

namespace {

template <class Report>
HarnexConfigReport* make(const RWEString& name, int, XMLQueryInterface& connection,
                         ReportDataManager& dm, LogUser& log) {
    return new Report(name, connection, dm, log);
}

// A report whose constructor takes the entry's variant last.
template <class Report>
HarnexConfigReport* makeVariant(const RWEString& name, int variant,
                                XMLQueryInterface& connection, ReportDataManager& dm,
                                LogUser& log) {
    return new Report(name, connection, dm, log, variant);
}

// The channel usage report: the entry's variant is its option (0 co-channel).
HarnexConfigReport* makeChannelUsage(const RWEString& name, int variant,
                                     XMLQueryInterface& connection, ReportDataManager& dm,
                                     LogUser& log) {
    return new HarnexLAFChannelUsageReport(
        name, connection, dm, log,
        static_cast<HarnexLAFChannelUsageReport::ReportOption>(variant));
}

struct Table {
    std::mutex mutex;
    std::deque<HarnexReportFactory::Entry> entries;
};

Table& table() {
    static Table* t = [] {
        auto* fresh = new Table;
        fresh->entries = {
            {"Generic DCS Frame Technology", "GenericDcsReport", 0, 1,
             make<HarnexGenericDcsReport>},
            {"Frame Gain Differential", "FgDiffReport", 0, 1, make<HarnexFgDiffReport>},
            {"Setup Channel", "SetupChannelReport", 0, 1, make<HarnexSetupChannelReport>},
            {"MAHO List", "MahoListReport", 0, 1, make<HarnexMahoListReport>},
            {"Neighbor Timer", "NeighborTimerReport", 0, 1, make<HarnexNeighborTimerReport>},
            {"Threshold", "ThresholdReport", 0, 1, make<HarnexThresholdReport>},
            {"Neighbor List", "NeighborListReport", 0, 1, make<HarnexNeighborListReport>},
            {"LMT Microcell", "LmtMicrocellReport", 0, 1, make<HarnexLmtMicrocellReport>},
            // Made once per voice LAF.
            {"Inverse Neighbor", "LAFInverseNeighborListReport", 0, 0,
             make<HarnexLAFInverseNeighbourListReport>},
            {"CDMA Inverse Neighbor", "LAFCDMAInverseNeighborListReport", 0, 0,
             make<HarnexLAFCDMAInverseNeighbourListReport>},
            {"CDMA Inverse Directed Handoff Neighbor", "LAFCDMAInvDHNeighborListReport", 0, 0,
             make<HarnexLAF_CDMA_InvDHNeighbourListReport>},
            {"CDMA Directed Handoff Neighbor List", "LAFCDMACDHNLReport", 0, 0,
             make<HarnexLAF_CDMA_CDHNL>},
            {"CDMA Inverse Directed Handoff Neighbor List", "LAFCDMAInvCDHNLReport", 0, 0,
             make<HarnexLAF_CDMA_InvCDHNL>},
            {"Channel Assignment", "LAFChannelAssignmentReport", 0, 0,
             make<HarnexLAFChannelAssignmentReport>},
            {"Co-Channel Usage", "LAFCoChannelUsageReport",
             HarnexLAFChannelUsageReport::CoChannelUsage, 0, makeChannelUsage},
            {"Adjacent Channel Usage", "LAFAdjChannelUsageReport",
             HarnexLAFChannelUsageReport::AdjacentChannelUsage, 0, makeChannelUsage},
            {"Trunk Group Radios", "TrunkGroupReport", 0, 1, make<HarnexTrunkGroupReport>},
            {"CDMA Neighbor List", "CdmaNeighborListReport", 0, 1,
             make<HarnexCdmaNeighborListReport>},
            {"Cell Location", "LatLongElevReport", 0, 1, make<HarnexLatLongElevReport>},
            {"DRL Last Retry Bit", "DrlLastRetryBitReport", 0, 1,
             make<HarnexDrlLastRetryBitReport>},
            {"SS Indicator", "SSIndicatorReport", 0, 1, make<HarnexSSIndicatorReport>},
            {"Channel List by Channel", "ChannelListByChannelReport", 1, 1,
             makeVariant<HarnexChannelListReport>},
            {"Channel List by Cell", "ChannelListByCellReport", 0, 1,
             makeVariant<HarnexChannelListReport>},
            {"Channel Set Usage", "ChannelSetUsageReport", 0, 1,
             make<HarnexChannelSetUsageReport>},
            {"CDMA Channel Element", "CdmaCeReport", 0, 1, make<HarnexCdmaCeReport>},
            {"DCC/MAC", "DccMacReport", 0, 1, make<HarnexDccMacReport>},
            {"Dynamic Power", "DynamicPowerReport", 0, 1, make<HarnexDynamicPowerReport>},
            {"Group 1/2 Neighbor Audit", "Group1_2NA", 0, 1, make<HarnexGroup1_2NA>},
            {"CDMA Neighbor Audit", "CDMANbr", 0, 1, make<HarnexCDMANbr>},
            {"MAHO Neighbor Audit", "MAHONbrAudit", 0, 1, make<HarnexMAHONbrAudit>},
            {"Reselection List Audit", "ReselectionList", 0, 1, make<HarnexReselectionList>},
            {"Directed Retry Audit", "DRLAudit", 0, 1, make<HarnexDRLAuditReport>},
            {"DCA Interfering TNN Audit", "DCAAudit", 0, 1, make<HarnexDCAAuditReport>},
        };
        return fresh;
    }();
    return *t;
}

}  // namespace

HarnexReportFactory::HarnexReportFactory(LogUser& log, XMLQueryInterface& connection,
                                         ReportDataManager& dm)
    : _log(log), _connection(connection), _dataManager(dm) {}

void HarnexReportFactory::registerReport(const Entry& entry) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (Entry& e : t.entries)
        if (e.templateName == entry.templateName) {
            e = entry;
            return;
        }
    t.entries.push_back(entry);
}

const HarnexReportFactory::Entry* HarnexReportFactory::find(const RWEString& templateName) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const Entry& e : t.entries)
        if (e.templateName == templateName) return &e;
    return nullptr;
}

std::vector<HarnexReportFactory::Entry> HarnexReportFactory::entries() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return {t.entries.begin(), t.entries.end()};
}

const HarnexReportFactory::Entry& HarnexReportFactory::lookup(const RWEString& templateName) {
    const Entry* e = find(templateName);
    if (!e) throw CvException("No configuration report for template: " + templateName);
    return *e;
}

int HarnexReportFactory::getReportType(HarnexReportInfo& info) {
    return lookup(info.templateName).kind;
}

HarnexConfigReport* HarnexReportFactory::getReporter(HarnexReportInfo& info) {
    const Entry e = lookup(info.templateName);
    return e.make(e.reportName, e.variant, _connection, _dataManager, _log);
}
