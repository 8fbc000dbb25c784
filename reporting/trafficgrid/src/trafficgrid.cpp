#include "trafficgrid/trafficgrid.h"

CvCompareTstamp::~CvCompareTstamp() = default;

int CvCompareTstamp::compare(const CvTstampId* a, const CvTstampId* b) const {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return a->id() < b->id() ? -1 : (a->id() > b->id() ? 1 : 0);
}

CvTimeTable::CvTimeTable() = default;
CvTimeTable::~CvTimeTable() = default;

CvTstampId* CvTimeTable::add(int id, const RWTime& time) {
    auto& slot = _ids[id];
    slot = std::make_unique<CvTstampId>(id, time);
    return slot.get();
}

CvTstampId* CvTimeTable::get(int id) const {
    auto at = _ids.find(id);
    return at == _ids.end() ? nullptr : at->second.get();
}

MatrixGatewayManager::~MatrixGatewayManager() = default;

CvTrafficMatrixKey::CvTrafficMatrixKey(CvTstampId* id, CvObjectBody* object,
                                       MatrixGatewayManager* manager)
    : CvKey(OtherKind, object), _id(id), _manager(manager) {}

CvTrafficMatrixKey::~CvTrafficMatrixKey() = default;

RWEString CvTrafficMatrixKey::stringValue() const {
    return _id ? RWEString(_id->id()) : RWEString();
}

int CvTrafficMatrixKey::isNull() const {
    return _id ? 0 : 1;
}

unsigned CvTrafficMatrixKey::hash() const {
    return _id ? static_cast<unsigned>(_id->id()) : 0u;
}

int CvTrafficMatrixKey::compareTo(const RWCollectable* other) const {
    const auto* key = static_cast<const CvKey*>(other);
    if (key->kind() != kind()) return kind() < key->kind() ? -1 : 1;
    const auto* b = dynamic_cast<const CvTrafficMatrixKey*>(key);
    if (!b) return 1;  // another key of the open kind: never equal
    if (!_id || !b->_id) return _id == b->_id ? 0 : (_id ? 1 : -1);
    if (_manager) return _manager->trafficMatrixCompareTo(_id, b->_id);
    return CvCompareTstamp().compare(_id, b->_id);
}
