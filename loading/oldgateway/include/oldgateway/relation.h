// Relations of the model gateway: RelationDef (one relation between two packages, made
// from a relation attribute, with its mirror on the related package) and the live links
// each object holds per definition: RelationOne (at most one object) and RelationMany
// (objects in their id order; an object linked twice is held twice).
//
// Adding or removing on one end updates the mirror relation of the related object; with
// `propagate` the owner's relation attribute value follows (keys added or removed).
// Relations never own the objects they point at: every link is present on both ends, and
// an object leaving the model takes itself out of every related object's mirror.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class AttributeDef;
class ModelDictionary;
class ModelFactory;

class RelationDef : public RWCollectable {
    RWDECLARE_COLLECTABLE(RelationDef)

  public:
    // Cardinality on the definition's own end. Kept in the class: the expression
    // engine's attribute types use the same enumerator names.
    enum RelationType : int { RELATION_UNKNOWN = 0, RELATION_ONE = 1, RELATION_MANY = 2 };

    // The empty definition ("Default" label); under TRACE it says so on standard output.
    RelationDef();
    // Name and label from the attribute: its name and remote label, or for a mirror its
    // reverse name and local label.
    RelationDef(ModelFactory* fromPackage, ModelFactory* toPackage, AttributeDef* attribute,
                RelationType type, int isMirror);
    // Every field except the mirror mark (a copy is never a mirror).
    RelationDef(const RelationDef& other);
    // Every field, the mirror mark included.
    RelationDef& operator=(const RelationDef& other);
    ~RelationDef() override;

    // The counterpart when known; otherwise a new definition (the caller's) from the
    // related package back to this one, with the same attribute and the opposite mirror
    // mark; null without an attribute.
    RelationDef* createMirror(RelationType type) const;
    // Always a new counterpart (the caller's), as createMirror makes it; null without an
    // attribute.
    std::unique_ptr<RelationDef> makeCounterpart(RelationType type) const;

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }
    unsigned hash() const override;

    int fromId() const { return _fromId; }
    void fromId(int id) { _fromId = id; }
    int toId() const { return _toId; }
    void toId(int id) { _toId = id; }
    ModelFactory* fromPackage() const { return _fromPackage; }
    ModelFactory* toPackage() const { return _toPackage; }
    const RWEString& name() const { return _name; }
    const RWEString& label() const { return _label; }
    RelationType relationType() const { return _relationType; }
    void relationType(RelationType type) { _relationType = type; }
    RelationDef* mirror() const { return _mirror; }
    void mirror(RelationDef* def) { _mirror = def; }
    int isMirror() const { return _isMirror; }
    // The attribute's PARENT qualifier; false without an attribute.
    int isParent() const;
    // The attribute's PROPAGATEDELETE qualifier; false without an attribute.
    int propagatesDelete() const;
    // The attribute of a definition that is not a mirror; null for a mirror.
    AttributeDef* attributeDef() const { return _isMirror ? nullptr : _attributeDef; }
    // The attribute the definition was made from, on either end.
    AttributeDef* sourceAttributeDef() const { return _attributeDef; }

  private:
    int _fromId = -1;
    int _toId = -1;
    ModelFactory* _fromPackage = nullptr;
    ModelFactory* _toPackage = nullptr;
    RWEString _name;
    RWEString _label{"Default"};
    RelationType _relationType = RELATION_UNKNOWN;
    RelationDef* _mirror = nullptr;
    AttributeDef* _attributeDef = nullptr;
    int _isMirror = 0;
};

class Relation : public RWCollectable {
    RWDECLARE_COLLECTABLE(Relation)

  public:
    Relation() = default;
    Relation(ModelDictionary* from, RelationDef* definition) : _from(from), _relationDef(definition) {}
    Relation(const Relation& other) = default;
    Relation& operator=(const Relation& other) = default;
    ~Relation() override;

    // Both ends: this one, then the related object's mirror relation; a failing other end
    // undoes this one. The object, or null.
    virtual ModelDictionary* add(ModelDictionary* object, int propagate);
    virtual ModelDictionary* remove(ModelDictionary* object, int propagate);
    // The base versions report their call on standard error and answer null or 0.
    virtual ModelDictionary* operator[](int i);
    virtual ModelDictionary* first();
    virtual ModelDictionary* last();
    // Empties this end only.
    virtual void clear();
    // Takes the owner out of every held object's mirror relation, then empties this end.
    virtual void clearAndPropagate();
    virtual int size() const;
    // This end only; with `propagate` the owner's relation value follows.
    virtual ModelDictionary* addObj(ModelDictionary* object, int propagate);
    virtual ModelDictionary* removeObj(ModelDictionary* object, int propagate);
    // The held objects in order (a copy).
    virtual std::vector<ModelDictionary*> held();

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

    ModelDictionary* from() const { return _from; }
    void from(ModelDictionary* object) { _from = object; }
    RelationDef* relationDef() const { return _relationDef; }
    void relationDef(RelationDef* def) { _relationDef = def; }
    RWEString relationName() const;
    RWEString labelName() const;
    int entries() const { return size(); }

    int propagateAdd(ModelDictionary* object, int propagate);
    int propagateRemove(ModelDictionary* object, int propagate);

  protected:
    // The owner's relation value to keep in step, or null (mirror, no value, invalid or
    // null value, or no upkeep asked).
    class Attribute* upkeepValue(int propagate) const;

  private:
    ModelDictionary* _from = nullptr;
    RelationDef* _relationDef = nullptr;
};

class RelationOne : public Relation {
    RWDECLARE_COLLECTABLE(RelationOne)

  public:
    RelationOne() = default;
    RelationOne(ModelDictionary* from, RelationDef* definition) : Relation(from, definition) {}
    ~RelationOne() override;

    ModelDictionary* add(ModelDictionary* object, int propagate) override;
    ModelDictionary* remove(ModelDictionary* object, int propagate) override;
    ModelDictionary* operator[](int) override { return _object; }
    ModelDictionary* first() override { return _object; }
    ModelDictionary* last() override { return _object; }
    void clear() override { _object = nullptr; }
    void clearAndPropagate() override;
    int size() const override { return _object ? 1 : 0; }
    // Holds the object; a formerly held one first leaves its mirror relation.
    ModelDictionary* addObj(ModelDictionary* object, int propagate) override;
    ModelDictionary* removeObj(ModelDictionary* object, int propagate) override;
    std::vector<ModelDictionary*> held() override;

  private:
    ModelDictionary* _object = nullptr;
};

class RelationMany : public Relation {
    RWDECLARE_COLLECTABLE(RelationMany)

  public:
    RelationMany() = default;
    RelationMany(ModelDictionary* from, RelationDef* definition) : Relation(from, definition) {}
    ~RelationMany() override;

    ModelDictionary* add(ModelDictionary* object, int propagate) override;
    ModelDictionary* remove(ModelDictionary* object, int propagate) override;
    ModelDictionary* operator[](int i) override;
    ModelDictionary* first() override;
    ModelDictionary* last() override;
    void clear() override;
    void clearAndPropagate() override;
    int size() const override { return static_cast<int>(_objects.size()); }
    // Appends; the id order is restored once before the next positional read, so that
    // linking k objects costs one sort rather than k sorted insertions.
    ModelDictionary* addObj(ModelDictionary* object, int propagate) override;
    // The first entry that is this very object.
    ModelDictionary* removeObj(ModelDictionary* object, int propagate) override;
    std::vector<ModelDictionary*> held() override;

  private:
    void order();

    std::vector<ModelDictionary*> _objects;
    bool _unsorted = false;
};
