// ModelDictionary: one object of a model package. Beside its values it holds one relation
// per relation definition of its package (at the definition's fromId), linked from its
// relation values, and it resolves virtual attributes through the package's virtual maps.
//
// When the package lets the object go (detach) or its last handle goes, the relations go
// too: while the gateway's relations are live the object first leaves every related
// object's mirror, and the objects of relations whose attribute carries PROPAGATEDELETE
// that are still in their package leave it as well (a work list, not recursion, so long
// chains are safe, and an object already on its way out is never taken again). While the
// gateway resets, rebuilds or is destroyed the relations are only emptied.
#pragma once

#include <memory>
#include <vector>

#include "oldgateway/attdictionary.h"
#include "oldgateway/relation.h"

class ModelFactory;
class TraversalSpec;

class ModelDictionary : public AttributeDictionary {
    RWDECLARE_COLLECTABLE(ModelDictionary)

  public:
    // No package, no relations.
    ModelDictionary();
    ModelDictionary(AttributeFactory& package, RWEString& line);
    ModelDictionary(AttributeFactory& package, const RWEString& id);
    ModelDictionary(AttributeFactory& package, Unnumbered);
    ModelDictionary(AttributeFactory& package, Repository& repository);
    // The other's content; fresh, empty relations (relations are never copied).
    ModelDictionary(const AttributeDictionary& other);  // NOLINT: the package's create(copy)
    ModelDictionary(const ModelDictionary& other);
    // The other's content; this object's relations are emptied on both ends.
    ModelDictionary& operator=(const ModelDictionary& other);
    ~ModelDictionary() override;

    // The input line the object was parsed from (0: not parsed from an input).
    int sourceLine() const { return _sourceLine; }
    void setSourceLine(int line) { _sourceLine = line; }

    ModelFactory* modelFactory() const;

    // --- Relations ----------------------------------------------------------------------
    // One empty relation per definition of the package; an unknown relation type writes
    // its line to standard error and adds nothing.
    void buildRelations();
    int relationCount() const { return static_cast<int>(_relations.size()); }
    Relation* relation(int i) const;
    Relation* const_fetchRelation(const RelationDef* def) const;
    // For a virtual attribute the relation its map reaches; otherwise the relation named
    // like the attribute; null when none.
    Relation* fetchRelation(AttributeDef* def);
    Relation* const_fetchRelation(const AttributeDef* def) const;
    ModelDictionary* addRelation(const RelationDef* def, ModelDictionary* object, int propagate);
    ModelDictionary* removeRelation(const RelationDef* def, ModelDictionary* object, int propagate);
    // One end only, by relation position (used by relations for their mirror side).
    ModelDictionary* addObj(int index, ModelDictionary* object, bool propagate);
    ModelDictionary* removeObj(int index, ModelDictionary* object, bool propagate);
    // Empties every relation; with `propagate` the related objects drop this one too.
    void resetRelations(int propagate);
    // Links the relation of `def` from the relation value (non-mirror), or, for a mirror
    // and with `propagateMirror`, lets every object of the other package link its side.
    void buildDictionaryRelations(const RelationDef* def, int propagateMirror);
    void buildDictionaryRelations(const RelationDef* def, const AttributeDef* attribute);

    // --- Values -------------------------------------------------------------------------
    // A virtual attribute reads through the package's map (null without one).
    Attribute* fetch(const AttributeDef* def) override;
    const Attribute* const_fetch(const AttributeDef* def) const override;
    // Stores the value; a relation value links the relations made from `def` at once.
    void loadAttribute(AttributeDef& def, Attribute* value) override;

    // --- The engine ---------------------------------------------------------------------
    CvValueBody* attrGet(const char* name) override;
    CvValueBody* attrGet(const int column) override;
    // Single values follow the first related object; collected values come without
    // nulls and without the same value of the same object twice; a path on a special
    // object (primary, selected) is evaluated on the gateway's object when it has one.
    CvValueBody* specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) override;
    int specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                     int resolveSpecial) override;
    CvFilterableBody* filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) override;
    int filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                       int resolveSpecial) override;

    // The package lets the object go: relations first (see above), then values.
    void detach() override;
    // True once the object has started leaving the model.
    bool isTornDown() const { return _tornDown; }

  private:
    // Relations out; `live`: leave the mirrors and queue the PROPAGATEDELETE objects.
    void tearDown();
    // The object the special-object kind of the path names, or null.
    ModelDictionary* specialStart(TraversalSpec& spec, int resolveSpecial);
    void collectAttrs(TraversalSpec& spec, CvValueCollection& values, int depth,
                      std::vector<const CvValueBody*>& seen);

    std::vector<std::unique_ptr<Relation>> _relations;
    bool _tornDown = false;
    int _sourceLine = 0;
};
