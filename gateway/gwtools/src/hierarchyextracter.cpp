#include "gwtools/hierarchyextracter.h"

#include <iostream>
#include <vector>

#include "formula/expression.h"
#include "formula/expstateinitializer.h"
#include "formula/traversal.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/sorter.h"
#include "gwtools/packagequery.h"
#include "kit/exceptions.h"
#include "kit/tcollections.h"
#include "tracelog/trace.h"

namespace {

const char* const notRemoved = "internal - couldn't remove query from todo list";

CvPackage* asPackage(RWCollectable* item) {
    return dynamic_cast<CvPackage*>(item);
}

}  // namespace

HierarchyExtracter::HierarchyExtracter(DataContent::Content content,
                                       CvExpStateInitializer* initializer)
    : _content(content),
      _state(nullptr),
      _initializer(initializer),
      _factoryLookup(std::make_unique<FactoryLookup>()) {}

HierarchyExtracter::~HierarchyExtracter() {
    clearOwn();
}

void HierarchyExtracter::addPackageQuery(DeltaPackageQuery* query) {
    _queries.insert(query);
}

const DeltaPackageQuery* HierarchyExtracter::packageQuery(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= _queries.entries())
        rwkit::indexError(static_cast<size_t>(index), _queries.entries());
    return static_cast<const DeltaPackageQuery*>(_queries.at(static_cast<size_t>(index)));
}

RWEString HierarchyExtracter::errorText() const {
    std::lock_guard<std::mutex> lock(_errorLock);
    return _errorText;
}

void HierarchyExtracter::errorText(const RWEString& text) {
    std::lock_guard<std::mutex> lock(_errorLock);
    _errorText = text;
}

int HierarchyExtracter::run(CvGateway& gateway) {
    generateFactoryLookup(gateway);
    errorText(RWEString());
    _state.reset();
    _gateway = &gateway;
    RWOrdered pending(_queries);
    CvPackage* package = nullptr;
    DeltaPackageQuery* query = nullptr;
    nextQuery(pending, gateway, nullptr, package, query);
    int answer = 1;
    while (query) {
        if (!pending.remove(query)) {
            errorText(notRemoved);
            answer = 0;
            break;
        }
        answer = processPackage(*package, *query, nullptr, pending);
        if (!answer) break;
        nextQuery(pending, gateway, nullptr, package, query);
    }
    _gateway = nullptr;
    clearFactoryLookup();
    return answer;
}

int HierarchyExtracter::nextQuery(RWOrdered& pending, CvGateway&, CvPackage* parent,
                                  CvPackage*& package, DeltaPackageQuery*& query) {
    package = nullptr;
    query = nullptr;
    for (RWCollectable* item : pending) {
        auto* q = static_cast<DeltaPackageQuery*>(item);
        if (parent && q->package().parentPackage() != parent) continue;
        package = &q->package();
        query = q;
        break;
    }
    return 1;
}

int HierarchyExtracter::processPackage(CvPackage& package, DeltaPackageQuery& query,
                                       RWOrdered* parentObjects, RWOrdered& pending) {
    RWOrdered objects;
    getDictionaries(package, objects, query, parentObjects);
    RWOrdered expressions = getExpressions(query);
    const int handled = handleDictionaries(package, query, objects, expressions);
    expressions.clear();
    if (!handled) return 0;

    CvGateway* gateway = _gateway ? _gateway : dynamic_cast<CvGateway*>(package.packageManager());
    if (!gateway) return 1;
    CvPackage* childPackage = nullptr;
    DeltaPackageQuery* child = nullptr;
    nextQuery(pending, *gateway, &package, childPackage, child);
    while (child) {
        if (!pending.remove(child)) {
            errorText(notRemoved);
            return 0;
        }
        if (!processPackage(*childPackage, *child, &objects, pending)) return 0;
        nextQuery(pending, *gateway, &package, childPackage, child);
    }
    return 1;
}

int HierarchyExtracter::getDictionaries(CvPackage& package, RWOrdered& objects,
                                        DeltaPackageQuery& query, RWOrdered* parentObjects) {
    objects.clear();
    if (!(_content & DataContent::DATA)) return 1;
    Filter* filter = getFilter(query);
    DictionarySorter* sorter = getDictionarySorter(query);

    if (!parentObjects) {
        CvObjectList all(static_cast<unsigned>(package.nFilterables()));
        package.getFilterables(all);
        const std::vector<CvObjectBody*>& bodies = all.objects();
        objects.resize(bodies.size());
        if (filter) {
            // Evaluated from the last object to the first; only an answer of 0 removes
            // an object (-1, a filter that cannot be evaluated, keeps it).
            std::vector<char> keep(bodies.size());
            for (size_t i = bodies.size(); i-- > 0;)
                keep[i] = filter->apply(Filterable(bodies[i])) != 0;
            for (size_t i = 0; i < bodies.size(); ++i)
                if (keep[i]) objects.insert(bodies[i]);
        } else {
            for (CvObjectBody* o : bodies) objects.insert(o);
        }
        if (sorter) sorter->sort(objects, expState());
        return 1;
    }

    CvRelationColumn* up = package.parentRelation();
    CvRelationColumn* down = up ? up->mirror() : nullptr;
    if (!down) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::_ostream_lock);
        std::cout << "HierarchyExtracter::getDictionaries(...)"
                  << "internal error - no mirror relation found..." << std::endl;
        return 1;
    }
    RWOrdered group;
    for (RWCollectable* item : *parentObjects) {
        auto* parent = static_cast<CvObjectBody*>(item);
        const int n = down->cardinality(parent->rowRef());
        if (n <= 0) continue;
        group.clear();
        for (int i = 0; i < n; ++i) {
            CvObjectBody* o = down->object(parent->rowRef(), i);
            if (filter && filter->apply(Filterable(o)) == 0) continue;
            group.insert(o);
        }
        if (sorter && group.entries() > 1) sorter->sort(group, expState());
        for (RWCollectable* o : group) objects.insert(o);
    }
    return 1;
}

int HierarchyExtracter::handleDictionaries(CvPackage& package, DeltaPackageQuery& query,
                                           RWOrdered& objects, RWOrdered& expressions) {
    if (!doMetaData(package, query, objects, expressions)) return 0;
    return doData(package, query, objects, expressions) ? 1 : 0;
}

RWOrdered HierarchyExtracter::getExpressions(DeltaPackageQuery& query) {
    RWOrdered list = query.expressionList();
    CvExpState* state = expState();
    for (RWCollectable* e : list) static_cast<CvExpression*>(e)->initialiseRun(state);
    return list;
}

Filter* HierarchyExtracter::getFilter(DeltaPackageQuery& query) {
    Filter* filter = query.filter();
    if (filter) filter->initialiseRun(expState());
    return filter;
}

DictionarySorter* HierarchyExtracter::getDictionarySorter(DeltaPackageQuery& query) {
    DictionarySorter* sorter = query.dictionarySorter();
    if (sorter) sorter->initialiseRun(expState());
    return sorter;
}

RWOrdered HierarchyExtracter::expressionOtherPackages(DeltaPackageQuery& query) {
    RWOrdered packages;
    for (RWCollectable* e : query.expressionList())
        static_cast<CvExpression*>(e)->collectionsUsed(packages);
    packages.remove(&query.package());
    return packages;
}

void HierarchyExtracter::initializeRun(Filterable* object) {
    if (_initializer) _initializer->initialiseRun(nullptr, object);
}

void HierarchyExtracter::terminateRun(Filterable* object) {
    if (_initializer) _initializer->terminateRun(nullptr, object);
}

CvExpState* HierarchyExtracter::expState() {
    if (_initializer && _initializer->theState()) return _initializer->theState();
    return &_state;
}

const RWOrdered& HierarchyExtracter::packagesUsed() {
    if (_usedPackages.entries() == 0)
        for (RWCollectable* q : _queries)
            static_cast<DeltaPackageQuery*>(q)->mergePackagesUsed(_usedPackages);
    return _usedPackages;
}

RWTime HierarchyExtracter::packageUpdateTime(RWOrdered* packages) {
    RWTime time(0UL);
    latestUpdate(packages ? *packages : const_cast<RWOrdered&>(packagesUsed()), time);
    return time;
}

void HierarchyExtracter::latestUpdate(RWOrdered& packages, RWTime& time) {
    for (RWCollectable* item : packages) {
        CvPackage* p = asPackage(item);
        if (!p) continue;
        const RWTime loaded = p->loadTime();
        if (time.seconds() == 0 || loaded.seconds() > time.seconds()) time = loaded;
    }
}

unsigned long HierarchyExtracter::packageLoadCount(RWOrdered* packages) {
    unsigned long count = 0;
    for (RWCollectable* item : packages ? *packages : packagesUsed())
        if (CvPackage* p = asPackage(item)) count += p->loadCount();
    return count;
}

void HierarchyExtracter::generateFactoryLookup(CvGateway& gateway) {
    _factoryLookup = std::make_unique<FactoryLookup>(&gateway);
    _factoryLookup->init(gateway);
}

void HierarchyExtracter::clearFactoryLookup() {
    _factoryLookup = std::make_unique<FactoryLookup>();
}

CvPackage* HierarchyExtracter::factoryByName(const RWEString& name) {
    return (*_factoryLookup)[&name];
}

bool HierarchyExtracter::operator==(const HierarchyExtracter& other) const {
    if (_content != other._content || dataSeparator() != other.dataSeparator()) return false;
    if (_queries.entries() != other._queries.entries()) return false;
    for (size_t i = 0; i < _queries.entries(); ++i)
        if (!_queries.at(i)->isEqual(other._queries.at(i))) return false;
    return true;
}

void HierarchyExtracter::clearAndDestroy() {
    clearOwn();
}

void HierarchyExtracter::clearOwn() {
    clearFactoryLookup();
    _queries.clearAndDestroy();
    errorText(RWEString());
    _usedPackages.clear();
    _state.reset();
}
