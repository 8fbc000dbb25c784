// Blocks of input data: the dictionary entity of the input (CvAgDDEntity), a block
// definition (CvAgBlockDef: one entity and half-open window shared by the tasks that need
// the same rows) with its gateway, a task's entry per expected block (CvAgBlockEntry), and
// the outcome of a block's load (CvAgBlockResult, a counted handle on CvAgBlockResultBody).
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "formula/value.h"
#include "formula/valuepool.h"
#include "gwmodel/handler.h"
#include "gwmodel/segments.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "kitext/simplehandle.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "lookups/lookupcontext.h"

class CvAgBlockDef;
class CvAgDef;
class CvAgDefVisitor;
class CvAgTask;
class CvGateway;
class CvGatewayLoader;
class CvLookupContextBody;
class CvObjectList;
class DbConnectionDef;
class XMLQueryInterface;

class CvAgDDEntity : public RWCollectableString {
  public:
    class Attribute : public RWCollectableString {
      public:
        // Row items: 0 name, 1 table, 2 table column, 3 data type name (FLOAT is DOUBLE).
        explicit Attribute(RWEStringCollection& row);
        explicit Attribute(const RWEString& name);
        ~Attribute() override;
        RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
        RWEString tableName() const { return tableName_; }
        RWEString tableColumn() const { return tableColumn_; }
        AttributeType type() const { return type_; }

      private:
        RWEString tableName_;
        RWEString tableColumn_;
        AttributeType type_ = UNKNOWN;
    };

    explicit CvAgDDEntity(const RWEString& name);
    CvAgDDEntity(const CvAgDDEntity&) = delete;
    CvAgDDEntity& operator=(const CvAgDDEntity&) = delete;
    ~CvAgDDEntity() override;

    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    int nAttributes() const { return static_cast<int>(attributes_.entries()); }
    // i in 0 .. nAttributes() - 1, name order.
    Attribute* attribute(int i) const;
    Attribute* find(const RWEString& name) const;
    RWEString firstTable() const;
    void load(XMLQueryInterface& query);
    RWEString sqlQuery() const;

    // The first table as the catalog spells it: its quoted name and its columns.
    struct Catalog {
        RWEString name;               // quoted
        RWEStringCollection columns;  // as the catalog spells them
        RWEStringCollection quoted;
        // The quoted column of that name in any letter case, empty when there is none.
        RWEString column(const RWEString& wanted) const;
    };
    // Read from the database on the first call for the connection's server and user, then
    // kept: the blocks that share the entity (one job's blocks over the same rows) ask the
    // catalog once, not once per block. A failed read keeps nothing and throws.
    std::shared_ptr<const Catalog> catalog(const DbConnectionDef& connection);

  private:
    RWESortedVector attributes_;
    std::mutex catalogLock_;
    std::shared_ptr<const Catalog> catalog_;
    RWEString catalogOf_;  // the server, user and table it was read for
};

class CvAgBlockResultBody;
class CvPackage;

class CvAgBlockResult : public CvSimpleHandle {
  public:
    CvAgBlockResult() = default;
    CvAgBlockResult(const CvAgBlockResult& other) = default;
    explicit CvAgBlockResult(CvAgBlockResultBody* body);
    CvAgBlockResult& operator=(const CvAgBlockResult& other) = default;
    ~CvAgBlockResult() override;

    CvAgBlockResultBody* getBody() const;
    // These need a body.
    CvGatewayHandle getGateway() const;
    CvAgBlockDef* getBlockDef() const;
    int getFilteredObjects(RWEString filter, CvObjectList& out) const;
    CvException* exception() const;
    void setException(CvException& e);
    void pushResultToTasks();
};

class CvAgBlockResultBody : public CvSimpleBody {
  public:
    // Both take the block definition over; the second the exception too.
    CvAgBlockResultBody(CvAgBlockDef* block, CvGatewayHandle gateway);
    CvAgBlockResultBody(CvAgBlockDef* block, CvException* exception);
    CvAgBlockResultBody(const CvAgBlockResultBody&) = delete;
    CvAgBlockResultBody& operator=(const CvAgBlockResultBody&) = delete;
    ~CvAgBlockResultBody() override;

    CvGatewayHandle getGateway() const { return gateway_; }
    CvAgBlockDef* getBlockDef() const { return block_; }
    CvException* exception() const;
    // Keeps a plain CvException copy of e as the body's failure. Workers aggregating
    // different columns of the block may call it at once: the change is made under the
    // body's lock, and a failure replaced stays alive (a reader may hold it) until the
    // body goes.
    void setException(CvException& e);
    // Takes the list; a filter cached already throws (the list is deleted).
    void addFilteredObjects(RWEString filter, CvObjectList* objects);
    // 1 with a copy of the cached list, 0 (out untouched) when the text is not cached.
    int getFilteredObjects(RWEString filter, CvObjectList& out) const;
    int cachedFilters() const { return static_cast<int>(cache_.entries()); }
    // Takes the row of each of the package's own objects, in list order, so that the
    // columns read a block's cells without visiting every object. Called once the block is
    // loaded (its packages stay as they are from then on), before any column reads it.
    void keepRowRefs(CvPackage* package);
    // The kept rows of `package`'s object list, or null for another package or when none
    // were kept (an object of another package in the list keeps none).
    const std::vector<CvRowRef>* rowRefs(const CvPackage* package) const {
        return package && package == rowRefsOf_ ? &rowRefs_ : nullptr;
    }
    void pushResultToTasks();

  private:
    CvAgBlockDef* block_;
    const CvPackage* rowRefsOf_ = nullptr;
    std::vector<CvRowRef> rowRefs_;
    mutable std::mutex exceptionLock_;
    CvException* exception_ = nullptr;
    std::vector<CvException*> replaced_;
    CvGatewayHandle gateway_;
    RWHashDictionary cache_;
};

class CvAgBlockEntry : public RWCollectableInt {
  public:
    CvAgBlockEntry(int blockId, int columns);
    ~CvAgBlockEntry() override;

    int blockId() const { return value(); }
    int hasResult() const { return result_.isValid(); }
    CvAgBlockResult getResult() const { return result_; }
    void setResult(CvAgBlockResult result) { result_ = result; }
    int finishedColumn() { return --outstandingColumns_; }
    int outstandingColumns() const { return outstandingColumns_; }
    int beingProcessed() const { return beingProcessed_; }
    void beingProcessed(int) { beingProcessed_ = 1; }

  private:
    CvAgBlockResult result_;
    int beingProcessed_ = 0;
    int outstandingColumns_;
};

class CvAgBlockDef : public RWCollectable, public CvValuePoolFactory {
  public:
    CvAgBlockDef(CvAgTask* firstTask, RWTime& start, RWTime& end);
    CvAgBlockDef(const CvAgBlockDef&) = delete;
    CvAgBlockDef& operator=(const CvAgBlockDef&) = delete;
    ~CvAgBlockDef() override;

    int blockId() const { return blockId_; }
    RWEString entity() const { return entity_; }
    const RWTime& start() const { return start_; }
    const RWTime& end() const { return end_; }
    int ruleSetId() const { return ruleSetId_; }
    RWEString loadFilterValue() const { return loadFilterValue_; }
    RWEString loadFilterAttribute() const { return loadFilterAttribute_; }
    RWEString orderBy() const { return orderBy_; }

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    static int sortFunc(const RWCollectable* a, const RWCollectable* b);

    void addTask(CvAgTask* task);
    int getTasks(RWCollection& into);
    // CvException "Block N has no task" without one.
    CvAgDef* firstDef();
    void addDetails(CvAgDefVisitor& visitor);
    int getAttributes(RWCollection& into);
    int getRules(RWCollection& into, int typeMask);
    int getFilters(RWCollection& into, int minimumUses);
    int getCounters(RWCollection& into);
    void setDataDictionary(SmartPtr<CvAgDDEntity> entity);
    SmartPtr<CvAgDDEntity> getDataDictionary() const { return dictionary_; }
    SmartPtr<CvLookupContextBody> getLookupContext() const { return lookupContext_; }
    int usesSameAttributes(CvAgBlockDef* other);
    int orderedDataRequired();
    // CvException "Block N has no data dictionary" before setDataDictionary. The password
    // is left empty: the repository's connection takes it from the password collector.
    RWEString getGatewayDefinition(DbConnectionDef& connection);
    // The caller owns the loader; rows are read when it runs.
    CvGatewayLoader* buildGateway(CvGatewayHandle& handle, DbConnectionDef connection);
    void setValuePool(CvGateway* gateway);
    void buildRuleColumns(CvGatewayHandle& handle);
    void buildCounterColumns(CvGatewayHandle& handle);
    void validateExpressions(CvGateway* gateway);
    CvValuePool* createPool() override;
    void pushResultToTasks(CvAgBlockResult result);
    // The order-by text read as a comma-separated list of the table's columns (any letter
    // case), each with an optional ASC or DESC: the columns written as `quoted` holds them.
    // Anything else throws "Invalid order by for entity <entity>: <text>".
    static RWEString orderByClause(const RWEString& text, const RWEStringCollection& columns,
                                   const RWEStringCollection& quoted, const RWEString& entity);
    void writeToTaskLog(RWEString message, RWEString function);

  private:
    struct ComputedKind;
    static const ComputedKind ruleColumns;
    static const ComputedKind counterColumns;
    // The named expressions (compiled before and after their column is added), traced and
    // checked as `kind` (rule or counter columns) says.
    void buildComputedColumns(CvGatewayHandle& handle, const ComputedKind& kind,
                              const std::vector<std::pair<RWEString, RWEString>>& items);

    int blockId_;
    RWESortedVector attributes_;
    RWESortedVector filters_;
    RWEOrdered rules_;
    RWOrdered tasks_;
    RWTime start_;
    RWTime end_;
    RWEString entity_;
    int ruleSetId_;
    RWEString loadFilterValue_;
    RWEString loadFilterAttribute_;
    RWEString orderBy_;
    SmartPtr<CvAgDDEntity> dictionary_;
    SmartPtr<CvLookupContextBody> lookupContext_;

    static int _nextBlockId;
};
