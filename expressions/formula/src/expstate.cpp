#include "formula/expstate.h"

#include <ostream>

#include "kitext/resizehash.h"
#include "paramsets/configmanager.h"

CvExpStateItem::CvExpStateItem(const RWEString& name, RWCollectable* value, int index, int owned)
    : RWCollectableString(name), _value(value), _index(index), _owned(owned) {}

CvExpStateItem::~CvExpStateItem() {
    if (_owned) delete _value;
}

CvExpState::CvExpState(CVConfiguration* configuration)
    : _slotsByName(std::make_unique<RWEResizeHashTable>(11, 2)), _configuration(configuration) {
    _slots.reserve(11);
}

CvExpState::~CvExpState() {
    reset();
}

CvExpStateItem* CvExpState::item(const RWEString& name) const {
    const RWCollectableString key(name);
    return static_cast<CvExpStateItem*>(_slotsByName->find(&key));
}

int CvExpState::add(const RWEString& name, RWCollectable* value, int owned) {
    if (CvExpStateItem* existing = item(name)) {
        if (owned && value && value != existing->value()) delete value;
        return existing->index();
    }
    const int index = entries();
    _slots.push_back(std::make_unique<CvExpStateItem>(name, value, index, owned));
    _slotsByName->insert(_slots.back().get());
    return index;
}

int CvExpState::indexOf(const RWEString& name) const {
    const CvExpStateItem* i = item(name);
    return i ? i->index() : -1;
}

RWCollectable* CvExpState::find(const RWEString& name) const {
    const CvExpStateItem* i = item(name);
    return i ? i->value() : nullptr;
}

RWCollectable* CvExpState::find(int index) const {
    if (index < 0 || index >= entries()) return nullptr;
    return _slots[static_cast<size_t>(index)]->value();
}

void CvExpState::reset() {
    _slotsByName->clear();
    _slots.clear();
}

void CvExpState::copy(CvExpState* other) {
    if (!other || other == this) return;
    reset();
    for (const auto& source : other->_slots) {
        const int index = entries();
        _slots.push_back(
            std::make_unique<CvExpStateItem>(RWEString(*source), source->value(), index, 0));
        _slotsByName->insert(_slots.back().get());
    }
}

CVConfiguration* CvExpState::configuration() const {
    return _configuration ? _configuration : GlobalCurrentConfig;
}

void CvExpState::write(std::ostream& out) const {
    out << "Expression State: " << entries() << " entries\n";
    for (const auto& slot : _slots)
        out << '\t' << slot->data() << '\t' << static_cast<const void*>(slot->value()) << '\n';
}
