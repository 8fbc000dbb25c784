#include "oldgateway/modelfactory.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <unordered_set>

#include "domtree/xmlelement.h"
#include "formula/traversal.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/modelgateway.h"
#include "oldgateway/virtualmap.h"
#include "settings.h"
#include "sysutil/formfile.h"

RWDEFINE_NAMED_COLLECTABLE(ModelFactory, 0x1005, "ModelFactory")

namespace {

std::string_view idOf(const AttributeDictionary* o) {
    const RWEString& id = o->idValueText();
    return {id.data(), id.length()};
}

ModelDictionary* model(AttributeDictionary* o) {
    return static_cast<ModelDictionary*>(o);
}

// The summary of a removal or replacement under PACKAGE_UPDATE_TRACE; `added` < 0 leaves
// its line out.
void traceSummary(const ModelFactory& p, long added) {
    if (!gatewaySettings().packageUpdateTrace) return;
    std::cout << p.name() << " : Update Summary" << std::endl
              << "\tRemoved   Objects = " << p.deletedObjects().size() << std::endl;
    if (added >= 0) std::cout << "\tAdded     Objects = " << added << std::endl;
    std::cout << "\t# Package Objects = " << p.objects().size() << std::endl;
}

}  // namespace

ModelFactory::ModelFactory() {
    construct();
}

ModelFactory::ModelFactory(const AttributeDef& packageDef) : AttributeFactory(packageDef) {
    construct();
}

ModelFactory::ModelFactory(RWETokenizer& tokens, std::ostream& errors) : AttributeFactory(tokens, errors) {
    construct();
}

ModelFactory::ModelFactory(const AttributeFactory& other) : AttributeFactory(other) {
    construct();
}

ModelFactory::ModelFactory(const ModelFactory& other) : AttributeFactory(other) {
    construct();
}

ModelFactory& ModelFactory::operator=(const ModelFactory& other) {
    if (this == &other) return *this;
    _changedObjects.clear();
    _oldObjects.clear();
    destroyDeleted();
    AttributeFactory::operator=(other);
    return *this;
}

void ModelFactory::construct() {
    _childRelationDefs.reserve(2);
    _relationDefs.reserve(8);
    _virtualMaps.reserve(4);
}

ModelFactory::~ModelFactory() {
    _changedObjects.clear();
    _oldObjects.clear();
    destroyDeleted();
    dropObjects();
    _childRelationDefs.clear();
    _parentRelationDef = nullptr;
    _virtualMaps.clear();
    _relationDefs.clear();
}

ModelGateWay* ModelFactory::modelGateWay() const {
    return dynamic_cast<ModelGateWay*>(appGateWay());
}

// --- Objects -----------------------------------------------------------------------------------

AttributeDictionary* ModelFactory::create() {
    return new ModelDictionary();
}
AttributeDictionary* ModelFactory::create(const AttributeDictionary& other) {
    return new ModelDictionary(other);
}
AttributeDictionary* ModelFactory::create(AttributeFactory& package, RWEString& line) {
    return new ModelDictionary(package, line);
}
AttributeDictionary* ModelFactory::create(AttributeFactory& package, const RWEString& id) {
    return new ModelDictionary(package, id);
}
AttributeDictionary* ModelFactory::createUnnumbered(AttributeFactory& package) {
    return new ModelDictionary(package, AttributeDictionary::Unnumbered{});
}

AttributeDictionary* ModelFactory::create(AttributeFactory& package, Repository& repository) {
    return new ModelDictionary(package, repository);
}

int ModelFactory::bulkCreate(std::vector<ModelDictionary*>& created, int count, int firstId) {
    if (count <= 0) return firstId;
    created.reserve(created.size() + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const DictionaryRef object(new ModelDictionary(*this, RWEString(std::to_string(firstId + i).c_str())));
        if (insert(object.get())) created.push_back(model(object.get()));
    }
    return firstId + count;
}

ModelDictionary* ModelFactory::find(const RWEString& id) const {
    return model(findById(id));
}

ModelDictionary* ModelFactory::find(const ModelDictionary* object) const {
    return object ? find(object->idValueText()) : nullptr;
}

// --- Relation definitions ----------------------------------------------------------------------

RelationDef* ModelFactory::addRelationDef(RelationDef* def) {
    if (!def) return nullptr;
    for (const auto& held : _relationDefs)
        if (held->isEqual(def)) return nullptr;
    def->fromId(static_cast<int>(_relationDefs.size()));
    _relationDefs.emplace_back(def);
    if (def->isParent()) {
        if (!def->isMirror())
            _parentRelationDef = def;
        else
            _childRelationDefs.push_back(def);
    }
    return def;
}

RelationDef* ModelFactory::findRelationDef(const RWEString& name) const {
    const int i = findRelationDefIndex(name);
    return i < 0 ? nullptr : _relationDefs[static_cast<size_t>(i)].get();
}

int ModelFactory::findRelationDefIndex(const RWEString& name) const {
    for (size_t i = 0; i < _relationDefs.size(); ++i)
        if (_relationDefs[i]->name() == name) return static_cast<int>(i);
    return -1;
}

void ModelFactory::findRelationDefs(const ModelFactory* related, std::vector<RelationDef*>& out) const {
    for (const auto& def : _relationDefs)
        if (def->toPackage() == related) out.push_back(def.get());
}

RelationDef* ModelFactory::relationDef(int i) const {
    return i >= 0 && static_cast<size_t>(i) < _relationDefs.size() ? _relationDefs[static_cast<size_t>(i)].get()
                                                                    : nullptr;
}

ModelFactory* ModelFactory::parentPackage() const {
    return _parentRelationDef ? _parentRelationDef->toPackage() : nullptr;
}

// --- Virtual maps ------------------------------------------------------------------------------

void ModelFactory::addVirtualMap(std::unique_ptr<VirtualMap> map) {
    if (map) _virtualMaps.push_back(std::move(map));
}

VirtualMap* ModelFactory::findVirtualMap(const AttributeDef* def) const {
    if (!def) return nullptr;
    for (const auto& map : _virtualMaps)
        if (map->attributeDef() == def) return map.get();
    return nullptr;
}

VirtualMap* ModelFactory::virtualMap(int i) const {
    return i >= 0 && static_cast<size_t>(i) < _virtualMaps.size() ? _virtualMaps[static_cast<size_t>(i)].get()
                                                                   : nullptr;
}

// --- Output ------------------------------------------------------------------------------------

std::unique_ptr<FormFileEntry> ModelFactory::buildHierarchyFFE() const {
    std::vector<const ModelFactory*> path;
    return hierarchyEntry(path);
}

std::unique_ptr<FormFileEntry> ModelFactory::hierarchyEntry(std::vector<const ModelFactory*>& path) const {
    auto entry = std::make_unique<FormFileEntry>(name().data(), 0, static_cast<int>(_childRelationDefs.size()));
    path.push_back(this);
    for (const RelationDef* def : _childRelationDefs) {
        const ModelFactory* child = def->toPackage();
        if (!child || std::find(path.begin(), path.end(), child) != path.end()) continue;
        entry->newentry(child->hierarchyEntry(path).release(), -1);
    }
    path.pop_back();
    return entry;
}

void ModelFactory::xmlSchema(CvXMLElement* element) {
    if (!element) return;
    AttributeFactory::xmlSchema(element);
    static const char* const types[] = {"RELATION_UNKNOWN", "RELATION_ONE", "RELATION_MANY"};
    for (const auto& def : _relationDefs) {
        if (def->isMirror()) continue;
        CvXMLElement* e = element->appendElement("RELATIONDEF");
        e->setAttribute("Name", def->name(), 0);
        const int type = def->relationType();
        if (type >= 0 && type <= 2) e->setAttribute("Type", types[type], 0);
        e->setAttribute("To", def->toPackage() ? def->toPackage()->name() : RWEString(), 0);
        e->setAttribute("Index", "Id", 0);
    }
}

// --- Updates -----------------------------------------------------------------------------------

void ModelFactory::destroyDeleted() {
    DictionaryList deleted;
    deleted.swap(_deletedObjects);
    for (DictionaryRef& o : deleted) o->detach();
}

void ModelFactory::preUpdateDictionarys() {
    endOfDictionaryBuild();
    _heldLoadTime = loadTime();
    _oldObjects = releaseObjects();
    _inUpdate = true;
    _changedObjects.clear();
    destroyDeleted();
}

void ModelFactory::preUpdateDeleteDictionaries(const std::vector<RWEString>* ids) {
    if (!_inUpdate) {
        AttributeFactory::preUpdateDeleteDictionaries(ids);
        return;
    }
    if (!ids) {
        for (DictionaryRef& o : _oldObjects) _deletedObjects.push_back(o);
        _oldObjects.clear();
        return;
    }
    std::unordered_set<std::string_view> listed;
    for (const RWEString& id : *ids) listed.emplace(id.data(), id.length());
    DictionaryList kept;
    kept.reserve(_oldObjects.size());
    for (DictionaryRef& o : _oldObjects) {
        if (listed.count(idOf(o.get())))
            _deletedObjects.push_back(std::move(o));
        else
            kept.push_back(std::move(o));
    }
    _oldObjects.swap(kept);
}

void ModelFactory::abandonUpdate() {
    _inUpdate = false;
    const RWTime loaded = _heldLoadTime;
    for (const DictionaryRef& o : releaseObjects()) o->detach();
    for (const DictionaryRef& o : _oldObjects) insert(o.get());
    for (const DictionaryRef& o : _deletedObjects) insert(o.get());
    _oldObjects.clear();
    _deletedObjects.clear();
    _changedObjects.clear();
    endOfDictionaryBuild();
    setLoadTime(&loaded);
}

void ModelFactory::postUpdateDictionarys(int hasDeleteList) {
    _inUpdate = false;
    endOfDictionaryBuild();
    const DictionaryList fresh = releaseObjects();
    DictionaryList kept;
    kept.reserve(fresh.size() + (hasDeleteList ? _oldObjects.size() : 0));
    DictionaryList duplicates;
    size_t changed = 0;
    size_t absentKept = 0;
    size_t n = 0;
    auto addNew = [&](const DictionaryRef& o) {
        _changedObjects.push_back(o);
        kept.push_back(o);
    };
    for (const DictionaryRef& o : _oldObjects) {
        while (n < fresh.size() && idOf(fresh[n].get()) < idOf(o.get())) addNew(fresh[n++]);
        if (n == fresh.size() || idOf(o.get()) < idOf(fresh[n].get())) {
            // Absent from the read: a partial read (delete list) keeps it, a full one not.
            if (hasDeleteList) {
                kept.push_back(o);
                ++absentKept;
            } else {
                _deletedObjects.push_back(o);
            }
            continue;
        }
        const DictionaryRef& read = fresh[n++];
        if (!o->valuesAreEqual(*read, 1)) {
            _deletedObjects.push_back(o);
            _changedObjects.push_back(read);
            kept.push_back(read);
            ++changed;
        } else {
            kept.push_back(o);
            duplicates.push_back(read);
        }
    }
    while (n < fresh.size()) addNew(fresh[n++]);
    const bool trace = gatewaySettings().packageUpdateTrace;
    if (trace)
        std::cout << name() << " : Update Summary" << std::endl
                  << "\tRemoved   Objects = " << _deletedObjects.size() << std::endl
                  << "\tAdded     Objects = " << _changedObjects.size() << std::endl
                  << "\tChanged   Objects = " << changed << std::endl
                  << "\tUnchanged Objects = " << duplicates.size() + absentKept << std::endl;
    for (const DictionaryRef& d : duplicates) d->detach();
    for (const DictionaryRef& o : kept) insert(o.get());
    endOfDictionaryBuild();
    if (trace) std::cout << "\t# Package Objects = " << objects().size() << std::endl;
    if (hasChanged()) clearResultCache();
}

void ModelFactory::updateRelations() {
    // From the last object back: each leaves a related object's many-relation (in id
    // order) near its end, where taking it out moves nothing.
    for (auto o = _deletedObjects.rbegin(); o != _deletedObjects.rend(); ++o) model(o->get())->resetRelations(1);
    for (auto o = objects().rbegin(); o != objects().rend(); ++o) model(*o)->resetRelations(1);
    std::vector<ModelDictionary*> all;
    all.reserve(objects().size());
    for (AttributeDictionary* o : objects()) all.push_back(model(o));
    buildRelations(all);
}

void ModelFactory::resetRelations() {
    for (AttributeDictionary* o : objects()) model(o)->resetRelations(0);
}

void ModelFactory::buildRelations(const std::vector<ModelDictionary*>& objects) {
    for (const auto& def : _relationDefs) {
        for (ModelDictionary* o : objects) o->buildDictionaryRelations(def.get(), 0);
        // Objects of the other package that name the new objects link to them.
        if (def->isMirror() && def->toPackage() && def->toPackage() != this && def->mirror())
            for (AttributeDictionary* o : def->toPackage()->AttributeFactory::objects())
                model(o)->buildDictionaryRelations(def->mirror(), 0);
    }
}

void ModelFactory::clearAndDestroy() {
    _changedObjects.clear();
    _oldObjects.clear();
    destroyDeleted();
    AttributeFactory::clearAndDestroy();
}

// --- Removal and replacement -------------------------------------------------------------------

void ModelFactory::startChange(int notify) {
    if (notify) changed(PRE_CHANGE);
    _changedObjects.clear();
    destroyDeleted();
    clearResultCache();
}

void ModelFactory::endChange(int notify) {
    if (!notify) return;
    if (AppGateWay* g = appGateWay()) g->gateUpdateEvents(this);
    changed(POST_CHANGE);
}

int ModelFactory::removeDictionaries(const std::vector<ModelDictionary*>& objects, int notify) {
    if (objects.empty()) return 0;
    startChange(notify);
    // From the last one back (see updateRelations); the list shifts little as well.
    for (auto o = objects.rbegin(); o != objects.rend(); ++o) {
        if (!*o) continue;
        (*o)->resetRelations(1);
        DictionaryRef held = takeOut(*o);
        if (held) _deletedObjects.push_back(std::move(held));
    }
    endChange(notify);
    traceSummary(*this, -1);
    return static_cast<int>(objects.size());
}

int ModelFactory::removeDictionariesFast(const std::vector<ModelDictionary*>& objects, int notify) {
    if (objects.empty()) return 0;
    startChange(notify);
    std::vector<AttributeDictionary*> plain;
    plain.reserve(objects.size());
    for (auto o = objects.rbegin(); o != objects.rend(); ++o) {
        if (!*o) continue;
        (*o)->resetRelations(1);
        plain.push_back(*o);
    }
    const int removed = takeOutBlock(plain, _deletedObjects);
    endChange(notify);
    traceSummary(*this, -1);
    return removed;
}

int ModelFactory::replaceDictionaries(const std::vector<ModelDictionary*>& objects, int notify) {
    if (objects.empty()) return 0;
    startChange(notify);
    std::vector<ModelDictionary*> placed;
    placed.reserve(objects.size());
    for (ModelDictionary* o : objects) {
        if (!o) continue;
        ModelDictionary* old = find(o->idValueText());
        if (old == o) continue;
        if (old) {
            DictionaryRef held = takeOut(old);
            old->resetRelations(1);
            if (held) _deletedObjects.push_back(std::move(held));
        }
        placed.push_back(o);
    }
    for (ModelDictionary* o : placed) {
        if (insert(o)) _changedObjects.emplace_back(o);
    }
    endOfDictionaryBuild();
    buildRelations(placed);
    endChange(notify);
    traceSummary(*this, static_cast<long>(_changedObjects.size()));
    return static_cast<int>(objects.size());
}

// --- Whole-package paths -----------------------------------------------------------------------

int ModelFactory::getAttrs(TraversalSpec& spec, CvValueCollection& values, Filter* filter) {
    for (AttributeDictionary* o : AttributeFactory::objects())
        if (!filter || filter->apply(Filterable(o)) == 1) model(o)->specAttrsGet(spec, values, 0, 0);
    return values.entries();
}

int ModelFactory::getFilterables(TraversalSpec& spec, RWEUniqueInsertor& out, Filter* filter) {
    for (AttributeDictionary* o : AttributeFactory::objects()) {
        if (filter && filter->apply(Filterable(o)) != 1) continue;
        if (spec.nAssociations() == 0)
            out.insertunique(o);
        else
            model(o)->filterablesGet(spec, out, 0, 0);
    }
    return static_cast<int>(out.entries());
}

ModelDictionary* ModelFactory::getSpecialObject(int kind) const {
    AppGateWay* g = appGateWay();
    if (!g) return nullptr;
    if (kind == 1) return dynamic_cast<ModelDictionary*>(g->primaryObject());
    if (kind == 2) return dynamic_cast<ModelDictionary*>(g->selectedObject());
    return nullptr;
}
