// XMLHierarchyExtracter: the hierarchy extracter that writes its answer as a data set:
// one class per visited package that has data members (named by the query's alias), its
// metadata and one row per selected object. With special members on, a data member "Id"
// at position 0 becomes the rows' id type and "Parent" at position 0 or 1 the parent
// class and each row's parent id. For a delta request it collects the ids the requester
// holds that no longer exist (DataSetDiffCreator).
//
// The latest answer is shared: a run while no read package has been reloaded (neither its
// load time nor its load count changed) waits for that answer and answers 1 with it;
// otherwise it publishes a new, incomplete answer under the monitor and walks. Walks that execute are serialised inside the extracter.
// A walk that throws marks its answer failed and complete (waiters are released and a
// waiting run answers 0 with the error text), the extracter drops that answer so that
// the next run executes again, and the exception goes on to the executing run's caller.
//
// Trace lines ("XMLHierarchyExtracter::run(...)") follow the parameters "Trace.All" and
// "Trace.XMLHierarchy" of the current parameter set.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "domtree/dataset.h"
#include "formula/value.h"
#include "gwtools/hierarchyextracter.h"
#include "kit/sync.h"
#include "kitext/databuffer.h"

class DataSetDiffCreator;

class XMLHierarchyExtracter : public HierarchyExtracter, public RWTMonitor<RWMutexLock> {
  public:
    XMLHierarchyExtracter(DataContent::Content content, bool specialMembers,
                          CvExpStateInitializer* initializer);
    ~XMLHierarchyExtracter() override;

    // 1 when the stored answer was still valid (or the waited-for walk succeeded), 0 when
    // the waited-for walk failed, else the walk's answer.
    int run(CvGateway& gateway) override;
    // The base's separator, which dataSeparator(char) keeps equal to the result's.
    char dataSeparator() const override;
    void dataSeparator(char separator) override;
    // Waits, holding the monitor, until the latest answer is complete; empty when none.
    SmartPtr<DataSetCreator> latestResult() const override;
    // During a walk on its thread: the answer being written; else the latest answer.
    DataSetDiffCreator* latestDiffResult();
    void clearAndDestroy() override;

    int handleDictionaries(CvPackage& package, DeltaPackageQuery& query, RWOrdered& objects,
                           RWOrdered& expressions) override;
    int doMetaData(CvPackage& package, DeltaPackageQuery& query, RWOrdered& objects,
                   RWOrdered& expressions) override;
    int doData(CvPackage& package, DeltaPackageQuery& query, RWOrdered& objects,
               RWOrdered& expressions) override;
    virtual SmartPtr<DataSetCreator> newResultObject();
    // Adds to the answer's deleted ids every requested id the package's unique index no
    // longer finds; an id that makes no key is skipped. Answers 0.
    virtual int calculateDeletes(CvPackage& package, DeltaPackageQuery& query,
                                 RWOrdered& objects, RWOrdered& expressions);

    static DataSetClass::DataType typeTranslate(AttributeType type);
    bool specialMembers() const { return _specialMembers; }
    // Under this extracter's monitor: equal special-member flags and the base equality.
    bool operator==(const XMLHierarchyExtracter& other) const;

    // The value of a data member as it goes into a row (the separator inside strings
    // becomes 0x7F; null values, invalid dates and zero times are empty).
    static void valueText(const CvValue& value, char separator, RWEString& out);

  private:
    // The answer the walk of the calling thread writes, or null outside such a walk.
    DataSetCreator* building() const;

    SmartPtr<DataSetCreator> _result;
    // The load count of the read packages the result was made for (beside its valid time).
    unsigned long _resultLoads = 0;
    bool _specialMembers;
    DataSetClass* _currentClass = nullptr;
    // Executing walks one at a time; never held while the monitor is taken.
    std::mutex _walkLock;
    SmartPtr<DataSetCreator> _building;
    std::atomic<std::thread::id> _walker{};
};

// The data set of an extracter's answer with the deleted and modified ids of one class at
// a time, written per class as the classes "Deleted_DataSet_Objects" and
// "Modified_DataSet_Objects" (attributes "ClassName" and "Ids", strings).
class DataSetDiffCreator : public DataSetCreator {
  public:
    DataSetDiffCreator(char separator, DataContent::Content content, bool specialMembers);
    ~DataSetDiffCreator() override;

    // Appends the id, after the separator when some are held already.
    void addDeleted(const RWCString& id);
    void addChanged(const RWCString& id);
    DataSetClass* deletedClass();
    DataSetClass* changedClass();
    // One row per non-empty list (id and first value the class name, then the ids as
    // one text), which is emptied.
    void createChangedDeleted(const RWCString& className);
    RWCString deletedIds() const { return _deleted.toString(); }
    RWCString changedIds() const { return _changed.toString(); }
    // Also no changed or deleted id waiting for createChangedDeleted.
    bool isNull() const override;

  private:
    void add(DataBuffer& buffer, const RWCString& id);
    DataSetClass* extraClass(DataSetClass*& slot, const char* name);
    void writeRow(DataSetClass* cls, DataBuffer& buffer, const RWCString& className);

    DataSetClass* _deletedClass = nullptr;
    DataSetClass* _changedClass = nullptr;
    DataBuffer _deleted{4096};
    DataBuffer _changed{4096};
};
