#include "vendorconfig/harnexreportfactory.h"

#include <deque>
#include <mutex>

#include "cfgaudit/lafneighbourreports.h"
#include "cfgaudit/tablereports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "kitext/exception.h"

namespace {

template <class Report>
HarnexConfigReport* make(const RWEString& name, int, XMLQueryInterface& connection,
                         ReportDataManager& dm, LogUser& log) {
    return new Report(name, connection, dm, log);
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
