#include "oldgateway/attrelation.h"

#include <cstring>
#include <iostream>

#include "formula/literals.h"
#include "kit/leadingnumber.h"
#include "settings.h"

RWDEFINE_NAMED_COLLECTABLE(AttRelationNode, 0x700E, "AttRelationNode")
RWDEFINE_NAMED_COLLECTABLE(AttRelationMany, 0x700C, "AttRelationMany")
RWDEFINE_NAMED_COLLECTABLE(AttRelationOne, 0x700D, "AttRelationOne")

namespace {
bool collateEqual(const RWEString& a, const RWEString& b) {
    return strcoll(a.data(), b.data()) == 0;
}
}  // namespace

// --- AttRelationNode ---------------------------------------------------------------------

AttRelationNode::~AttRelationNode() = default;

int AttRelationNode::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttRelationNode*>(other);
    if (!o) return 0;
    const int c = strcoll(_key.data(), o->_key.data());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool AttRelationNode::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AttRelationNode*>(other);
    return o && collateEqual(_key, o->_key);
}

bool AttRelationNode::operator==(const AttRelationNode& other) const {
    return collateEqual(_key, other._key);
}

// --- AttRelationMany ---------------------------------------------------------------------

int AttRelationMany::initialCapacity() {
    return gatewaySettings().relationCapacity;
}

AttRelationMany::AttRelationMany() {
    const int n = initialCapacity();
    if (n > 0) _keys.reserve(static_cast<size_t>(n));
}

AttRelationMany::AttRelationMany(const AttRelationMany& other)
    : Attribute(other), _keys(other._keys), _valid(other._valid), _null(other._null) {}

AttRelationMany::AttRelationMany(RWETokenizer& tokens, AttributeDef*) : AttRelationMany() {
    extractRelations(nextToken(tokens));
}

AttRelationMany::AttRelationMany(AttributeDef*) : AttRelationMany() {}

AttRelationMany::~AttRelationMany() = default;

AttRelationMany& AttRelationMany::operator=(const AttRelationMany& other) {
    setEqualTo(other, nullptr);
    return *this;
}

void AttRelationMany::extractRelations(const RWEString& text) {
    RWETokenizer tokens(text);
    const int count = rwLeadingInt(RWCString(tokens("{,}")).data());
    if (count <= 0) return;
    // The count comes from data: one far beyond the keys the text holds is refused rather
    // than filling memory with placeholder keys.
    std::vector<RWEString> keys;
    for (RWEString key = RWCString(tokens("{,}")); !key.isNull(); key = RWCString(tokens("{,}")))
        keys.push_back(key);
    if (static_cast<size_t>(count) > keys.size() + missingKeyAllowance) {
        _valid = false;
        return;
    }
    for (int i = 0; i < count; ++i)
        _keys.push_back(static_cast<size_t>(i) < keys.size() ? keys[static_cast<size_t>(i)]
                                                              : RWEString("0"));
}

void AttRelationMany::createRelationString(RWEString& out) const {
    if (!_valid || _null) {
        out = AttributeDef::_nullAsString();
        return;
    }
    out.assignFormat("{%d", static_cast<int>(_keys.size()));
    for (const RWEString& k : _keys) {
        out += ",";
        out += k;
    }
    out += "}";
}

AttRelationMany::operator RWEString() const {
    RWEString out;
    for (size_t i = 0; i < _keys.size(); ++i) {
        if (i) out += ", ";
        out += _keys[i];
    }
    return out;
}

RWEString AttRelationMany::relationId(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= _keys.size()) return RWEString();
    return _keys[static_cast<size_t>(i)];
}

void AttRelationMany::stringVal(AttributeDef& def, const char*) {
    std::cerr << "Internal Error: AttRelationMany::stringVal ( const char* ) called "
              << "for attribute, " << def.name() << ".\n"
              << "                Sorry not implemented." << std::endl;
}

int AttRelationMany::addRelation(const RWEString& key) {
    for (const RWEString& k : _keys)
        if (collateEqual(k, key)) return 0;
    _keys.push_back(key);
    return 1;
}

int AttRelationMany::removeRelation(const RWEString& key) {
    for (auto it = _keys.begin(); it != _keys.end(); ++it) {
        if (collateEqual(*it, key)) {
            _keys.erase(it);
            return 1;
        }
    }
    return 0;
}

void AttRelationMany::copyRelations(const AttRelationMany& other) {
    if (&other != this) _keys = other._keys;
}

void AttRelationMany::setEqualTo(const Attribute& other, AttributeDef*) {
    if (&other == this || other.type() != type()) return;
    const auto& o = static_cast<const AttRelationMany&>(other);
    copyRelations(o);
    _valid = o._valid;
    _null = o._null;
}

bool AttRelationMany::operator==(const AttRelationMany& other) const {
    if (getAttrType() != other.getAttrType() || _keys.size() != other._keys.size()) return false;
    for (const RWEString& k : other._keys) {
        bool found = false;
        for (const RWEString& mine : _keys)
            if (collateEqual(mine, k)) found = true;
        if (!found) return false;
    }
    return true;
}

// --- AttRelationOne ----------------------------------------------------------------------

AttRelationOne::AttRelationOne(RWETokenizer& tokens, AttributeDef*) {
    extractRelation(nextToken(tokens));
}

AttRelationOne::AttRelationOne(AttributeDef*) {}

AttRelationOne::~AttRelationOne() = default;

AttRelationOne& AttRelationOne::operator=(const AttRelationOne& other) {
    setEqualTo(other, nullptr);
    return *this;
}

void AttRelationOne::extractRelation(const RWEString& text) {
    if (text.isNull()) {
        _key.set(RWEString());
        return;
    }
    if (text[size_t{0}] != '{') {
        _key.set(text);
        return;
    }
    RWETokenizer tokens(text);
    tokens("{,}");  // the count
    _key.set(RWCString(tokens("{,}")));
}

void AttRelationOne::createRelationString(RWEString& out) const {
    _key.print(out);
}

void AttRelationOne::stringVal(AttributeDef&, const char* text) {
    _key.set(RWEString(text ? text : ""));
}

int AttRelationOne::addRelation(const RWEString& key) {
    _key.set(key);
    return 1;
}

int AttRelationOne::removeRelation(const RWEString& key) {
    if (!collateEqual(_key.text(), key)) return 0;
    _key.set(RWEString());
    return 1;
}

void AttRelationOne::setEqualTo(const Attribute& other, AttributeDef*) {
    if (&other == this || other.type() != type()) return;
    _key = static_cast<const AttRelationOne&>(other)._key;
}

bool AttRelationOne::operator==(const AttRelationOne& other) const {
    return collateEqual(_key.text(), other._key.text());
}

int AttRelationOne::EQ(Attr& other) {
    return AttString::wholeMatch(_key.text(), other.getString()) ? 1 : 0;
}
int AttRelationOne::GT(Attr& other) {
    return strcoll(_key.text().data(), other.getString()) > 0;
}
int AttRelationOne::LT(Attr& other) {
    return strcoll(_key.text().data(), other.getString()) < 0;
}
int AttRelationOne::LE(Attr& other) {
    return strcoll(_key.text().data(), other.getString()) <= 0;
}
int AttRelationOne::GE(Attr& other) {
    return strcoll(_key.text().data(), other.getString()) >= 0;
}

CvValueBody* AttRelationOne::ADD(Attr& other) {
    return new CvExpStringAttr(_key.text() + other.getString());
}

bool AttRelationOne::isEqual(const RWCollectable* other) const {
    auto* o = dynamic_cast<Attr*>(const_cast<RWCollectable*>(other));
    if (!o) return false;
    return const_cast<AttRelationOne*>(this)->EQ(*o) == 1;
}
