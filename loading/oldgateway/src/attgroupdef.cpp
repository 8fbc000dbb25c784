#include "oldgateway/attgroupdef.h"

#include <fstream>
#include <iostream>
#include <string>

RWDEFINE_NAMED_COLLECTABLE(AttGroupDerivation, 0x7002, "AttGroupDerivation")
RWDEFINE_NAMED_COLLECTABLE(AttGroupDef, 0x7001, "AttGroupDef")

namespace {
std::string blanks(int n) {
    return std::string(static_cast<size_t>(n > 0 ? n : 0), ' ');
}
const char* const indentText = "                ";
}  // namespace

// --- AttGroupDerivation ------------------------------------------------------------------

AttGroupDerivation::AttGroupDerivation(const RWEString& name, AttGroupDerivation* child)
    : _name(name) {
    addChild(child);
}

AttGroupDerivation::AttGroupDerivation(const AttGroupDerivation& other)
    : RWCollectable(other), _name(other._name) {
    copyParents(other);
}

AttGroupDerivation& AttGroupDerivation::operator=(const AttGroupDerivation& other) {
    if (&other == this) return *this;
    _name = other._name;
    _child = nullptr;
    _parents.clear();
    copyParents(other);
    return *this;
}

AttGroupDerivation::~AttGroupDerivation() = default;

void AttGroupDerivation::copyParents(const AttGroupDerivation& other) {
    for (const auto& p : other._parents) {
        auto copy = std::make_unique<AttGroupDerivation>(*p);
        copy->_child = this;
        _parents.push_back(std::move(copy));
    }
}

void AttGroupDerivation::addChild(AttGroupDerivation* child) {
    _child = child;
    if (child) child->addParent(*this);
}

void AttGroupDerivation::addParent(AttGroupDerivation& node) {
    _parents.emplace_back(&node);
}

AttGroupDerivation* AttGroupDerivation::parent(int i) const {
    if (i < 0 || i >= numParents()) {
        std::cerr << "Internal Error: AttGroupDerivation::parent( int )\n"
                  << indentText << "Index out of range : " << i << "\n";
        return nullptr;
    }
    return _parents[static_cast<size_t>(i)].get();
}

int AttGroupDerivation::inDerivation(const RWEString& name, int& depth) const {
    if (_name == name) return 1;
    ++depth;
    for (const auto& p : _parents)
        if (p->inDerivation(name, depth)) return 1;
    --depth;
    return 0;
}

void AttGroupDerivation::dprint(int indent, std::ostream& out) const {
    out << blanks(indent) << _name;
    if (_child)
        out << " (<-- " << _child->name() << ") ";
    else
        out << " (<-- <NULL> ) ";
    out << "[" << numParents() << " Parents]\n";
    for (const auto& p : _parents) p->dprint(indent + 2, out);
}

// --- AttGroupDef -------------------------------------------------------------------------

AttGroupDef::AttGroupDef() = default;

AttGroupDef::AttGroupDef(RWETokenizer& tokens) : AttributeDef(ATT_TYPE_GROUP) {
    RWEString name{RWCString(tokens())};
    getValueBetweenQuotes(name, tokens);
    AttributeDef::name(name);
    if (tracing())
        std::cout << "TRACE: AttGroupDef::AttGroupDef. Processing " << name << "-"
                  << static_cast<const void*>(this) << std::endl;
    extractDatabaseName(tokens);
    extractTransientOrPersistent(tokens);
    tokens();  // the opening brace, not looked at
    for (;;) {
        auto* member = new AttributeDef(1, tokens);
        if (member->type() == ATT_TYPE_UNKNOWN) {
            delete member;
            break;
        }
        insert(member);
    }
}

AttGroupDef::AttGroupDef(short position, RWETokenizer& tokens)
    : AttributeDef(position, ATT_TYPE_GROUP, tokens) {
    extractTransientOrPersistent(tokens);
}

AttGroupDef::AttGroupDef(const AttGroupDef& other)
    : AttributeDef(other), _hashing(other._hashing), _expansionCount(other._expansionCount) {
    copyAttributes(other);
    if (other._derivation) _derivation = std::make_unique<AttGroupDerivation>(*other._derivation);
}

AttGroupDef& AttGroupDef::operator=(const AttGroupDef& other) {
    if (&other == this) return *this;
    copyAttributes(other);
    setEqualTo(other);
    return *this;
}

AttGroupDef::~AttGroupDef() {
    clearAttributes();
}

Attr* AttGroupDef::clone() const {
    return new AttGroupDef(*this);
}

void AttGroupDef::adopt(AttributeDef* def) {
    def->parent(this);
}

AttributeDef* AttGroupDef::insert(RWCollectable* item) {
    auto* def = dynamic_cast<AttributeDef*>(item);
    if (!def) return nullptr;
    if (_hashing) _attributes.try_emplace(def->name().str(), def);
    _orderedAttributes.push_back(def);
    adopt(def);
    return def;
}

void AttGroupDef::insertAt(size_t index, AttributeDef* def) {
    if (!def) return;
    if (index == _orderedAttributes.size()) {
        insert(def);
        return;
    }
    if (index > _orderedAttributes.size()) {
        std::cerr << "Internal Error: AttGroupDef::insertAt( size_t index, AttributeDef* )\n"
                  << indentText << "insertAt beyond collection.\n"
                  << indentText << "index = " << index
                  << " entries() = " << _orderedAttributes.size() << "\n";
        return;
    }
    _orderedAttributes.insert(_orderedAttributes.begin() + static_cast<long>(index), def);
    if (_hashing) _attributes.try_emplace(def->name().str(), def);
    adopt(def);
}

AttributeDef* AttGroupDef::operator[](int i) {
    return _orderedAttributes[static_cast<size_t>(i)];
}

AttributeDef* AttGroupDef::find(const AttributeDef* def) {
    if (!_hashing || !def) return nullptr;
    const auto it = _attributes.find(def->name().str());
    return it == _attributes.end() ? nullptr : it->second;
}

AttributeDef* AttGroupDef::findAttributeDef(const RWEString& name) {
    for (AttributeDef* d : _orderedAttributes)
        if (d->name() == name) return d;
    return nullptr;
}

const AttributeDef* AttGroupDef::const_findAttributeDef(const RWEString& name) const {
    for (const AttributeDef* d : _orderedAttributes)
        if (d->name() == name) return d;
    return nullptr;
}

void AttGroupDef::copyAttributes(const AttGroupDef& other) {
    clearAttributes();
    for (const AttributeDef* d : other._orderedAttributes) insert(new AttributeDef(*d));
}

void AttGroupDef::clearAttributes() {
    for (AttributeDef* d : _orderedAttributes) delete d;
    _orderedAttributes.clear();
    if (_hashing) _attributes.clear();
}

AttributeDef* AttGroupDef::takeFirst() {
    if (_orderedAttributes.empty()) return nullptr;
    AttributeDef* first = _orderedAttributes.front();
    _orderedAttributes.erase(_orderedAttributes.begin());
    if (_hashing) {
        const auto it = _attributes.find(first->name().str());
        if (it != _attributes.end() && it->second == first) _attributes.erase(it);
    }
    first->parent(nullptr);
    return first;
}

AttributeDef* AttGroupDef::remove(AttributeDef* def) {
    if (tracing()) {
        std::cout << "TRACE AttGroupDef::remove() - " << static_cast<const void*>(def) << "\n";
        if (def) std::cout << "TRACE: remove " << def->name() << "\n";
    }
    if (!def) return nullptr;
    AttributeDef* removed = nullptr;
    for (auto it = _orderedAttributes.begin(); it != _orderedAttributes.end(); ++it) {
        if ((*it)->name() == def->name()) {
            removed = *it;
            _orderedAttributes.erase(it);
            break;
        }
    }
    if (removed && removed != def) {
        const RWEString message =
            RWEString("The wrong item has been removed from AttGroupDef::_orderedAttributes\n"
                      "       This can happen when attributes and/or groups have duplicate "
                      "names.\n       Attribute=") +
            def->name();
        if (tracing())
            std::cout << "TRACE: AttGroupDef=" << name() << "\n"
                      << "AttGroupDef::remove() AttGroupDef - " << static_cast<void*>(this)
                      << "\nAttGroupDef::remove() Not removed: attributeDef - "
                      << static_cast<void*>(def)
                      << "\nAttGroupDef::remove() Removed: result - "
                      << static_cast<void*>(removed) << std::endl;
        status().error(Status::FATAL, message.data(), "AttGroupDef::remove");
    }
    if (!removed)
        std::cerr << "Internal Error: AttGroupDef::remove( AttributeDef* )\n"
                  << indentText << "Removing NULL from _orderedAttributes\n";
    if (_hashing) {
        const auto it = _attributes.find(def->name().str());
        AttributeDef* hashed = nullptr;
        if (it != _attributes.end()) {
            hashed = it->second;
            _attributes.erase(it);
        }
        if (!hashed) {
            std::cerr << "Internal Error: AttGroupDef::remove( AttributeDef* )\n"
                      << indentText << "Removing NULL from _attributes\n";
        } else if (removed && hashed != removed) {
            std::cerr << "Internal Error: AttGroupDef::remove( AttributeDef* )\n"
                      << indentText << "Hash table & ordered list did not find same match in "
                      << "removal\n"
                      << indentText << "AttributeDef " << hashed->name()
                      << " removed from hash table\n"
                      << indentText << "AttributeDef " << removed->name()
                      << " removed from ordered list\n";
        }
    }
    if (removed) removed->parent(nullptr);
    return removed;
}

void AttGroupDef::expand() {
    _expansionCount = 0;
    const int record = _derivation ? 0 : 1;
    expandGroup(*this, 1, nullptr, record);
    _expansionCount = 0;
    hashGroup();
}

int AttGroupDef::expandGroup(AttributeDef& group, short start, AttGroupDerivation* parent,
                             int record) {
    ++_expansionCount;
    short next = start;
    AttGroupDerivation* node = record ? new AttGroupDerivation(group.name(), parent) : nullptr;
    if (&group == this) {
        if (node && !_derivation)
            _derivation.reset(node);
        else if (node && !parent)
            delete node;
        size_t i = 0;
        while (i < _orderedAttributes.size()) {
            AttributeDef* member = _orderedAttributes[i];
            if (member->type() == ATT_TYPE_GROUP) {
                const int placed = expandGroup(*member, next, node, record);
                next = static_cast<short>(next + placed);
                i += static_cast<size_t>(placed);
                if (placed > 0) {
                    if (tracing())
                        std::cout << "calling AttGroupDef::remove(" << member->name() << ") -\n"
                                  << "calling delete " << member->name() << "-" << std::endl;
                    _orderedAttributes.erase(_orderedAttributes.begin() + static_cast<long>(i));
                    delete member;
                } else {
                    ++next;
                    ++i;
                }
            } else {
                member->position(next);
                ++next;
                ++i;
            }
        }
    } else {
        auto* reference = dynamic_cast<AttGroupDef*>(group.body() ? group.body() : &group);
        while (reference && reference->entries() > 0 && _expansionCount < recursionLimit) {
            AttributeDef* member = reference->takeFirst();
            if (tracing())
                std::cout << "2 calling AttGroupDef::remove(" << member->name() << ") -"
                          << std::endl;
            if (member->type() == ATT_TYPE_GROUP) {
                next = static_cast<short>(next + expandGroup(*member, next, node, record));
                if (tracing()) std::cout << "2 calling delete " << member->name() << std::endl;
                delete member;
            } else {
                member->position(next);
                insertAt(static_cast<size_t>(next - 1), member);
                ++next;
            }
        }
    }
    if (_expansionCount >= recursionLimit)
        std::cerr << "Internal Error: AttGroupDef::expandGroup()\n"
                  << indentText << "Internal recursion Package definition reached. "
                  << _expansionCount << " hits.\n";
    return next - start;
}

void AttGroupDef::hashGroup() {
    if (tracing())
        std::cout << "TRACE: AttGroupDef::hashGroup() " << name() << " _hashing=" << _hashing
                  << std::endl;
    if (!_hashing && !_attributes.empty())
        std::cerr << "Internal Error: AttGroupDef::hashGroup()\n"
                  << indentText
                  << "Found entries in hash set for Attribute Group when not expected.\n";
    _attributes.clear();
    if (tracing())
        std::cout << "TRACE: AttGroupDef::hashGroup() _orderedAttributes.entries()="
                  << _orderedAttributes.size() << "\n"
                  << "TRACE: AttGroupDef::hashGroup() _attributes.entries()="
                  << _attributes.size() << std::endl;
    for (AttributeDef* d : _orderedAttributes) {
        const auto [it, fresh] = _attributes.try_emplace(d->name().str(), d);
        if (tracing())
            std::cout << "TRACE: insert " << *d << "\n"
                      << "TRACE: AttGroupDef::hashGroup() insert " << it->second->name()
                      << std::endl;
        if (!fresh) {
            const RWEString message =
                RWEString("Attempt to enter duplicate entry in attributes set failed, "
                          "attribute=") +
                d->name() + ", group=" + name();
            status().error(Status::ERROR, message.data(), "AttGroupDef::hashGroup");
        }
    }
    _hashing = 1;
}

int AttGroupDef::inDerivation(const RWEString& name, int& depth) const {
    if (!_derivation) return 0;
    const int saved = depth;
    if (_derivation->inDerivation(name, depth)) return 1;
    depth = saved;
    return 0;
}

void AttGroupDef::writeTemplateDefinitions(std::ostream& out, int indent) {
    for (const AttributeDef* d : _orderedAttributes)
        if (!d->fromGroup()) out << blanks(indent) << d->attributeDefAsString() << "\n";
}

void AttGroupDef::writeTemplateDefinitions(const char* file, int indent) {
    if (!file) return;
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (out) writeTemplateDefinitions(out, indent);
}

void AttGroupDef::dprint(int indent, std::ostream& out, int) const {
    out << "------\n" << blanks(indent) << "Name: " << name() << ".\n";
    if (_derivation) {
        out << blanks(indent) << "INHERITANCE TREE FOLLOWS : \n";
        _derivation->dprint(indent, out);
    }
    for (const AttributeDef* d : _orderedAttributes) d->dprint(indent + 2, out, 1);
}
