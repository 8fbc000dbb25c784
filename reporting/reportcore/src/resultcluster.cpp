// Result clusters: the result tables of the entity cluster tree of user-defined reports.
#include "reportcore/resultcluster.h"

#include "kit/collections.h"
#include "perftable/performtable.h"
#include "reportcore/clusterrows.h"
#include "reportcore/reportrowfilter.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportfielddef.h"

ResultCluster::ResultCluster(PREntityContext* context, LogUser& log)
    : PREntityCluster(context),
      _content(std::make_unique<ReportContent>(log, RWEString("dummy"))),
      _filter(std::make_unique<ReportRowFilter>(*_content, 1, nullptr, nullptr)) {}

ResultCluster::~ResultCluster() = default;

PerformTableHandle ResultCluster::handle() const {
    return _table ? *_table : PerformTableHandle();
}

void ResultCluster::setHandle(PerformTableHandle table) {
    _table = std::make_unique<PerformTableHandle>(table);
}

void ResultCluster::noteFieldDef(ReportFieldDef& field) {
    _content->addReportFieldDef(field.clone());
}

PerformRowValidator* ResultCluster::performRowValidator() { return _filter.get(); }

void ResultCluster::preCollateResults(EntityManager* entities) {
    if (!isLeaf()) {
        PREntityCluster::preCollateResults(entities);
        return;
    }
    if (!_table || !_table->table()) return;
    RWOrdered handles;
    _table->table()->fetchAllRowHandles(handles);
    for (size_t i = 0; i < handles.entries(); ++i) {
        auto* row = static_cast<PerformRowHandle*>(handles.at(i));
        addRow(new ClusterRowHandle(new DataClusterRow(*row, entities)));
    }
    handles.clearAndDestroy();
}

int ResultCluster::indexForField(int& index, RWEString field) {
    if (!isLeaf()) return PREntityCluster::indexForField(index, field);
    if (!_table || !_table->table()) return 0;
    PerformTable* table = _table->table();
    const int p = table->indexOfColumn(field);
    if (p >= 0) {
        index += p - 1;
        return 1;
    }
    index += table->columnCount() - 1;
    return 0;
}

RWEString ResultCluster::columnHeadings() {
    RWEString out;
    if (!_table || !_table->table()) return out;
    PerformTable* table = _table->table();
    for (int c = 1; c < table->columnCount(); ++c) {
        if (c > 1) out += "\t";
        out += table->columnHeading(c, 0);
    }
    return out;
}

ResultClusterFactory::~ResultClusterFactory() = default;

PREntityCluster* ResultClusterFactory::createCluster(PREntityContext* context) {
    return new ResultCluster(context, _log);
}
