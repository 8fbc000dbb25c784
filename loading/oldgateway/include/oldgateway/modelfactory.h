// ModelFactory: the package of the model gateway. Beside AttributeFactory's definitions
// and objects it holds its relation definitions (own ones and the mirrors of other
// packages' relations; a definition's position is its fromId), its parent relation and
// the child relations pointing at it, its virtual maps, and the bookkeeping of updates:
// the objects held before the read, those new or changed, and those taken out (kept
// until the next update or removal, then let go).
//
// Objects are ModelDictionary. bulkCreate fills only the id index; the caller completes
// the sorted list with endOfDictionaryBuild, then links with the gateway's
// rebuildRelations.
#pragma once

#include <memory>
#include <vector>

#include "oldgateway/attributefactory.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/relation.h"

class ModelGateWay;
class VirtualMap;

class ModelFactory : public AttributeFactory {
    RWDECLARE_COLLECTABLE(ModelFactory)

  public:
    ModelFactory();
    explicit ModelFactory(const AttributeDef& packageDef);
    ModelFactory(RWETokenizer& tokens, std::ostream& errors);
    // The other's definition and settings; no objects, and no relation definitions or
    // virtual maps (a package gets those from its own gateway's start-up).
    explicit ModelFactory(const AttributeFactory& other);
    ModelFactory(const ModelFactory& other);
    ModelFactory& operator=(const ModelFactory& other);
    ~ModelFactory() override;

    // The package's gateway as a model gateway, or null.
    ModelGateWay* modelGateWay() const;

    // --- Objects ------------------------------------------------------------------------
    using AttributeFactory::create;
    AttributeDictionary* create() override;
    AttributeDictionary* create(const AttributeDictionary& other) override;
    AttributeDictionary* create(AttributeFactory& package, RWEString& line) override;
    AttributeDictionary* create(AttributeFactory& package, const RWEString& id) override;
    AttributeDictionary* create(AttributeFactory& package, Repository& repository) override;
    AttributeDictionary* createUnnumbered(AttributeFactory& package) override;
    // `count` objects with the ids firstId, firstId+1, ... (decimal), appended to
    // `created` and put into the id index only. The next free number (firstId for a
    // count of 0 or less).
    int bulkCreate(std::vector<ModelDictionary*>& created, int count, int firstId);
    ModelDictionary* find(const RWEString& id) const;
    ModelDictionary* find(const ModelDictionary* object) const;

    // --- Relation definitions -----------------------------------------------------------
    // Takes the definition and answers it; null (the definition stays the caller's,
    // unchanged) when an equal one is held.
    RelationDef* addRelationDef(RelationDef* def);
    RelationDef* findRelationDef(const RWEString& name) const;
    int findRelationDefIndex(const RWEString& name) const;
    // Every definition whose related package is `related`.
    void findRelationDefs(const ModelFactory* related, std::vector<RelationDef*>& out) const;
    int relationDefCount() const { return static_cast<int>(_relationDefs.size()); }
    RelationDef* relationDef(int i) const;
    RelationDef* parentRelationDef() const { return _parentRelationDef; }
    const std::vector<RelationDef*>& childRelationDefs() const { return _childRelationDefs; }
    ModelFactory* parentPackage() const;
    bool isParentPackage() const { return !_childRelationDefs.empty(); }

    // --- Virtual maps -------------------------------------------------------------------
    void addVirtualMap(std::unique_ptr<VirtualMap> map);
    VirtualMap* findVirtualMap(const AttributeDef* def) const;
    int virtualMapCount() const { return static_cast<int>(_virtualMaps.size()); }
    VirtualMap* virtualMap(int i) const;

    // --- Output -------------------------------------------------------------------------
    // An entry named after the package with the hierarchy entries of its child packages;
    // a package already on the way down (a recursive PARENT hierarchy) is not entered
    // again.
    std::unique_ptr<FormFileEntry> buildHierarchyFFE() const;
    // The columns, then one RELATIONDEF per own (not mirror) relation definition.
    void xmlSchema(CvXMLElement* element);

    // --- Updates ------------------------------------------------------------------------
    void preUpdateDictionarys();
    void preUpdateDeleteDictionaries(const std::vector<RWEString>* ids) override;
    // Merges the objects read with those held before (see the source).
    void postUpdateDictionarys(int hasDeleteList);
    // Ends an update whose read failed instead: what it read goes, the objects held
    // before it (those its delete list took too) and the load time come back unchanged.
    void abandonUpdate();
    virtual bool hasChanged() const { return !_changedObjects.empty() || !_deletedObjects.empty(); }
    void updateRelations();
    // Every object's relations emptied, without propagation.
    void resetRelations();
    // Links the given objects for every definition; for a mirror onto another package,
    // that package's objects relink their side.
    void buildRelations(const std::vector<ModelDictionary*>& objects);
    void clearAndDestroy() override;
    const DictionaryList& oldObjects() const { return _oldObjects; }
    const DictionaryList& changedObjects() const { return _changedObjects; }
    const DictionaryList& deletedObjects() const { return _deletedObjects; }

    // --- Removal and replacement --------------------------------------------------------
    int removeDictionaries(const std::vector<ModelDictionary*>& objects, int notify);
    int removeDictionariesFast(const std::vector<ModelDictionary*>& objects, int notify);
    int replaceDictionaries(const std::vector<ModelDictionary*>& objects, int notify);

    // --- Whole-package paths ------------------------------------------------------------
    int getAttrs(TraversalSpec& spec, CvValueCollection& values, Filter* filter) override;
    int getFilterables(TraversalSpec& spec, RWEUniqueInsertor& out, Filter* filter) override;
    // The gateway's primary (kind 1) or selected (kind 2) object, else null.
    ModelDictionary* getSpecialObject(int kind) const;

    // --- Paths (src/modelpaths.cpp) -----------------------------------------------------
    // Compiles a path: relation steps with optional [filter]s, a last step naming an
    // attribute or a relation, a first step PACKAGE(name|THIS)[filter] for every object
    // of a package, or (with a non-zero level, at the top) primaryObject.rest. Null with
    // `error` and `detail` set (either may be null) when it does not compile.
    using AttributeFactory::generateSpec;
    TraversalSpec* generateSpec(const char* path, RWEString* error, RWEString* detail,
                                int attributeOnly, int level, int depth) override;
    // The path that yields the relation of `definition` (one of this package's); null
    // otherwise. The caller owns it.
    TraversalSpec* generateSpec(const RelationDef* definition);
    // The package the path reaches from step `index`; every package it touches (filters
    // and virtual maps included) goes into `used` once.
    FilterableCollection* followSpec(TraversalSpec& spec, int index, RWOrdered* used,
                                     int collecting) override;
    // True at level 2 and above for a text naming the primary object (exact case).
    int postponeExpressionBuild(RWEString expression, int level) override;
    static int usesSpecial(const RWEString& expression, RWEString& name);
    // 0 not a package step, 1 recognised (`package`, and `filter` the caller's), 2 error.
    int checkForPackageAndFilter(RWEString& step, RWEString* error, RWEString* detail,
                                 ModelFactory*& package, Filter*& filter, int level);
    // The path after `prefix` compiled on the package of the special object of `kind`;
    // null when the text does not start with it, or (with `failed` set) when it fails.
    TraversalSpec* testForSpecial(const char* name, const char* prefix, int kind, int& failed,
                                  const char* text, RWEString* error, RWEString* detail,
                                  int attributeOnly);
    static const char* const _primaryObjectName;
    // Longer paths are refused, so that compiling and following stay shallow.
    static constexpr int maxPathSteps = 1000;

  private:
    void construct();
    // The last update's lists emptied; the objects taken out let go.
    void startChange(int notify);
    void endChange(int notify);
    void destroyDeleted();
    std::unique_ptr<FormFileEntry> hierarchyEntry(std::vector<const ModelFactory*>& path) const;

    RelationDef* _parentRelationDef = nullptr;
    std::vector<RelationDef*> _childRelationDefs;
    std::vector<std::unique_ptr<RelationDef>> _relationDefs;
    std::vector<std::unique_ptr<VirtualMap>> _virtualMaps;
    DictionaryList _oldObjects;
    DictionaryList _changedObjects;
    DictionaryList _deletedObjects;
    // Between preUpdateDictionarys and postUpdateDictionarys: a delete list applies to
    // the objects held before the read.
    bool _inUpdate = false;
    RWTime _heldLoadTime;
};
