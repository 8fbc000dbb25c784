// Table sets: the tables of one dictionary table id, one per summary, with the loader source
// and frequency of each; the rules relating a table's variant names; and the table entity,
// an entity that stands for one base table.
#pragma once

#include "dictmodel/entity.h"
#include "dictmodel/functionsets.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class PRDictionaryTable;

// The string is the table set id. Shared by the context manager and the attributes that hold
// it through its use count: the holder that brings the count below 1 destroys the set.
class PRTableSet : public RWCollectableString {
  public:
    PRTableSet(const RWEString& tableSetId, const RWEString& entityId, int timeSeries);
    PRTableSet(const PRTableSet&) = delete;
    PRTableSet& operator=(const PRTableSet&) = delete;
    // Destroys its table records.
    ~PRTableSet() override;

    // The first table sets the base name; with useView 1 the view name is kept.
    void addTable(const RWEString& summaryId, const RWEString& tableName, const RWEString& summaryColumn,
                  int timeSeries, int loaderSourceId, int frequencyId, int useView);
    // From the first record of the summary: empty, -1 and 0 when there is none.
    RWEString tableName(const RWEString& summaryId) const;
    int loaderSourceId(const RWEString& summaryId) const;
    int frequencyId(const RWEString& summaryId) const;
    // Exact comparison; the case argument has no effect.
    int contains(const RWCString& tableName, RWCString::caseCompare cmp = RWCString::exact) const;
    int contains(const char* tableName, RWCString::caseCompare cmp = RWCString::exact) const;
    // The name without a variant suffix (_VRT, _VBH, _VDS, _VWS, _VMS, _TAB, _DBH, _DSM,
    // _WSM, _MSM); other names unchanged.
    static RWEString baseTableName(const RWEString& tableName);
    // _TAB -> _VRT, _DSM -> _VDS, _WSM -> _VWS, _MSM -> _VMS; other names unchanged.
    RWEString translateTableName(const RWEString& tableName);
    // One "DictionaryTable" OBJECT element per record, into `out`, which owns them.
    void xmlData(RWOrdered& out) const;

    int timeSeries() const { return _timeSeries; }
    const RWEString& baseTableName() const { return _baseTableName; }
    const RWEString& entityId() const { return _entityId; }
    int entries() const { return static_cast<int>(_tables.entries()); }

    // Counted by the context manager and by every attribute that holds the set.
    int useCount = 0;

  private:
    const PRDictionaryTable* first(const RWEString& summaryId) const;

    int _timeSeries;
    RWEString _baseTableName;
    RWEString _entityId;
    RWOrdered _tables;
};

class PRTableEntity : public PREntity {
  public:
    // The context manager passes the base table name as both.
    PRTableEntity(const RWEString& id, const RWEString& name);
    ~PRTableEntity() override;

    EntityType entityType() const override { return Table; }
    RWEString tableName(const RWEString& summaryId) const { return _tableSet.tableName(summaryId); }
    RWEString function(CvTimeAggregation aggregation) const { return _functionSet.function(aggregation); }
    void addFunction(CvTimeAggregation aggregation, const RWEString& sql) { _functionSet.addFunction(aggregation, sql); }
    PRTableSet& tableSet() { return _tableSet; }
    PRFunctionSet& functionSet() { return _functionSet; }

  private:
    PRTableSet _tableSet;
    PRFunctionSet _functionSet;
};
