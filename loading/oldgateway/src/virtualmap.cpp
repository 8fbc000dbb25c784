#include "oldgateway/virtualmap.h"

#include <algorithm>
#include <iostream>

#include "oldgateway/attributedef.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/relation.h"
#include "settings.h"

bool VirtualMapNode::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const VirtualMapNode*>(other);
    return o && _attributeDef && o->_attributeDef && _attributeDef->isEqual(o->_attributeDef);
}

VirtualMap::VirtualMap(ModelFactory* package, AttributeDef* attribute) : _package(package), _attributeDef(attribute) {}

VirtualMap::~VirtualMap() = default;

bool VirtualMap::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const VirtualMap*>(other);
    return o && _attributeDef && o->_attributeDef && _attributeDef->isEqual(o->_attributeDef);
}

int VirtualMap::startup() {
    int built = 0;
    if (_attributeDef && _attributeDef->type() == ATT_TYPE_VIRTUAL) {
        built = buildMap();
        if (!built) _nodes.clear();
    }
    _valid = built;
    return built;
}

int VirtualMap::buildMap() {
    const RWEString text = _attributeDef->virtualMap();
    const bool trace = gatewaySettings().trace;
    if (trace) std::cout << " VirtualMap::buildMap () - virtualMap = " << text << std::endl;
    if (text.isNull()) return 0;
    const std::string all(text.data(), text.length());
    size_t from = 0;
    while (from <= all.size()) {
        size_t dot = all.find('.', from);
        if (dot == std::string::npos) dot = all.size();
        const RWEString step(all.substr(from, dot - from).c_str());
        from = dot + 1;
        if (step.isNull()) continue;
        if (trace) std::cout << " VirtualMap::buildMap () - virtualMap token = " << step << std::endl;
        if (!buildMapNode(step)) {
            std::cerr << "Error: While creating VIRTUAL attribute \"" << text << "\" on package "
                      << (_package ? _package->name() : RWEString()) << ". Unable to find attribute \"" << step
                      << "\"." << std::endl;
            return 0;
        }
    }
    if (_nodes.empty()) return 0;
    _attributeDef->virtualAttributeDef(_nodes.back()->attributeDef());
    return 1;
}

int VirtualMap::buildMapNode(const RWEString& step) {
    ModelFactory* current = _nodes.empty() ? _package : _nodes.back()->package();
    if (!current) return 0;
    std::unique_ptr<VirtualMapNode> node;
    if (RelationDef* relation = current->findRelationDef(step))
        node = std::make_unique<VirtualMapNode>(relation->toPackage(), relation, relation->attributeDef());
    else if (AttributeDef* attribute = current->findAttributeDef(step))
        node = std::make_unique<VirtualMapNode>(current, nullptr, attribute);
    else
        return 0;
    for (const auto& held : _nodes) {
        if (held->isEqual(node.get())) {
            std::cerr << "Invalid VirtualMap : Recursion is not allowed - " << step << "already visited on Package  "
                      << current->name() << std::endl;
            return 0;
        }
    }
    _nodes.push_back(std::move(node));
    return 1;
}

int VirtualMap::checkForRecursion() {
    if (!_valid) return 0;
    for (const auto& node : _nodes) {
        if (!checkForRecursion(node.get())) continue;
        _valid = 0;
        std::cerr << "Invalid VirtualMap : Recursion is not allowed - " << (_package ? _package->name() : RWEString())
                  << " : " << _attributeDef->name() << std::endl;
        _nodes.clear();
        return 1;
    }
    return 0;
}

bool VirtualMap::checkForRecursion(const VirtualMapNode* node) const {
    if (!_valid || !node) return false;
    for (const auto& m : _nodes) {
        const AttributeDef* a = m->attributeDef();
        if (!a || a->type() != ATT_TYPE_VIRTUAL) continue;
        const AttributeDef* bound = a->virtualAttributeDef();
        if (!bound) continue;
        if ((m.get() != node && bound == node->attributeDef()) || bound == _attributeDef) return true;
        // A longer ring of virtual attributes bound one to the next (a to b, b to c, c to
        // a) comes back here as well; the walk is bounded, as a ring not through this
        // map never ends by itself.
        for (int steps = 0; bound && bound->type() == ATT_TYPE_VIRTUAL && steps < maxChain; ++steps) {
            bound = bound->virtualAttributeDef();
            if (bound == _attributeDef) return true;
        }
    }
    return false;
}

namespace {
// Maps read through other virtual attributes nest; a ring the start-up check could not
// see ends here instead of on the stack's end.
thread_local int nesting = 0;
struct Nested {
    Nested() { ++nesting; }
    ~Nested() { --nesting; }
};
}  // namespace

bool VirtualMap::target(ModelDictionary* object, ModelDictionary*& reached, AttributeDef*& attribute) const {
    if (!_valid || _nodes.empty() || !object || nesting >= maxChain) return false;
    ModelDictionary* current = object;
    for (size_t i = 0; i < _nodes.size(); ++i) {
        const VirtualMapNode& node = *_nodes[i];
        if (node.relationDef()) {
            Relation* r = current->relation(node.relationDef()->fromId());
            ModelDictionary* next = r ? r->first() : nullptr;
            if (!next) return false;
            if (i + 1 == _nodes.size()) {
                // A map ending at a relation reads the relation value, on the object
                // whose package defines it (a related object has other columns).
                if (!node.attributeDef()) return false;
                reached = current;
                attribute = node.attributeDef();
                return true;
            }
            current = next;
            continue;
        }
        reached = current;
        attribute = node.attributeDef();
        return attribute != nullptr;
    }
    return false;
}

Attribute* VirtualMap::fetch(ModelDictionary* object) const {
    const Nested nested;
    ModelDictionary* reached = nullptr;
    AttributeDef* attribute = nullptr;
    return target(object, reached, attribute) ? reached->fetch(attribute) : nullptr;
}

CvValueBody* VirtualMap::engineValue(ModelDictionary* object) const {
    const Nested nested;
    ModelDictionary* reached = nullptr;
    AttributeDef* attribute = nullptr;
    return target(object, reached, attribute) ? reached->attrGet(attribute->name().data()) : nullptr;
}

Relation* VirtualMap::fetchRelation(ModelDictionary* object) const {
    if (!_valid || _nodes.empty() || !object) return nullptr;
    ModelDictionary* current = object;
    Relation* r = nullptr;
    for (const auto& node : _nodes) {
        if (!node->relationDef()) return nullptr;
        r = current->relation(node->relationDef()->fromId());
        if (!r || r->size() == 0) return nullptr;
        current = r->first();
    }
    return r;
}

int VirtualMap::factoriesUsed(std::vector<ModelFactory*>& packages) const {
    int added = 0;
    for (const auto& node : _nodes) {
        if (!node->package() || std::find(packages.begin(), packages.end(), node->package()) != packages.end())
            continue;
        packages.push_back(node->package());
        ++added;
    }
    return added;
}
