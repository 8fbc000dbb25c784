// The individual report's pages: one sub-table detail per element or per time stamp.
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/subtable.h"
#include "reportcore/reportdetailtable.h"
#include "reportcore/reportengine.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

constexpr ReportDataType kIndividual = 2;

// The individual table's sub-tables of one key part, sorted by id text; freed on every path.
class SubTables {
  public:
    SubTables(const PerformTableHandle& table, int part) {
        if (table.isValid()) table.table()->fetchSubTables(_tables, part);
    }
    ~SubTables() { _tables.clearAndDestroy(); }
    SubTables(const SubTables&) = delete;
    SubTables& operator=(const SubTables&) = delete;

    size_t size() const { return _tables.entries(); }
    const PerformSubTable& at(size_t i) const {
        return *static_cast<PerformSubTable*>(_tables.at(i));
    }

  private:
    RWSortedVector _tables{RWCollection::DEFAULT_CAPACITY};
};

// A matrix made without a page would belong to no one.
void requirePage(const ReportPage* page, const char* operation) {
    if (!page) throw CvException(RWEString("ReportEngine::") + operation + "(): no page");
}

}  // namespace

int ReportEngine::doElementAndTime(PerformTableHandle individual, ReportPage* page) {
    CvTraceStatic::output("ReportEngine::doElementAndTime", "", _logUser->errorStream());
    ReportDef& def = definition("doElementAndTime");
    requirePage(page, "doElementAndTime");
    const PerformTableHandle summary = summaryTable();
    const auto started = std::chrono::high_resolution_clock::now();
    const SubTables subTables(individual, 0);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::high_resolution_clock::now() - started)
                             .count() /
                         1000000;
    CvTraceStatic::output(
        "ReportEngine::doElementAndTime",
        ("fetchSubTables (RWESortedVector): " + std::to_string(elapsed) + " ms").c_str(),
        _logUser->errorStream());

    // By report name; of instances sharing one, the first in id text order keeps the page.
    std::map<std::string, const PerformSubTable*> byName;
    for (size_t i = 0; i < subTables.size(); ++i) {
        const PerformSubTable& sub = subTables.at(i);
        const RWEString name = reportNameForInstance(rwLeadingInt(sub.Id().data()));
        const auto [at, added] = byName.emplace(name.str(), &sub);
        if (!added)
            _logUser->log(
                ("Individual element report: instance " + sub.Id() + " shares the report name \"" +
                 name + "\" with instance " + at->second->Id() + "; its rows are left out\n")
                    .data(),
                2);
    }

    for (const auto& [name, sub] : byName) {
        _logUser->log(("Extracting Individual Element Report for: " + sub->Id() + "\n").data(), 2);
        const PerformRowHandle row =
            summary.isValid() ? summary->fetchFirstRow(sub->Id(), 0) : PerformRowHandle();
        if (!row.isValid()) continue;
        auto* detail = new ReportDetailSub(*sub, row, _confidenceFactor, _detailLabel);
        new ReportMatrix(page, detail, summaryLabel(row), kIndividual, def, RWEString());
    }
    return 1;
}

int ReportEngine::doTimeAndElement(PerformTableHandle individual, ReportPage* page) {
    CvTraceStatic::output("ReportEngine::doTimeAndElement", "", _logUser->errorStream());
    const PerformTableHandle summary = summaryTable();
    ReportDef& def = definition("doTimeAndElement");
    requirePage(page, "doTimeAndElement");
    const SubTables subTables(individual, 1);
    for (size_t i = 0; i < subTables.size(); ++i) {
        const PerformSubTable& sub = subTables.at(i);
        _logUser->log(("Extracting Individual Time Report for: " + sub.Id() + "\n").data(), 2);
        const PerformRowHandle row =
            summary.isValid() ? summary->fetchFirstRow(sub.Id(), 0) : PerformRowHandle();
        if (!row.isValid()) continue;
        auto* detail = new ReportDetailSub(sub, row, _confidenceFactor, _detailLabel);
        new ReportMatrix(page, detail, summaryLabel(row), kIndividual, def, def.blankLabel());
    }
    return 1;
}
