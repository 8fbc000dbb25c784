#include "oldgateway/relation.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <string_view>

#include "oldgateway/attribute.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "settings.h"

RWDEFINE_NAMED_COLLECTABLE(RelationDef, 0x1000, "RelationDef")
RWDEFINE_NAMED_COLLECTABLE(Relation, 0x1001, "Relation")
RWDEFINE_NAMED_COLLECTABLE(RelationOne, 0x1002, "RelationOne")
RWDEFINE_NAMED_COLLECTABLE(RelationMany, 0x1003, "RelationMany")

namespace {

std::string_view idOf(const ModelDictionary* o) {
    const RWEString& id = o->idValueText();
    return {id.data(), id.length()};
}

bool byId(const ModelDictionary* a, const ModelDictionary* b) {
    return idOf(a) < idOf(b);
}

int compareTexts(const RWEString& a, const RWEString& b) {
    return std::string_view(a.data(), a.length()).compare(std::string_view(b.data(), b.length()));
}

}  // namespace

// --- RelationDef -------------------------------------------------------------------------------

RelationDef::RelationDef() {
    if (gatewaySettings().trace) std::cout << "Possible internal ERROR: RelationDef::RelationDef() called" << std::endl;
}

RelationDef::RelationDef(ModelFactory* fromPackage, ModelFactory* toPackage, AttributeDef* attribute,
                         RelationDef::RelationType type, int isMirror)
    : _fromPackage(fromPackage), _toPackage(toPackage), _relationType(type), _attributeDef(attribute),
      _isMirror(isMirror ? 1 : 0) {
    if (attribute) {
        _name = _isMirror ? attribute->reverseName() : attribute->name();
        _label = _isMirror ? attribute->localLabelName() : attribute->remoteLabelName();
    }
}

RelationDef::RelationDef(const RelationDef& other)
    : RWCollectable(other), _fromId(other._fromId), _toId(other._toId), _fromPackage(other._fromPackage),
      _toPackage(other._toPackage), _name(other._name), _label(other._label),
      _relationType(other._relationType), _mirror(other._mirror), _attributeDef(other._attributeDef) {}

RelationDef& RelationDef::operator=(const RelationDef& other) {
    if (this == &other) return *this;
    _fromId = other._fromId;
    _toId = other._toId;
    _fromPackage = other._fromPackage;
    _toPackage = other._toPackage;
    _name = other._name;
    _label = other._label;
    _relationType = other._relationType;
    _mirror = other._mirror;
    _attributeDef = other._attributeDef;
    _isMirror = other._isMirror;
    return *this;
}

RelationDef::~RelationDef() = default;

RelationDef* RelationDef::createMirror(RelationDef::RelationType type) const {
    if (_mirror) return _mirror;
    return makeCounterpart(type).release();
}

std::unique_ptr<RelationDef> RelationDef::makeCounterpart(RelationDef::RelationType type) const {
    if (!_attributeDef) return nullptr;
    return std::make_unique<RelationDef>(_toPackage, _fromPackage, _attributeDef, type, !_isMirror);
}

int RelationDef::isParent() const {
    return _attributeDef ? _attributeDef->parentRelation() : 0;
}

int RelationDef::propagatesDelete() const {
    return _attributeDef ? _attributeDef->propagateDelete() : 0;
}

int RelationDef::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const RelationDef*>(other);
    if (!o) return 1;
    const std::less<const ModelFactory*> before;
    if (_fromPackage != o->_fromPackage) return before(_fromPackage, o->_fromPackage) ? -1 : 1;
    if (_toPackage != o->_toPackage) return before(_toPackage, o->_toPackage) ? -1 : 1;
    if (int c = compareTexts(_name, o->_name)) return c < 0 ? -1 : 1;
    if (int c = compareTexts(_label, o->_label)) return c < 0 ? -1 : 1;
    return _isMirror == o->_isMirror ? 0 : (_isMirror < o->_isMirror ? -1 : 1);
}

unsigned RelationDef::hash() const {
    RWEString text;
    if (_fromPackage) text += _fromPackage->name();
    text += _name;
    text += _label;
    if (_toPackage) text += _toPackage->name();
    text += _isMirror;
    return text.hash();
}

// --- Relation ----------------------------------------------------------------------------------

Relation::~Relation() = default;

namespace {
void baseCalled(const char* what) {
    std::cerr << "Error - Base method Relation::" << what << std::endl;
}
}  // namespace

ModelDictionary* Relation::add(ModelDictionary*, int) {
    baseCalled("add (ModelDictionary* ) called ");
    return nullptr;
}
ModelDictionary* Relation::remove(ModelDictionary*, int) {
    baseCalled("remove (ModelDictionary* ) called ");
    return nullptr;
}
ModelDictionary* Relation::operator[](int) {
    return first();
}
ModelDictionary* Relation::first() {
    baseCalled("first () called ");
    return nullptr;
}
ModelDictionary* Relation::last() {
    baseCalled("last () called ");
    return nullptr;
}
void Relation::clear() {
    baseCalled("clear() called ");
}
void Relation::clearAndPropagate() {
    baseCalled("clearAndPropagate() called ");
}
int Relation::size() const {
    baseCalled("size() called ");
    return 0;
}
ModelDictionary* Relation::addObj(ModelDictionary*, int) {
    baseCalled("addObj (ModelDictionary* ) called");
    return nullptr;
}
ModelDictionary* Relation::removeObj(ModelDictionary*, int) {
    baseCalled("removeObj (ModelDictionary* ) called");
    return nullptr;
}
std::vector<ModelDictionary*> Relation::held() {
    return {};
}

int Relation::compareTo(const RWCollectable* other) const {
    const unsigned a = hash();
    const unsigned b = other ? other->hash() : 0;
    return a == b ? 0 : (a > b ? 1 : -1);
}

bool Relation::isEqual(const RWCollectable* other) const {
    return other && hash() == other->hash();
}

unsigned Relation::hash() const {
    return _relationDef ? _relationDef->hash() : 0;
}

RWEString Relation::relationName() const {
    return _relationDef ? _relationDef->name() : RWEString();
}

RWEString Relation::labelName() const {
    return _relationDef ? _relationDef->label() : RWEString();
}

int Relation::propagateAdd(ModelDictionary* object, int propagate) {
    if (object && _relationDef && _from) object->addObj(_relationDef->toId(), _from, propagate != 0);
    return 0;
}

int Relation::propagateRemove(ModelDictionary* object, int propagate) {
    if (object && _relationDef && _from) object->removeObj(_relationDef->toId(), _from, propagate != 0);
    return 0;
}

Attribute* Relation::upkeepValue(int propagate) const {
    if (!propagate || !_from || !_relationDef) return nullptr;
    const AttributeDef* def = _relationDef->attributeDef();
    if (!def) return nullptr;
    Attribute* value = _from->fetch(def);
    return value && value->valid() && !value->isNull() ? value : nullptr;
}

namespace {

// Both ends of an addition: this end, then the related object's mirror; a failing other
// end undoes this one.
ModelDictionary* addBoth(Relation& r, ModelDictionary* object, int propagate) {
    if (!r.addObj(object, propagate)) return nullptr;
    ModelDictionary* other = nullptr;
    if (r.from() && r.relationDef()) other = object->addObj(r.relationDef()->toId(), r.from(), propagate != 0);
    if (!other) r.removeObj(object, propagate);
    return other;
}

// Both ends of a removal.
ModelDictionary* removeBoth(Relation& r, ModelDictionary* object, int propagate) {
    if (!r.removeObj(object, propagate) || !r.from() || !r.relationDef()) return nullptr;
    return object->removeObj(r.relationDef()->toId(), r.from(), propagate != 0);
}

}  // namespace

// --- RelationOne -------------------------------------------------------------------------------

RelationOne::~RelationOne() = default;

ModelDictionary* RelationOne::add(ModelDictionary* object, int propagate) {
    if (object && object == _object) return object;
    return addBoth(*this, object, propagate);
}

ModelDictionary* RelationOne::remove(ModelDictionary* object, int propagate) {
    return removeBoth(*this, object, propagate);
}

ModelDictionary* RelationOne::addObj(ModelDictionary* object, int propagate) {
    // A formerly held object must not keep pointing back at the owner.
    if (_object && _object != object && relationDef() && from())
        _object->removeObj(relationDef()->toId(), from(), false);
    _object = object;
    if (Attribute* value = upkeepValue(propagate)) value->addRelation(object ? object->idValueText() : RWEString());
    return object;
}

ModelDictionary* RelationOne::removeObj(ModelDictionary* object, int propagate) {
    if (!object || object != _object) return nullptr;
    _object = nullptr;
    if (Attribute* value = upkeepValue(propagate)) value->clear(*relationDef()->attributeDef());
    return object;
}

void RelationOne::clearAndPropagate() {
    ModelDictionary* held = _object;
    _object = nullptr;
    if (held && relationDef() && from()) held->removeObj(relationDef()->toId(), from(), false);
}

std::vector<ModelDictionary*> RelationOne::held() {
    if (!_object) return {};
    return {_object};
}

// --- RelationMany ------------------------------------------------------------------------------

RelationMany::~RelationMany() = default;

ModelDictionary* RelationMany::add(ModelDictionary* object, int propagate) {
    return addBoth(*this, object, propagate);
}

ModelDictionary* RelationMany::remove(ModelDictionary* object, int propagate) {
    return removeBoth(*this, object, propagate);
}

void RelationMany::order() {
    if (!_unsorted) return;
    std::stable_sort(_objects.begin(), _objects.end(), byId);
    _unsorted = false;
}

ModelDictionary* RelationMany::operator[](int i) {
    if (i < 0 || i >= size()) return nullptr;
    order();
    return _objects[static_cast<size_t>(i)];
}

ModelDictionary* RelationMany::first() {
    if (_objects.empty()) return nullptr;
    order();
    return _objects.front();
}

ModelDictionary* RelationMany::last() {
    if (_objects.empty()) return nullptr;
    order();
    return _objects.back();
}

void RelationMany::clear() {
    std::vector<ModelDictionary*>().swap(_objects);
    _unsorted = false;
}

void RelationMany::clearAndPropagate() {
    std::vector<ModelDictionary*> held;
    held.swap(_objects);
    _unsorted = false;
    if (!relationDef() || !from()) return;
    for (ModelDictionary* o : held) o->removeObj(relationDef()->toId(), from(), false);
}

ModelDictionary* RelationMany::addObj(ModelDictionary* object, int propagate) {
    if (!object) return nullptr;
    if (!_objects.empty() && !_unsorted && byId(object, _objects.back())) _unsorted = true;
    if (_objects.capacity() == _objects.size()) {
        // Growth by 2.0 times the size, by at most 4096 and at least 1.
        const size_t n = _objects.size();
        _objects.reserve(n + std::clamp<size_t>(2 * n, 1, 4096));
    }
    _objects.push_back(object);
    if (Attribute* value = upkeepValue(propagate)) value->addRelation(object->idValueText());
    return object;
}

ModelDictionary* RelationMany::removeObj(ModelDictionary* object, int propagate) {
    if (!object || _objects.empty()) return nullptr;
    std::vector<ModelDictionary*>::iterator at;
    if (_unsorted) {
        const auto back = std::find(_objects.rbegin(), _objects.rend(), object);
        at = back == _objects.rend() ? _objects.end() : std::prev(back.base());
    } else {
        // Ids are unique within a package: the equal range is short.
        auto [lo, hi] = std::equal_range(_objects.begin(), _objects.end(), object, byId);
        at = std::find(lo, hi, object);
        if (at == hi) at = _objects.end();
    }
    if (at == _objects.end()) return nullptr;
    _objects.erase(at);
    if (Attribute* value = upkeepValue(propagate)) value->removeRelation(object->idValueText());
    return object;
}

std::vector<ModelDictionary*> RelationMany::held() {
    order();
    return _objects;
}
