// Lookup instances: the lazily built and loaded gateway of one definition and its searches.
#include "lookups/lookupinstance.h"

#include <iostream>
#include <memory>

#include "dbrepo/dbrepositoryfactory.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/indexes.h"
#include "gwmodel/loader.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "lookups/lookupdef.h"
#include "tracelog/trace.h"

namespace {

const CvEnvironment instanceTrace("CV_LOOKUP_INSTANCE_TRACE");

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

// "Key argument's attribute type does not much the index. \n" with the column.
[[noreturn]] void keyTypeMismatch(CvColumn* column) {
    RWEString text("Key argument's attribute type does not much the index. \n");
    text += "index column name: ";
    text += column->name();
    text += ", index column attribute type: ";
    text += RWEString(static_cast<int>(column->attributeType()));
    throw CvException(text);
}

[[noreturn]] void fail(const char* what, const RWEString& name) {
    RWEString text(what);
    text += name;
    throw CvException(text);
}

}  // namespace

CvLookupDetails::~CvLookupDetails() = default;

// --- CvLookupInstanceBody ----------------------------------------------------------------

CvLookupInstanceBody::CvLookupInstanceBody(CvLookupDef* definition)
    : _definition(definition), _created(RWTime::now()) {}

CvLookupInstanceBody::~CvLookupInstanceBody() = default;

RWEString CvLookupInstanceBody::getDefName() const {
    return _definition ? _definition->name() : RWEString();
}

int CvLookupInstanceBody::isTimeout() const {
    const int timeout = _definition ? _definition->timeout() : 0;
    if (timeout == -1) return 1;
    if (timeout < 1) return 0;
    return RWTime::now().seconds() > _created.seconds() + static_cast<unsigned long>(timeout) ? 1
                                                                                            : 0;
}

// --- CvGatewayLookupInstanceBody ---------------------------------------------------------

CvGatewayLookupInstanceBody::CvGatewayLookupInstanceBody(CvGatewayLookupDef* definition)
    : CvLookupInstanceBody(definition) {}

CvGatewayLookupInstanceBody::~CvGatewayLookupInstanceBody() {
    if (instanceTrace) {
        RWEString text("deleting: ");
        text += getDefName();
        trace("CvGatewayLookupInstanceBody::~CvGatewayLookupInstanceBody()", text);
    }
    // The loader's repositories refer to the gateway's packages: the loader goes first.
    _loader = SmartPtr<CvGatewayLoader>();
    _gateway = CvGatewayHandle();
}

void CvGatewayLookupInstanceBody::buildLookupGateway(const RWEString& package) {
    if (instanceTrace) {
        RWEString text("def name: ");
        text += getDefName();
        text += ", package: ";
        text += package;
        trace("CvGatewayLookupInstanceBody::buildLookupGateway()", text);
    }
    auto* def = static_cast<CvGatewayLookupDef*>(_definition);
    try {
        CvRepositoryFactory factory(new CvDbRepositoryFactory(4096, nullptr, 0, nullptr));
        _loader = SmartPtr<CvGatewayLoader>();
        _gateway = CvGatewayHandle(new CvGateway(SmartPtr<CvPackageFactory>(), nullptr));
        _loader = new CvGatewayLoader(*_gateway.gateway(), factory);
        _loader->buildFromXML(def ? def->definitionText() : RWEString(),
                              def ? def->fileName() : RWEString());
    } catch (const CvException& e) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "Failed testing gateway. WHY: " << e.why() << std::endl;
        if (!e.context().isNull()) std::cerr << "WHERE: " << e.context().data() << std::endl;
    }
}

void CvGatewayLookupInstanceBody::ensureBuilt(const RWEString& package) {
    if (_built.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(_lock);
    if (_built.load(std::memory_order_relaxed)) return;
    buildLookupGateway(package);
    // A build that failed before the gateway was made is tried again by the next request.
    if (_gateway.gateway()) _built.store(true, std::memory_order_release);
}

void CvGatewayLookupInstanceBody::load() {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_loaded.load(std::memory_order_relaxed)) loadLocked();
}

void CvGatewayLookupInstanceBody::ensureLoaded() {
    if (_loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(_lock);
    if (!_loaded.load(std::memory_order_relaxed)) loadLocked();
}

void CvGatewayLookupInstanceBody::loadLocked() {
    if (!_loader) throw CvException("Gateway loader is not created. Check lookupDetail.");
    _loader->loadGateway();  // a failure leaves the flag at 0: the next search tries again
    _loaded.store(1, std::memory_order_release);
}

CvPackage* CvGatewayLookupInstanceBody::findPackage(const RWEString& name) const {
    CvGateway* gateway = _gateway.gateway();
    CvPackage* package = gateway ? gateway->findPackage(name) : nullptr;
    if (!package) fail("Cannot find package: ", name);
    return package;
}

CvLookupDetails* CvGatewayLookupInstanceBody::getMatchDetails(
    const RWEString& packageName, const RWEString& indexName, const RWEString& resultColumn,
    RWTValOrderedVector<AttributeType>* keyTypes) {
    ensureBuilt(packageName);
    CvPackage* package = findPackage(packageName);
    CvPackageIndex* index = package->findIndex(indexName);
    if (!index) fail("Invalid package index: ", indexName);
    const std::vector<CvColumn*>& columns = index->columns();
    if (keyTypes) {
        if (columns.size() != keyTypes->entries())
            throw CvException("Invalid number of values in value list");
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i]->attributeType() != (*keyTypes)[i]) keyTypeMismatch(columns[i]);
    }
    CvColumn* result = package->column(resultColumn);
    if (!result) fail("Invalid column name: ", resultColumn);
    return new CvGatewayMatchLookupDetails(index, result);
}

CvLookupDetails* CvGatewayLookupInstanceBody::getThresholdDetails(const RWEString& packageName,
                                                                  const RWEString& keyColumn,
                                                                  const RWEString& resultColumn,
                                                                  AttributeType* keyType) {
    ensureBuilt(packageName);
    CvPackage* package = findPackage(packageName);
    CvColumn* key = package->column(keyColumn);
    if (!key) fail("Cannot find key column: ", keyColumn);
    if (!keyType || key->attributeType() != *keyType) keyTypeMismatch(key);
    CvColumn* result = package->column(resultColumn);
    if (!result) fail("Cannot find result column: ", resultColumn);
    return new CvGatewayThresholdLookupDetails(package, key, result);
}

AttributeType CvGatewayLookupInstanceBody::getResultType(const RWEString& packageName,
                                                         const RWEString& resultColumn) {
    ensureBuilt(packageName);
    CvPackage* package = findPackage(packageName);
    CvColumn* result = package->column(resultColumn);
    if (!result) fail("Cannot find result column: ", resultColumn);
    return result->attributeType();
}

CvValue CvGatewayLookupInstanceBody::matchLookup(CvLookupDetails* details, CvValueList& keys) {
    if (!details) return CvValue();
    auto* match = static_cast<CvGatewayMatchLookupDetails*>(details);
    if (!match->index) throw CvException("Package index cannot be found.");
    if (instanceTrace) traceDataLoad();
    ensureLoaded();
    CvObjectBody* found = nullptr;
    try {
        std::unique_ptr<CvKey> key(createKey(keys));
        found = match->index->find(key.get());
    } catch (const CvException& e) {
        // A key that cannot be made (a DATE value) or a failing index is "no match".
        if (instanceTrace) trace("CvGatewayLookupInstanceBody::matchLookup() ", e.why());
        return CvValue();
    }
    if (!found) return CvValue();
    if (!match->resultColumn) {
        if (instanceTrace)
            trace("CvGatewayLookupInstanceBody::matchLookup() ", "Result column is not specified.");
        return CvValue();
    }
    return CvValue(match->resultColumn->value(found->rowRef()));
}

CvValue CvGatewayLookupInstanceBody::thresholdLookup(CvLookupDetails* details, CvValue& value) {
    if (!details || value.isNull()) return CvValue();
    auto* threshold = static_cast<CvGatewayThresholdLookupDetails*>(details);
    if (!threshold->package) throw CvException("Package is not specified.");
    if (!threshold->keyColumn) throw CvException("Key column is not specified.");
    if (!threshold->resultColumn) throw CvException("Result column is not specified.");
    if (instanceTrace) traceDataLoad();
    ensureLoaded();
    CvPackage* package = threshold->package;
    const int n = package->nFilterables();
    if (n <= 0) return CvValue();
    const CvObjectList& objects = package->objects();
    CvValue answer;
    bool first = true;
    for (int i = 0; i < n; ++i) {
        CvObjectBody* object = objects[i];
        int comparison = 0;
        {
            CvValue key(threshold->keyColumn->value(object->rowRef()));
            // A row without a key bounds no range: it must not take over the next row's.
            if (!key.body() || key.isNull()) continue;
            comparison = key.body()->compareTo(value.body());
        }
        if (comparison <= 0) {
            answer = CvValue(threshold->resultColumn->value(object->rowRef()));
            first = false;
            continue;
        }
        if (first) answer = CvValue(threshold->resultColumn->value(object->rowRef()));
        break;
    }
    return answer;
}

CvKey* CvGatewayLookupInstanceBody::createSingleKey(CvValue& value) {
    switch (value.type()) {
        case INT:
        case TIME:
            return new CvIntKey(value.getInt(), nullptr);
        case FLOAT:
        case DOUBLE:
            return new CvDoubleKey(value.getDouble(), nullptr);
        case STRING:
            return new CvStringKey(value.getString(), nullptr);
        default: {
            RWEString text("value type not supported: ");
            value.appendValueAsString(text);
            throw CvException(text);
        }
    }
}

CvKey* CvGatewayLookupInstanceBody::createKey(CvValueList& values) {
    const int n = values.entries();
    if (n == 1) {
        CvValue only = values.value(0);
        return createSingleKey(only);
    }
    if (n == 2) {
        CvValue first = values.value(0);
        CvValue second = values.value(1);
        if (first.type() == INT && second.type() == INT)
            return new CvDualIntKey(first.getInt(), second.getInt(), nullptr);
    }
    return new CvCompoundKey(values);
}

void CvGatewayLookupInstanceBody::traceDataLoad() {
    const int isLoaded = loaded();
    RWEString text("def name: ");
    text += getDefName();
    text += ", instance data already loaded: ";
    text += RWEString(isLoaded);
    trace("CvGatewayLookupInstanceBody::traceDataLoad()", text);
    if (!isLoaded) {
        RWEString loading("def name: ");
        loading += getDefName();
        loading += ", loading instance data";
        trace("CvGatewayLookupInstanceBody::traceDataLoad()", loading);
    }
}
