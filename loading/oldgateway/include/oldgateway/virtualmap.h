// VirtualMap: the map text of one virtual attribute ("relation.relation.attribute")
// compiled into steps: relation steps move to the first related object, an attribute
// step reads a value. The virtual attribute is bound to the attribute the map ends at,
// which gives it its type. A map that turns back on itself, directly or through other
// virtual attributes, is invalidated (and its attribute unbound) and reads as nothing.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class Attribute;
class AttributeDef;
class CvValueBody;
class ModelDictionary;
class ModelFactory;
class Relation;
class RelationDef;

class VirtualMapNode : public RWCollectable {
  public:
    VirtualMapNode(ModelFactory* package, RelationDef* relation, AttributeDef* attribute)
        : _package(package), _relationDef(relation), _attributeDef(attribute) {}
    // Equal attribute definitions; a node without one equals nothing.
    bool isEqual(const RWCollectable* other) const override;

    ModelFactory* package() const { return _package; }
    RelationDef* relationDef() const { return _relationDef; }
    AttributeDef* attributeDef() const { return _attributeDef; }

  private:
    ModelFactory* _package;
    RelationDef* _relationDef;
    AttributeDef* _attributeDef;
};

class VirtualMap : public RWCollectable {
  public:
    VirtualMap(ModelFactory* package, AttributeDef* attribute);
    ~VirtualMap() override;
    VirtualMap(const VirtualMap&) = delete;
    VirtualMap& operator=(const VirtualMap&) = delete;

    // Equal virtual attributes.
    bool isEqual(const RWCollectable* other) const override;

    // Builds the map of a virtual attribute; whether it was built (also valid()).
    int startup();
    int buildMap();
    int buildMapNode(const RWEString& step);
    // Invalidates the map (message on standard error, nodes dropped, attribute unbound)
    // when it reaches itself; whether it did.
    int checkForRecursion();
    bool checkForRecursion(const VirtualMapNode* node) const;

    // The value the map reaches from the object, or null.
    Attribute* fetch(ModelDictionary* object) const;
    // The object and attribute the map reaches from the object; false when none.
    bool target(ModelDictionary* object, ModelDictionary*& reached, AttributeDef*& attribute) const;
    // The engine's body of the value the map reaches, or null.
    CvValueBody* engineValue(ModelDictionary* object) const;
    // The relation of the last step when every step is a relation step, or null.
    Relation* fetchRelation(ModelDictionary* object) const;
    // The packages the steps pass through, each once; how many were added.
    int factoriesUsed(std::vector<ModelFactory*>& packages) const;

    int valid() const { return _valid; }
    ModelFactory* package() const { return _package; }
    AttributeDef* attributeDef() const { return _attributeDef; }
    int nodeCount() const { return static_cast<int>(_nodes.size()); }
    const VirtualMapNode* node(int i) const { return _nodes[static_cast<size_t>(i)].get(); }

    // The longest chain of virtual attributes followed (bindings, nested reads).
    static constexpr int maxChain = 256;

  private:
    int _valid = 0;
    ModelFactory* _package;
    AttributeDef* _attributeDef;
    std::vector<std::unique_ptr<VirtualMapNode>> _nodes;
};
