#include "gwtools/xmlhierarchyextracter.h"

#include <exception>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwtools/packagequery.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel hierarchyTrace("Trace.XMLHierarchy");

void trace(const char* text) {
    if (hierarchyTrace.on()) CvTraceStatic::output("XMLHierarchyExtracter::run(...)", text);
}

constexpr char escapedSeparator = '\x7f';

RWEString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RWxmsg& e) {
        return e.why();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

// ---- XMLHierarchyExtracter

XMLHierarchyExtracter::XMLHierarchyExtracter(DataContent::Content content, bool specialMembers,
                                             CvExpStateInitializer* initializer)
    : HierarchyExtracter(content, initializer), _specialMembers(specialMembers) {}

XMLHierarchyExtracter::~XMLHierarchyExtracter() {
    _result = SmartPtr<DataSetCreator>();
}

DataSetCreator* XMLHierarchyExtracter::building() const {
    return _walker.load() == std::this_thread::get_id() ? _building.get() : nullptr;
}

int XMLHierarchyExtracter::run(CvGateway& gateway) {
    SmartPtr<DataSetCreator> result;
    bool execute = false;
    {
        LockGuard guard(monitor());
        result = _result;
        const RWTime updateTime = packageUpdateTime(nullptr);
        // The load count tells apart loads within the one second the time shows.
        const unsigned long loads = packageLoadCount(nullptr);
        if (!result || result->validTime().seconds() != updateTime.seconds() ||
            _resultLoads != loads) {
            result = newResultObject();
            result->setValidTime(updateTime);
            _result = result;
            _resultLoads = loads;
            execute = true;
        }
    }
    if (!execute) {
        trace("no execution required");
        result->awaitCompletion();
        trace("complete");
        if (result->failed()) {
            errorText(result->failureText());
            return 0;
        }
        return 1;
    }

    // One executing walk at a time: they share the expression state, the factory lookup
    // and the current class.
    std::unique_lock<std::mutex> walk(_walkLock);
    trace("executing");
    _building = result;
    _walker.store(std::this_thread::get_id());
    int answer = 0;
    std::exception_ptr failure;
    try {
        answer = HierarchyExtracter::run(gateway);
        for (RWCollectable* item : packagesUsed())
            if (auto* p = dynamic_cast<CvPackage*>(item)) result->recordUsedPackage(p->name());
    } catch (...) {
        failure = std::current_exception();
    }
    _walker.store(std::thread::id());
    _building = SmartPtr<DataSetCreator>();
    _currentClass = nullptr;
    if (!failure) {
        result->setCompleted();
        trace("complete");
        return answer;
    }
    // Waiters are released first, and the walk lock is let go before the monitor is
    // taken: a latestResult() caller may hold the monitor waiting for a newer answer whose
    // walk waits for this walk lock.
    const RWEString reason = describe(failure);
    errorText(reason);
    result->setFailed(reason);
    walk.unlock();
    {
        LockGuard guard(monitor());
        if (_result.get() == result.get()) _result = SmartPtr<DataSetCreator>();
    }
    std::rethrow_exception(failure);
}

char XMLHierarchyExtracter::dataSeparator() const {
    return HierarchyExtracter::dataSeparator();
}

void XMLHierarchyExtracter::dataSeparator(char separator) {
    HierarchyExtracter::dataSeparator(separator);
    LockGuard guard(monitor());
    if (_result) _result->setSeparator(separator);
}

SmartPtr<DataSetCreator> XMLHierarchyExtracter::latestResult() const {
    LockGuard guard(monitor());
    if (_result) _result->awaitCompletion();
    return _result;
}

DataSetDiffCreator* XMLHierarchyExtracter::latestDiffResult() {
    if (DataSetCreator* b = building()) return dynamic_cast<DataSetDiffCreator*>(b);
    LockGuard guard(monitor());
    return dynamic_cast<DataSetDiffCreator*>(_result.get());
}

void XMLHierarchyExtracter::clearAndDestroy() {
    HierarchyExtracter::clearAndDestroy();
    LockGuard guard(monitor());
    _result = SmartPtr<DataSetCreator>();
}

SmartPtr<DataSetCreator> XMLHierarchyExtracter::newResultObject() {
    return SmartPtr<DataSetCreator>(
        new DataSetDiffCreator(HierarchyExtracter::dataSeparator(), content(), _specialMembers));
}

int XMLHierarchyExtracter::handleDictionaries(CvPackage& package, DeltaPackageQuery& query,
                                              RWOrdered& objects, RWOrdered& expressions) {
    _currentClass = nullptr;
    if (expressions.entries() > 0) {
        DataSetCreator* target = building();
        if (!target) target = _result.get();
        if (target) _currentClass = target->newClass(query.packageAlias());
    }
    return HierarchyExtracter::handleDictionaries(package, query, objects, expressions);
}

int XMLHierarchyExtracter::doMetaData(CvPackage&, DeltaPackageQuery&, RWOrdered&,
                                      RWOrdered& expressions) {
    if (!(content() & DataContent::SCHEMA) || !_currentClass || expressions.entries() == 0)
        return 1;
    for (size_t i = 0; i < expressions.entries(); ++i) {
        auto* e = static_cast<CvExpression*>(expressions.at(i));
        const RWEString& name = e->name();
        FilterableCollection* related = nullptr;
        if (_specialMembers && i == 0 && name == "Id") {
            _currentClass->addId(e->returnTypeAsString());
        } else if (_specialMembers && i <= 1 && name == "Parent") {
            e->isFilterableRelation(&related);
            _currentClass->addParent(related ? related->collectionName() : RWEString("ERROR"));
        } else if (e->isFilterableRelation(&related)) {
            _currentClass->addRelationDef(name,
                                          related ? related->collectionName() : RWEString("ERROR"),
                                          typeTranslate(e->returnType()));
        } else {
            _currentClass->addAttributeDef(name, typeTranslate(e->returnType()));
        }
    }
    return 1;
}

int XMLHierarchyExtracter::doData(CvPackage& package, DeltaPackageQuery& query,
                                  RWOrdered& objects, RWOrdered& expressions) {
    if (!(content() & DataContent::DATA) || !_currentClass) return 1;
    if (!query.idList().isNull()) calculateDeletes(package, query, objects, expressions);
    const char separator = dataSeparator();
    const size_t n = expressions.entries();
    // Which data members are special is fixed per class: decided once.
    enum Role : char { Value, Skip, RowParent };
    std::vector<Role> roles(n, Value);
    for (size_t i = 0; i < n && i < 2; ++i) {
        const RWEString& name = static_cast<CvExpression*>(expressions.at(i))->name();
        if (_specialMembers && name == "Parent") roles[i] = RowParent;
        if (_specialMembers && i == 0 && name == "Id") roles[i] = Skip;
    }
    RWEString text;
    for (RWCollectable* item : objects) {
        auto* object = static_cast<CvObjectBody*>(item);
        Filterable filterable(object);
        initializeRun(&filterable);
        _currentClass->startNewRow(object->idValue());
        for (size_t i = 0; i < n; ++i) {
            if (roles[i] == Skip) continue;
            const CvValue value = static_cast<CvExpression*>(expressions.at(i))->evaluate(&filterable);
            valueText(value, separator, text);
            if (roles[i] == RowParent)
                _currentClass->setRowParent(text);
            else
                _currentClass->addData(text);
        }
        terminateRun(&filterable);
    }
    return 1;
}

void XMLHierarchyExtracter::valueText(const CvValue& value, char separator, RWEString& out) {
    out = RWEString();
    if (value.isNull()) return;
    switch (value.type()) {
        case DATE: {
            const RWDate date = value.getDate();
            if (date.isValid()) out = date.asString("%Y/%m/%d 00:00:00");
            return;
        }
        case TIME: {
            const RWTime time = value.getTime();
            if (time.seconds() != 0) out = time.asString("%Y/%m/%d %H:%M:%S");
            return;
        }
        case STRING:
            out = value.getString();
            out.transposeInPlace(separator, escapedSeparator);
            return;
        default:
            value.valueAsString(out);
    }
}

int XMLHierarchyExtracter::calculateDeletes(CvPackage& package, DeltaPackageQuery& query,
                                            RWOrdered&, RWOrdered&) {
    CvPackageIndex* index = package.getUniqueIndex();
    DataSetDiffCreator* diff = latestDiffResult();
    if (!index || !diff) return 0;
    Tokenizer ids(query.idList(), 0);
    const char separator = dataSeparator();
    for (;;) {
        RWEString id = ids.next(separator);
        if (id.isNull()) break;
        id.transposeInPlace(escapedSeparator, '\t');
        SmartPtr<CvKey> key;
        try {
            key = index->makeKeyFromString(id);
        } catch (const CvException&) {
            continue;  // no key can be made of this id: it is not reported
        }
        if (key && !index->find(key.get())) diff->addDeleted(id);
    }
    return 0;
}

DataSetClass::DataType XMLHierarchyExtracter::typeTranslate(AttributeType type) {
    switch (type) {
        case INT:
            return DataSetClass::INT;
        case FLOAT:
        case DOUBLE:
            return DataSetClass::FLOAT;
        case LONG:
            return DataSetClass::LONG;
        case DATE:
            return DataSetClass::DATE;
        case TIME:
            return DataSetClass::TIME;
        case STRING:
            return DataSetClass::STRING;
        case RELATION:
            return DataSetClass::RELATION;
        default:
            return DataSetClass::OTHER;
    }
}

bool XMLHierarchyExtracter::operator==(const XMLHierarchyExtracter& other) const {
    LockGuard guard(monitor());
    return _specialMembers == other._specialMembers && HierarchyExtracter::operator==(other);
}

// ---- DataSetDiffCreator

DataSetDiffCreator::DataSetDiffCreator(char separator, DataContent::Content content,
                                       bool specialMembers)
    : DataSetCreator(separator, content, specialMembers) {}

DataSetDiffCreator::~DataSetDiffCreator() = default;

void DataSetDiffCreator::add(DataBuffer& buffer, const RWCString& id) {
    if (!buffer.empty()) buffer.append(separator(), 1);
    buffer.append(id.data(), static_cast<unsigned>(id.length()));
}

void DataSetDiffCreator::addDeleted(const RWCString& id) {
    add(_deleted, id);
}

void DataSetDiffCreator::addChanged(const RWCString& id) {
    add(_changed, id);
}

DataSetClass* DataSetDiffCreator::extraClass(DataSetClass*& slot, const char* name) {
    if (!slot) {
        slot = newClass(name);
        slot->addAttributeDef("ClassName", DataSetClass::STRING);
        slot->addAttributeDef("Ids", DataSetClass::STRING);
    }
    return slot;
}

DataSetClass* DataSetDiffCreator::deletedClass() {
    return extraClass(_deletedClass, "Deleted_DataSet_Objects");
}

DataSetClass* DataSetDiffCreator::changedClass() {
    return extraClass(_changedClass, "Modified_DataSet_Objects");
}

void DataSetDiffCreator::writeRow(DataSetClass* cls, DataBuffer& buffer,
                                  const RWCString& className) {
    cls->startNewRow(RWEString(className));
    cls->addData(RWEString(className));
    cls->addData(RWEString(buffer.toString()));
    buffer.clear();
}

bool DataSetDiffCreator::isNull() const {
    return DataSetCreator::isNull() && _deleted.empty() && _changed.empty();
}

void DataSetDiffCreator::createChangedDeleted(const RWCString& className) {
    if (!_deleted.empty()) writeRow(deletedClass(), _deleted, className);
    if (!_changed.empty()) writeRow(changedClass(), _changed, className);
}
