// The aggregation definition model: a definition (CvAgDef) owns its output columns
// (CvAgColDef), each column its column map, counters and actions; the visitors collect what
// a definition's expressions use (CvAgDefVisitor) and the value types of a column's actions
// (CvAgTypeVisitor). CvAgColDefFactory makes columns by aggregation type name.
#pragma once

#include <memory>
#include <mutex>

#include "aggcore/agblock.h"
#include "formula/expnode.h"
#include "formula/value.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/tcollections.h"
#include "kit/time.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvAgColDef;
class CvAgColumnMap;
class CvAgDef;
class CvAgDefVisitor;
class CvAgPackage;
class CvAgRule;
class CvAgRuleSet;
class CvAgTypeVisitor;
class CvColumn;
class CvExpState;
class CvExpression;
class CvGateway;
class CvLookupContextBody;
class CvObjectBody;
class CvObjectList;
class CvPackage;
class CvXMLElement;
class RWEStringCollection;

// A named number every input object carries as a column; actions change it.
class CvAgCounterDef : public RWCollectableString {
  public:
    explicit CvAgCounterDef(RWEString name);
    ~CvAgCounterDef() override;

    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    double changeCounter(double value) const { return value + static_cast<double>(change_); }
    int change() const { return change_; }
    void change(int amount) { change_ = amount; }

    virtual RWEString initialValue() const { return initialValue_; }
    virtual void initialValue(RWEString text) { initialValue_ = text; }
    virtual void collectDetails(CvAgDefVisitor& visitor);

  private:
    int change_ = 0;
    RWEString initialValue_;
};

// ---- actions

class CvAgActionDef : public RWCollectable {
  public:
    explicit CvAgActionDef(CvAgColDef* column);
    CvAgActionDef(const CvAgActionDef&) = delete;
    CvAgActionDef& operator=(const CvAgActionDef&) = delete;
    ~CvAgActionDef() override;

    virtual void configure(CvXMLElement* element);
    // objects null: all objects of the input package.
    virtual void aggregate(CvPackage* input, CvAgPackage* result, CvAgColumnMap* map,
                           CvAgBlockResult block, CvObjectList* objects, CvExpState* state) = 0;
    virtual void collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor, int filtered) = 0;
    virtual void finishedAggregation(CvAgPackage* result);
    virtual void validateExpressions(CvPackage* package, CvExpState* state) = 0;
    // Adds each counter's change to the listed objects' counter cells.
    virtual void changeCounter(CvPackage* input, const CvObjectList* objects);
    // Not owned: counters belong to the column.
    virtual void addCounter(CvAgCounterDef* counter);
    virtual AttributeType valueType();
    virtual void traverse(CvAgTypeVisitor* visitor);

    CvObjectBody* findObject(RWEString& key, CvAgPackage* result);
    CvAgColDef* column() const { return column_; }
    const RWEOrdered& counters() const { return counters_; }

  private:
    RWEOrdered counters_;
    CvAgColDef* column_;
};

class CvAgFilteredActionDef : public CvAgActionDef {
  public:
    explicit CvAgFilteredActionDef(CvAgColDef* column);
    ~CvAgFilteredActionDef() override;

    void configure(CvXMLElement* element) override;
    void collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor, int filtered) override;
    void validateExpressions(CvPackage* package, CvExpState* state) override;
    virtual void setFilterString(RWEString filter) { filter_ = filter; }

    // The action's key, else the map's key expression, compiled against the package.
    SmartPtr<CvExpression> getKeyExpression(CvPackage* package, CvExpState* state,
                                            CvAgColumnMap* map);
    // The action's trace, else the column's, compiled against the package.
    SmartPtr<CvExpression> getTraceExpression(CvPackage* package, CvExpState* state);

    RWEString filterString() const { return filter_; }
    RWEString keyString() const { return key_; }
    RWEString traceString() const { return trace_; }
    void keyString(RWEString key) { key_ = key; }
    void traceString(RWEString trace) { trace_ = trace; }

  private:
    RWEString filter_;
    RWEString key_;
    RWEString trace_;
};

class CvAgCompoundActionDef : public CvAgFilteredActionDef {
  public:
    explicit CvAgCompoundActionDef(CvAgColDef* column);
    ~CvAgCompoundActionDef() override;

    void aggregate(CvPackage* input, CvAgPackage* result, CvAgColumnMap* map, CvAgBlockResult block,
                   CvObjectList* objects, CvExpState* state) override;
    void collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor, int filtered) override;
    void finishedAggregation(CvAgPackage* result) override;
    void validateExpressions(CvPackage* package, CvExpState* state) override;
    void traverse(CvAgTypeVisitor* visitor) override;

    // Takes ownership.
    void addAction(CvAgActionDef* action);
    int numActions() const { return static_cast<int>(actions_.entries()); }

  private:
    RWEOrdered actions_;
};

// ---- column maps

class CvAgColumnMapEntry : public RWCollectableString {
  public:
    CvAgColumnMapEntry(RWEString key, RWEString columnName);
    CvAgColumnMapEntry(RWEString key, CvColumn* column);
    ~CvAgColumnMapEntry() override;

    RWEString columnName() const { return columnName_; }
    CvColumn* column() const { return column_; }
    void column(CvColumn* column) { column_ = column; }

  private:
    CvColumn* column_ = nullptr;
    RWEString columnName_;
};

class CvAgColumnMap {
  public:
    CvAgColumnMap();
    CvAgColumnMap(const CvAgColumnMap&) = delete;
    CvAgColumnMap& operator=(const CvAgColumnMap&) = delete;
    virtual ~CvAgColumnMap();

    virtual void collectDetails(CvAgDefVisitor& visitor);
    virtual void validateExpressions(CvPackage* package, CvExpState* state);

    // Takes the entry on success; a repeated key value throws and leaves it to the caller.
    void insert(CvAgColumnMapEntry* entry);
    // Exact key value; otherwise the default entry (null until it is made).
    CvAgColumnMapEntry* find(const RWEString& key) const;
    void setDefaultColumn(CvColumn* column);
    CvAgColumnMapEntry* defaultEntry() const { return default_; }
    int hasColumnName(const RWEString& columnName) const;
    // The entries in insertion order.
    const RWOrdered& entries() const { return ordered_; }

    RWEString keyExpression() const { return keyExpression_; }
    void keyExpression(RWEString text) { keyExpression_ = text; }
    RWEString defaultColumnName() const { return defaultColumnName_; }
    void defaultColumnName(RWEString name) { defaultColumnName_ = name; }

  private:
    RWEString keyExpression_;
    RWEResizeHashTable byKey_;
    RWOrdered ordered_;
    CvAgColumnMapEntry* default_ = nullptr;
    RWEString defaultColumnName_;
};

// ---- columns

class CvAgColDef : public RWCollectable {
  public:
    CvAgColDef();
    CvAgColDef(const CvAgColDef&) = delete;
    CvAgColDef& operator=(const CvAgColDef&) = delete;
    ~CvAgColDef() override;

    virtual void configure(CvXMLElement* element);
    virtual CvAgActionDef* createAction() = 0;
    virtual void addAction(CvAgActionDef* action);
    virtual void buildResultColumns(CvPackage* result);
    virtual CvAgColDef* clone() = 0;
    virtual void finishedAggregation(CvAgPackage* result);
    virtual void aggregate(CvPackage* input, CvAgPackage* result, CvAgBlockResult block);
    virtual void collectDetails(CvAgDefVisitor& visitor);
    virtual int orderedDataRequired();
    virtual CvValue getNullReplacement(RWEString nullValue) = 0;
    virtual void validateExpressions(CvPackage* input);
    virtual void setColumnMap(CvAgColumnMap* map);
    virtual CvAgColumnMap* columnMap();
    virtual void addCounter(CvAgCounterDef* counter);
    virtual RWEOrdered counters();
    virtual int numCounters();
    virtual void checkActionTypes(RWTValOrderedVector<AttributeType> types);
    virtual void collectDetailsForCounters(CvAgDefVisitor& visitor);
    virtual void validateExpressionsForCounters(CvPackage* input, CvExpState* state);

    void validateColumnName(const RWEString& columnName) const;
    int collectColumnNames(RWCollection& into) const;
    CvAgCounterDef* findCounter(RWEString name);
    void setColumnsLevelFilterString(RWEString filter) { columnsLevelFilter_ = filter; }
    RWEString getColumnsLevelFilterString() const { return columnsLevelFilter_; }
    void setLookupContext(SmartPtr<CvLookupContextBody> context);
    SmartPtr<CvLookupContextBody> getLookupContext() const { return lookupContext_; }
    // Through the key cache: the result package is asked once per key text.
    CvObjectBody* findObject(const RWEString& key, CvAgPackage* result);
    RWEString traceString() const { return actions_.traceString(); }
    void addToProcessingTime(double seconds) { processingTime_ += seconds; }
    double processingTime() const { return processingTime_; }
    int columnId() const { return columnId_; }
    void columnId(int id) { columnId_ = id; }

    RWEString name() const { return name_; }
    void name(RWEString name) { name_ = name; }
    RWEString nullValue() const { return nullValue_; }
    void nullValue(RWEString text) { nullValue_ = text; }
    AttributeType resultType() const { return resultType_; }
    void resultType(AttributeType type) { resultType_ = type; }
    CvAgCompoundActionDef& actions() { return actions_; }

  private:
    RWEString name_;
    RWEString nullValue_;
    int columnId_ = 0;
    CvAgColumnMap* columnMap_;
    CvAgCompoundActionDef actions_;
    RWEOrdered counters_;
    RWEString columnsLevelFilter_;
    SmartPtr<CvLookupContextBody> lookupContext_;
    AttributeType resultType_ = UNKNOWN;
    RWEResizeHashTable keyCache_;
    double processingTime_ = 0.0;
};

class CvAgColDefFactory {
  public:
    CvAgColDefFactory();
    CvAgColDefFactory(const CvAgColDefFactory&) = delete;
    CvAgColDefFactory& operator=(const CvAgColDefFactory&) = delete;
    virtual ~CvAgColDefFactory();

    // Takes the prototype on success; a name registered in any letter case throws.
    void registerType(RWEString type, CvAgColDef* prototype);
    // A new column of the kind (the prototype's clone), owned by the caller.
    CvAgColDef* create(RWEString type);
    CvAgColDef* find(RWEString type);

  private:
    RWHashDictionary types_;
};

// ---- the definition

class CvAgDef : public RWCollectableInt {
  public:
    // One row of sqlQuery().
    explicit CvAgDef(RWEStringCollection& row);
    CvAgDef(const CvAgDef&) = delete;
    CvAgDef& operator=(const CvAgDef&) = delete;
    ~CvAgDef() override;

    static RWEString sqlQuery();

    int taskId() const { return value(); }
    int interval() const { return interval_; }
    int loaderInterval() const { return loaderInterval_; }
    RWEString entity() const { return entity_; }
    RWEString name() const { return name_; }
    RWEString outEntity() const { return outEntity_; }
    void outEntity(RWEString name) { outEntity_ = name; }
    RWEString loadFilterAttribute() const { return loadFilterAttribute_; }
    RWEString loadFilterValue() const { return loadFilterValue_; }
    RWEString orderBy() const { return orderBy_; }
    RWEString fileName() const { return fileName_; }
    int ruleSetId() const { return ruleSetId_; }
    RWEString outputFileExtension() const { return outputFileExtension_; }
    void outputFileExtension(RWEString extension) { outputFileExtension_ = extension; }
    CvAgRuleSet* ruleSet() const { return ruleSet_; }
    void ruleSet(CvAgRuleSet* rules) { ruleSet_ = rules; }
    // Shares the rule set's ownership: it lives while a definition holds it.
    void holdRuleSet(std::shared_ptr<CvAgRuleSet> rules) {
        heldRuleSet_ = rules;
        ruleSet_ = rules.get();
    }
    void setColumnsLevelFilterString(RWEString filter) { columnsLevelFilter_ = filter; }
    RWEString getColumnsLevelFilterString() const { return columnsLevelFilter_; }
    void setLookupContext(SmartPtr<CvLookupContextBody> context);
    SmartPtr<CvLookupContextBody> getLookupContext() const { return lookupContext_; }

    // Takes ownership; the column gets the definition's lookup context.
    void addColumn(CvAgColDef* column);
    int getColumns(RWCollection& into);
    int numColumns() const { return static_cast<int>(columns_.entries()); }
    int getCounters(RWCollection& into);
    void addColumnOrder(RWEString columnName);
    int getColumnOrder(RWCollection& into);
    int orderedDataRequired();
    CvAgRule* findRule(RWEString name);
    CvAgCounterDef* findCounter(RWEString name);
    void validateColumnName(const RWEString& columnName) const;
    // Each output column name once, at its first place.
    int collectColumnNames(RWCollection& into) const;
    void collectDetails(CvAgDefVisitor& visitor);
    void validateExpressions(CvPackage* input);
    void buildResultGateway(CvGateway* gateway, RWTime& time);

  private:
    int interval_;
    int loaderInterval_;
    RWEString entity_;
    RWEString name_;
    RWEString outEntity_;
    RWEString loadFilterAttribute_;
    RWEString loadFilterValue_;
    RWEString orderBy_;
    RWEString fileName_;
    RWEOrdered columns_;
    RWEOrdered columnOrder_;
    CvAgRuleSet* ruleSet_ = nullptr;
    std::shared_ptr<CvAgRuleSet> heldRuleSet_;
    int ruleSetId_;
    RWEString columnsLevelFilter_;
    RWEString outputFileExtension_;
    SmartPtr<CvLookupContextBody> lookupContext_;
};

// ---- visitors

class CvAgDefVisitor : public CvExpVisitor {
  public:
    CvAgDefVisitor();
    CvAgDefVisitor(const CvAgDefVisitor&) = delete;
    CvAgDefVisitor& operator=(const CvAgDefVisitor&) = delete;
    ~CvAgDefVisitor() override;

    void visiting(CvExpNode* node) override;
    int descendPdcExpression(CvExpNode* node) override;
    virtual void usingFilter(RWEString filter);

    void setCurrentDef(CvAgDef* def) { currentDef_ = def; }
    void setCurrentColDef(CvAgColDef* column) { currentColumn_ = column; }
    void addAttribute(RWEString name);
    int addCounter(RWEString name);
    // The visitor's own objects: copy what outlives it.
    int getAttributes(RWOrdered& into);
    int getRules(RWOrdered& into);
    int getFilters(RWOrdered& into);
    int getCounters(RWOrdered& into);

  private:
    int rulesSorted_ = 0;
    RWESortedVector attributes_;
    RWEOrdered rules_;
    RWESortedVector filters_;
    CvAgDef* currentDef_ = nullptr;
    CvAgColDef* currentColumn_ = nullptr;
    RWESortedVector counters_;
};

class CvAgTypeVisitor : public CvAgDefVisitor {
  public:
    CvAgTypeVisitor();
    ~CvAgTypeVisitor() override;

    void visiting(CvExpNode*) override {}
    int descendPdcExpression(CvExpNode*) override { return 1; }
    virtual void visiting(CvAgActionDef* action);
    virtual RWTValOrderedVector<AttributeType> getActionTypes() { return types_; }

  private:
    RWTValOrderedVector<AttributeType> types_;
};
