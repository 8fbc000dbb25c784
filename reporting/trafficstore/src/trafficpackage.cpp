#include "trafficstore/trafficpackage.h"

#include <memory>
#include <string>

#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "trafficgrid/trafficgrid.h"
#include "tracelog/trace.h"

namespace {

// Read once, when the library is loaded: present (any value) switches the trace on.
const bool indexTrace = CvEnvironment("CVG_INDEX_TRACE").isSet();

const char* const kMatrix = "Matrix";

void traceLine(const char* function, const RWEString& text, LogUser* user) {
    if (user)
        CvTraceStatic::output(function, text.data(), user->errorStream());
    else
        CvTraceStatic::output(function, text.data());
}

}  // namespace

// --- packages ---------------------------------------------------------------------------

CvTrafficPackage::CvTrafficPackage(const RWEString& name, CvPackageManager* manager,
                                   LogUser* log, MatrixGatewayManager* traffic)
    : CvPackage(name, manager, log), _traffic(traffic) {}

CvTrafficPackage::~CvTrafficPackage() = default;

CvPackageIndex* CvTrafficPackage::addIndex(const RWEString& name, const RWEString& constraint,
                                           const RWEString& method) {
    if (this->name() != kMatrix) return CvPackage::addIndex(name, constraint, method);
    if (findIndex(name))
        throw CvException(
            "Unique constraint violation: Duplicate index names are not allowed within a "
            "package: " +
            name);
    return insertIndex(std::make_unique<CvTrafficIndex>(this, name, _traffic));
}

void CvTrafficPackage::removeDuplicate(const RWEString& indexName, CvObjectBody* object,
                                       const RWEString& keyText) {
    const std::string full = indexName.data();
    const size_t colons = full.rfind("::");
    const CvPackageIndex* index = findIndex(
        colons == std::string::npos ? indexName : RWEString(full.substr(colons + 2).c_str()));
    if (!object || !index || index->columns().empty()) {
        CvPackage::removeDuplicate(indexName, object, keyText);
        return;
    }
    // Every row of the duplicate's instance; none when an earlier duplicate of the same
    // instance took them out already.
    CvColumn* instance = index->columns()[0];
    CvObjectList gone;
    bool present = false;
    for (int i = 0; i < objects().entries(); ++i) {
        CvObjectBody* o = objects()[i];
        if (o == object) present = true;
        if (o && instance->rawCompare(o->rowRef(), object->rowRef()) != 0)
            gone.append(o);  // 1: equal
    }
    if (!present) return;
    const std::string key = keyText.data();
    const RWEString text = "Instance " + RWEString(key.substr(0, key.find('|')).c_str()) +
                           " skipped: unique constraint violation in index " + indexName +
                           " for value: " + keyText + " (" + RWEString(gone.entries()) +
                           " rows left out)";
    if (LogUser* user = logUser())
        user->logError(text.data(), "CvTrafficPackage::removeDuplicate()");
    else
        CvTraceStatic::output("CvTrafficPackage::removeDuplicate()", text.data());
    removeObjects(gone);
}

CvRelationColumn* CvTrafficPackage::createRelationColumn(const RWEString& name, AttributeType type,
                                                         CvPackage* remote,
                                                         CvPackageIndex* remoteIndex,
                                                         const CvRelationSpec& spec, int mirror) {
    if (remote && remote->name() == kMatrix)
        return new CvTrafficMatrixRelation(this, &segmentMaster(), name, type, remote, remoteIndex,
                                           spec, mirror, _traffic);
    return CvPackage::createRelationColumn(name, type, remote, remoteIndex, spec, mirror);
}

CvTrafficPackageFactory::CvTrafficPackageFactory(MatrixGatewayManager* traffic, LogUser* log)
    : CvPackageFactory(log), _traffic(traffic) {}

CvTrafficPackageFactory::~CvTrafficPackageFactory() = default;

CvPackage* CvTrafficPackageFactory::create(const RWEString& name, CvGateway* gateway) {
    return new CvTrafficPackage(name, gateway, logUser(), _traffic);
}

// --- the matrix index -------------------------------------------------------------------

CvTrafficIndex::CvTrafficIndex(CvPackage* package, const RWEString& name,
                               MatrixGatewayManager* traffic)
    : CvSortedIndex(package, name, 1), _traffic(traffic) {}

CvTrafficIndex::~CvTrafficIndex() = default;

void CvTrafficIndex::fail(const RWEString& message) const {
    if (indexTrace) traceLine("CvTrafficIndex::build()", message, logUser());
    throw CvException(message);
}

int CvTrafficIndex::build(CvObjectList& objects) {
    Stopwatch watch(1);
    const int n = objects.entries();
    destroyKeys();
    keys_.reserve(static_cast<size_t>(n));
    if (columns().size() != 1) fail("CvTrafficIndex - too many fields defined for index.");
    CvColumn* field = columns()[0];
    for (int i = 0; i < n; ++i) {
        const AttributeType type = field->attributeType();
        if (type != INT)
            fail("Column type not supported for CvTrafficIndex: " + CvValue::toString(type));
        CvObjectBody* object = objects[i];
        if (!object) fail("Unexpected NULL object body found. " + RWEString(i));
        const CvRowRef row = object->rowRef();
        CvTstampId* id =
            _traffic ? _traffic->findTstampId(field->segment(row.segment)->intValue(row.row))
                     : nullptr;
        auto key = std::make_unique<CvTrafficMatrixKey>(id, object, _traffic);
        if (key->isNull())
            fail("Null value found for CvTrafficIndex " + fullName() + " in column " +
                 field->name());
        keys_.push_back(key.release());
    }
    sortKeys();
    const int purged = purgeDuplicates();
    const double seconds = watch.stop();
    if (indexTrace)
        traceLine("CvTrafficIndex::build()",
                  "Built index " + name() + " (Package " + packageName() + ") in " +
                      RWEString(seconds, "%1.14G") + "s (" + RWEString(n) + " objects)",
                  logUser());
    return purged;
}

void CvTrafficIndex::duplicate(CvKey* key) {
    CvPackage* owner = package();
    if (!owner || !key->object) return;
    RWEString text = "Duplicate key in index ";
    text += fullName();
    text += " for value ";
    text += key->stringValue();
    text += ": the row leaves the package.";
    if (LogUser* user = logUser())
        user->logError(text.data(), "CvTrafficIndex::duplicate()");
    else
        CvTraceStatic::output("CvTrafficIndex::duplicate()", text.data());
    CvObjectList gone;
    gone.append(key->object);
    owner->removeObjects(gone);
}

// --- relations into the matrix ----------------------------------------------------------

CvTrafficMatrixRelation::CvTrafficMatrixRelation(CvPackage* from, CvSegmentMaster* master,
                                                 const RWEString& name, AttributeType type,
                                                 CvPackage* remote, CvPackageIndex* remoteIndex,
                                                 const CvRelationSpec& spec, int mirror,
                                                 MatrixGatewayManager* traffic)
    : CvRelationColumn(from, master, name, type, remote, remoteIndex, spec, mirror),
      _traffic(traffic) {}

CvTrafficMatrixRelation::~CvTrafficMatrixRelation() = default;

void CvTrafficMatrixRelation::buildOne() {
    std::vector<std::unique_ptr<RWCollectableString>> texts;
    RWOrdered names;
    for (const RWEString& n : relationSpec().columnNames()) {
        texts.push_back(std::make_unique<RWCollectableString>(n));
        names.append(texts.back().get());
    }
    RWOrderedIterator walk(names);
    RWOrdered keys = package()->fetchColumnList(walk);
    CvRelationColumn* m = mirror();
    if (keys.entries() != 1)
        throw CvException("Too many columns defined for TrafficMatrixRelation.");
    auto* key = static_cast<CvColumn*>(keys[0]);
    if (key->attributeType() != INT)
        throw CvException("Column type not supported for relation: " +
                          CvValue::toString(key->attributeType()));
    CvPackageIndex* index = toPackageIndex();
    for (CvObjectBody* o : package()->objects().objects()) {
        const CvRowRef r = o->rowRef();
        CvTstampId* id =
            _traffic ? _traffic->findTstampId(key->segment(r.segment)->intValue(r.row)) : nullptr;
        CvTrafficMatrixKey probe(id, nullptr, _traffic);
        internalSetRelation(o, index ? index->find(&probe) : nullptr, m);
    }
}
