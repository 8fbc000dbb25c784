// Aggregation of a perform table: the definitions (AggrTableDef per aggregation group, in
// the run's AggrList), the "aggr" table action and the aggregator. The aggregator builds a
// two-package old-model gateway: one Child object per source row (ids from "0") and one
// Parent object per distinct combination of group-by values (ids from "1"), each Child
// related to its Parent (Parent.Children the reverse). The result columns are collated
// over "Parent" by a table definition in the loader's build, so a column such as
// "sum(Children.calls)" aggregates over a Parent's rows; the result table carries the
// aggregation's table-action id and is queued to the manager.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "loader/tableaction.h"
#include "perftable/handles.h"
#include "sysutil/errorresponse.h"

class CvExpression;
class LogUser;
class ModelDictionary;
class ModelFactory;
class ModelGateWay;

// One result column: its name, the expression evaluated on a Parent and the six flags of
// PerformTableDef::addColumn, in that order.
class AggrColDef : public RWCollectable {
  public:
    AggrColDef(RWEString columnName, RWEString sourceExpression, int keyFlag, int sqlFlag,
               int tsFlag, int idFlag, int dbKeyFlag, int uniqueFlag);
    RWEString columnName;
    RWEString sourceExpression;
    int keyFlag, sqlFlag, tsFlag, idFlag, dbKeyFlag, uniqueFlag;
};

// The definition of one aggregation group; its text is the aggregation's name.
class AggrTableDef : public RWCollectableString {
  public:
    // The group-by list is split at ';' (empty pieces skipped, pieces not trimmed).
    AggrTableDef(RWEString name, RWEString groupByList, RWEString tableActionId, int suppressPKN);
    ~AggrTableDef() override;
    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    const RWEString& tableActionId() const { return _tableActionId; }
    int suppressPKN() const { return _suppressPKN; }

    void addColumn(RWEString columnName, RWEString sourceExpression, int key, int sql,
                   int timestamp, int identifier, int databaseKey, int unique);
    void addGroupByExpression(RWEString expression);
    // Appends every non-empty piece of the list, in order.
    void parseExpressionList(RWEString list, char separator);

    int columnCount() const { return static_cast<int>(_columns.size()); }
    const AggrColDef& column(int i) const { return *_columns[static_cast<size_t>(i)]; }
    int groupByCount() const { return static_cast<int>(_groupBy.size()); }
    const RWEString& groupBy(int i) const { return _groupBy[static_cast<size_t>(i)]; }

  private:
    RWEString _tableActionId;
    std::vector<std::unique_ptr<AggrColDef>> _columns;
    std::vector<RWEString> _groupBy;
    int _suppressPKN;
};

// The run's aggregation definitions by name; owns them.
class AggrList {
  public:
    AggrTableDef* findAggrTable(RWEString name) const;
    // 1 when added; 0 when one of that name is present (the first stays).
    int addAggrTable(RWEString name, RWEString groupByList, RWEString tableActionId, int suppressPKN);
    int entries() const { return static_cast<int>(_defs.size()); }

  private:
    std::map<std::string, std::unique_ptr<AggrTableDef>> _defs;
};

// "aggr": aggregates the table by its definition (attached by configuration, not owned)
// and queues the result.
class AggrTableAction : public TableAction {
  public:
    AggrTableAction(int sequence, RWEString key);
    ErrorResponse execute(PerformTableHandle table, TableActionManager* manager) override;
    RWEString typeName() const override { return "AggrTableAction"; }
    RWEString key() const override { return _key; }
    AggrTableDef* aggrTableDef() const { return _def; }
    void aggrTableDef(AggrTableDef* def) { _def = def; }

  private:
    RWEString _key;
    AggrTableDef* _def = nullptr;
};

// The group-by values of one Parent and the Parent (not owned). Members compare value by
// value with the values' own LT and GT (a null value only equals a null one); the hash is
// one that values the comparison finds equal share: a numeric value hashes as its integer
// part, any other value as its text.
class AggrLookupMember : public RWCollectable {
  public:
    explicit AggrLookupMember(std::vector<CvValue> values);
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }
    unsigned hash() const override;
    // Appends a copy of the value; 0 (a list never refuses).
    int addAttr(const CvValue& value);
    const std::vector<CvValue>& values() const { return _values; }
    ModelDictionary* parent() const { return _parent; }
    void parent(ModelDictionary* object) { _parent = object; }

  private:
    std::vector<CvValue> _values;
    ModelDictionary* _parent = nullptr;
};

// The Parents made so far, found by their group-by values.
class AggrLookupTable {
  public:
    AggrLookupTable();
    ~AggrLookupTable();
    // The Parent of these values, made (next id, f0... set from the values' texts) when new.
    ModelDictionary* findModelDictionary(ModelFactory* parentPackage, std::vector<CvValue> values);
    int parentsCreated() const { return _parents; }

  private:
    std::unordered_map<unsigned, std::vector<std::unique_ptr<AggrLookupMember>>> _members;
    int _parents = 0;
};

class PerformTableAggregator {
  public:
    PerformTableAggregator(PerformTableHandle source, AggrTableDef& definition, LogUser& log);
    ~PerformTableAggregator();
    PerformTableAggregator(const PerformTableAggregator&) = delete;
    PerformTableAggregator& operator=(const PerformTableAggregator&) = delete;

    // The aggregated table (invalid when the gateway could not be built); a failed build
    // adds (1, 1) to `response`.
    PerformTableHandle aggregateTable(ErrorResponse& response);
    // 1 when both packages were made.
    int buildModelGateway();
    RWEString buildParentPackageString() const;
    RWEString buildChildPackageString() const;
    int processSourceTable();
    // The group-by values of the Child, in order.
    std::vector<CvValue> createAttrList(ModelDictionary* child);

    ModelGateWay& gateway() { return *_gateway; }
    ModelFactory* parentPackage() const { return _parent; }
    ModelFactory* childPackage() const { return _child; }

  private:
    PerformTableHandle _source;
    AggrTableDef& _definition;
    std::unique_ptr<ModelGateWay> _gateway;
    ModelFactory* _parent = nullptr;
    ModelFactory* _child = nullptr;
    LogUser& _log;
    // The group-by expressions compiled against Child, once per run.
    std::vector<std::unique_ptr<CvExpression>> _groupBy;
};
