#include "dictmodel/instances.h"

#include <vector>

#include "recordtext.h"

PREntityInstanceVisitor::~PREntityInstanceVisitor() = default;

PREntityInstance::PREntityInstance(const RWEString& id, const RWEString& entityId, const RWEString& fullKey,
                                   const RWEString& localKey, const RWEString& parentInstanceId)
    : RWCollectableString(id), _entityId(entityId), _fullKey(fullKey), _localKey(localKey), _parentInstanceId(parentInstanceId) {}

PREntityInstance::PREntityInstance(const RWEString& id) : RWCollectableString(id) {}

PREntityInstance::~PREntityInstance() { _children.clear(); }

void PREntityInstance::setData(const RWEString& entityId, const RWEString& fullKey, const RWEString& localKey) {
    _entityId = entityId;
    _fullKey = fullKey;
    _localKey = localKey;
}

int PREntityInstance::addChild(PREntityInstance* child) {
    // The chain above this instance is free of cycles (every link is checked), so this ends.
    for (const PREntityInstance* p = this; p; p = p->_parent)
        if (p == child) return 0;
    // A child moved to another parent leaves the old one's children, so that the children
    // lists always mirror the parent links and hold no cycle either.
    if (PREntityInstance* old = child->_parent; old && old != this) {
        RWOrdered& kids = old->_children;
        for (size_t i = kids.entries(); i-- > 0;)
            if (kids.items()[i] == child) kids.removeAt(i);
    }
    _children.insert(child);
    child->_parent = this;
    return 1;
}

RWEString PREntityInstance::nameToEntity(const RWEString& entityId, const RWEString& separator) {
    std::vector<const PREntityInstance*> below;
    for (const PREntityInstance* p = this; p && p->_entityId != entityId; p = p->_parent) below.push_back(p);
    RWEString name;
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (!name.isNull()) name += separator;
        name += (*it)->_localKey;
    }
    return name;
}

RWEString PREntityInstance::instanceOfParentEntity(const RWEString& entityId) const {
    for (const PREntityInstance* p = this; p; p = p->_parent)
        if (p->_entityId == entityId) return p->id();
    return RWEString();
}

PREntityInstance* PREntityInstance::parentEntityInstance(const RWEString& entityId) {
    for (PREntityInstance* p = this; p; p = p->_parent)
        if (p->_entityId == entityId) return p;
    return nullptr;
}

int PREntityInstance::isAncestor(PREntityInstance* other) const {
    for (const PREntityInstance* p = _parent; p; p = p->_parent)
        if (p == other) return 1;
    return 0;
}

void PREntityInstance::giveUpChildren(RWCollection& out, const RWEString& entityId) {
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<PREntityInstance*> pending{this};
    while (!pending.empty()) {
        PREntityInstance* at = pending.back();
        pending.pop_back();
        if (at->_entityId == entityId) {
            out.insert(at);
            continue;
        }
        const auto& kids = at->_children.items();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(static_cast<PREntityInstance*>(*it));
    }
}

void PREntityInstance::visit(PREntityInstanceVisitor& visitor) {
    // Pre-order with an explicit stack, so that a deep tree cannot exhaust the stack.
    std::vector<PREntityInstance*> pending{this};
    while (!pending.empty()) {
        PREntityInstance* at = pending.back();
        pending.pop_back();
        visitor.visitInstance(at);
        const auto& kids = at->_children.items();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(static_cast<PREntityInstance*>(*it));
    }
}

bool dictrecord::placeInstance(RWHashTable& instances, const std::vector<RWEString>& f) {
    auto find = [&](const RWEString& id) {
        const RWCollectableString probe(id);
        return static_cast<PREntityInstance*>(instances.find(&probe));
    };
    PREntityInstance* instance = find(f[0]);
    if (instance) {
        instance->setData(f[1], f[3], f[4]);
    } else {
        instance = new PREntityInstance(f[0], f[1], f[3], f[4], "");
        instances.insert(instance);
    }
    if (f[2].isNull()) return true;
    PREntityInstance* parent = find(f[2]);
    if (!parent) {
        parent = new PREntityInstance(f[2]);
        instances.insert(parent);
    }
    return parent->addChild(instance) != 0;
}
