// Result clusters of user-defined reports: a node of the report's entity cluster tree that
// carries the result table of its entity context, the report fields noted for it (in a
// content named "dummy") and a ReportRowFilter over them; a leaf hands its table's rows to
// the tree's collation. ResultClusterFactory makes the tree's clusters as ResultClusters.
#pragma once

#include <memory>

#include "dictmodel/clusters.h"
#include "perftable/handles.h"

class LogUser;
class PerformRowValidator;
class ReportContent;
class ReportFieldDef;
class ReportRowFilter;

// Holds the result table of a ResultCluster. A base declared before the cluster's own, so
// that the table outlives the cluster's rows: a row's handle keeps its row alive and the row
// its table, and a table whose last handle went before its rows' was never freed.
struct ResultClusterTable {
    std::unique_ptr<PerformTableHandle> _table;
};

class ResultCluster : private ResultClusterTable, public PREntityCluster {
  public:
    ResultCluster(PREntityContext* context, LogUser& log);
    ~ResultCluster() override;

    // A result table is set.
    int isValid() const { return _table != nullptr; }
    // A copy of the result table's handle (an empty handle before setHandle).
    PerformTableHandle handle() const;
    void setHandle(PerformTableHandle table);
    // Appends a copy of the field to the cluster's content.
    void noteFieldDef(ReportFieldDef& field);
    // The cluster's row filter, for the definition that builds its table.
    PerformRowValidator* performRowValidator();
    ReportContent& content() { return *_content; }

    // A leaf: every row of its table as a DataClusterRow, in table order; otherwise the
    // children's.
    void preCollateResults(EntityManager* entities) override;
    // A leaf: the field's column p among its table's: index += p - 1, true; else index +=
    // column count - 1, false. Otherwise the children's, in order.
    int indexForField(int& index, RWEString field) override;
    // Headings (line 0) of columns 1 to the last, joined by tabs.
    RWEString columnHeadings() override;

  private:
    std::unique_ptr<ReportContent> _content;
    std::unique_ptr<ReportRowFilter> _filter;
};

class ResultClusterFactory : public EntityClusterFactory {
  public:
    explicit ResultClusterFactory(LogUser& log) : _log(log) {}
    ~ResultClusterFactory() override;
    // A new ResultCluster owned by the cluster tree.
    PREntityCluster* createCluster(PREntityContext* context) override;

  private:
    LogUser& _log;
};
