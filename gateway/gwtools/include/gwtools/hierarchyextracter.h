// HierarchyExtracter: answers a gateway query by walking the requested packages from
// parents to children. A package whose parent was requested before it gets the children
// (through the mirror of its parent relation) of the parent objects selected, grouped per
// parent in parent order, each group filtered and sorted on its own; any other package is
// top level and gets all its objects, filtered and sorted. Request order decides: a child
// requested before its parent is top level and is not visited again. What is written for
// each package is left to subclasses (doMetaData, doData).
//
// The class holds no lock for the walk: one extracter must not be walked by two threads
// at once (XMLHierarchyExtracter serialises its walks). Operations answering int answer 1
// for success and 0 for failure.
#pragma once

#include <memory>
#include <mutex>

#include "formula/expstate.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sysutil/doublevalue.h"

class CvExpStateInitializer;
class CvGateway;
class CvPackage;
class DataSetCreator;
class DeltaPackageQuery;
class DictionarySorter;
class FactoryLookup;
class Filter;
class Filterable;

class HierarchyExtracter {
  public:
    // The separator starts as TAB; the initializer (may be null) is not owned.
    HierarchyExtracter(DataContent::Content content, CvExpStateInitializer* initializer);
    HierarchyExtracter(const HierarchyExtracter&) = delete;
    HierarchyExtracter& operator=(const HierarchyExtracter&) = delete;
    virtual ~HierarchyExtracter();

    // Takes ownership.
    void addPackageQuery(DeltaPackageQuery* query);
    int packageQueryCount() const { return static_cast<int>(_queries.entries()); }
    // Bounds-checked (RWBoundsErr).
    const DeltaPackageQuery* packageQuery(int index) const;

    virtual int run(CvGateway& gateway);
    // The merged used packages of the queries (CvPackage), computed on first need.
    const RWOrdered& packagesUsed();
    // The latest load time among the packages (packagesUsed() for null); 0 for none.
    RWTime packageUpdateTime(RWOrdered* packages);
    // Raises `time` to the latest load time among the packages.
    void latestUpdate(RWOrdered& packages, RWTime& time);
    // The sum of the packages' load counts (packagesUsed() for null): it changes with every
    // load of one of them, also within the second of the load time.
    unsigned long packageLoadCount(RWOrdered* packages);

    virtual char dataSeparator() const { return _separator; }
    virtual void dataSeparator(char separator) { _separator = separator; }
    virtual SmartPtr<DataSetCreator> latestResult() const = 0;
    DataContent::Content content() const { return _content; }
    // The last internal error of a run; emptied when a run starts.
    RWEString errorText() const;

    virtual void clearAndDestroy();

    virtual int handleDictionaries(CvPackage& package, DeltaPackageQuery& query,
                                   RWOrdered& objects, RWOrdered& expressions);
    virtual int doMetaData(CvPackage& package, DeltaPackageQuery& query, RWOrdered& objects,
                           RWOrdered& expressions) = 0;
    virtual int doData(CvPackage& package, DeltaPackageQuery& query, RWOrdered& objects,
                       RWOrdered& expressions) = 0;
    virtual int processPackage(CvPackage& package, DeltaPackageQuery& query,
                               RWOrdered* parentObjects, RWOrdered& pending);
    // A copy of the query's expressions, each prepared for a run with expState().
    virtual RWOrdered getExpressions(DeltaPackageQuery& query);
    // The state initializer's hooks around the evaluation of each object.
    virtual void initializeRun(Filterable* object);
    virtual void terminateRun(Filterable* object);

    // The selected objects (CvObjectBody) of the package into `objects`.
    int getDictionaries(CvPackage& package, RWOrdered& objects, DeltaPackageQuery& query,
                        RWOrdered* parentObjects);
    // The first pending query whose package's parent package is `parent` (any query for
    // null); both outputs null when there is none.
    int nextQuery(RWOrdered& pending, CvGateway& gateway, CvPackage* parent, CvPackage*& package,
                  DeltaPackageQuery*& query);
    Filter* getFilter(DeltaPackageQuery& query);
    DictionarySorter* getDictionarySorter(DeltaPackageQuery& query);
    // The packages the query's expressions read, without the query's own package.
    RWOrdered expressionOtherPackages(DeltaPackageQuery& query);

    void generateFactoryLookup(CvGateway& gateway);
    void clearFactoryLookup();
    // "Gateway does not contain package called NAME" for a name the gateway lacks.
    CvPackage* factoryByName(const RWEString& name);

    // The initializer's state when it supplies one, else the extracter's own.
    CvExpState* expState();
    CvExpStateInitializer* stateInitializer() const { return _initializer; }

    // Equal content, separator and query lists.
    bool operator==(const HierarchyExtracter& other) const;

  protected:
    void errorText(const RWEString& text);

  private:
    // Deletes the queries and resets what a run leaves.
    void clearOwn();

    RWOrdered _queries;  // DeltaPackageQuery, owned
    RWEString _errorText;
    mutable std::mutex _errorLock;  // error texts may be set by threads waiting for a walk
    DataContent::Content _content;
    char _separator = '\t';
    CvExpState _state;
    CvExpStateInitializer* _initializer;
    std::unique_ptr<FactoryLookup> _factoryLookup;
    RWOrdered _usedPackages;  // CvPackage, not owned
    CvGateway* _gateway = nullptr;  // of the run in progress
};
