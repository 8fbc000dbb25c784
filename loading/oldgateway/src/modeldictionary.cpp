#include "oldgateway/modeldictionary.h"

#include <deque>
#include <iostream>
#include <unordered_map>
#include <unordered_set>

#include "formula/traversal.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "oldgateway/virtualmap.h"

RWDEFINE_NAMED_COLLECTABLE(ModelDictionary, 0x1004, "ModelDictionary")

namespace {

// Objects leaving their package because a PROPAGATEDELETE relation pointed at them. The
// first teardown drains the list; teardowns it causes only add to it, so a long chain
// never deepens the stack.
class Cascade {
  public:
    void queue(ModelDictionary* object) { _queue.emplace_back(object); }
    bool draining() const { return _draining; }

    void drain() {
        _draining = true;
        std::vector<DictionaryRef> done;
        std::unordered_map<AttributeFactory*, std::vector<AttributeDictionary*>> byPackage;
        while (!_queue.empty()) {
            DictionaryRef ref = std::move(_queue.front());
            _queue.pop_front();
            auto* object = static_cast<ModelDictionary*>(ref.get());
            if (object->isTornDown()) continue;
            if (AttributeFactory* package = object->factory()) byPackage[package].push_back(object);
            object->detach();
            done.push_back(std::move(ref));
        }
        // One pass per package over its sorted list, not one removal per object.
        DictionaryList taken;
        for (auto& [package, objects] : byPackage) package->takeOutBlock(objects, taken);
        _draining = false;
    }

  private:
    std::deque<DictionaryRef> _queue;
    bool _draining = false;
};

Cascade& cascade() {
    static Cascade c;
    return c;
}

bool passes(FilteredAssociation* step, ModelDictionary* object) {
    Filter* filter = step ? step->filter() : nullptr;
    return !filter || filter->apply(Filterable(object)) == 1;
}

}  // namespace

// --- Construction ------------------------------------------------------------------------------

ModelDictionary::ModelDictionary() = default;

ModelDictionary::ModelDictionary(AttributeFactory& package, RWEString& line) : AttributeDictionary(package, line) {
    buildRelations();
}

ModelDictionary::ModelDictionary(AttributeFactory& package, const RWEString& id) : AttributeDictionary(package, id) {
    buildRelations();
}

ModelDictionary::ModelDictionary(AttributeFactory& package, Unnumbered) : AttributeDictionary(package, Unnumbered{}) {
    buildRelations();
}

ModelDictionary::ModelDictionary(AttributeFactory& package, Repository& repository)
    : AttributeDictionary(package, repository) {
    buildRelations();
}

ModelDictionary::ModelDictionary(const AttributeDictionary& other) : AttributeDictionary(other) {
    buildRelations();
}

ModelDictionary::ModelDictionary(const ModelDictionary& other) : AttributeDictionary(other) {
    buildRelations();
}

ModelDictionary& ModelDictionary::operator=(const ModelDictionary& other) {
    if (this == &other) return *this;
    AttributeDictionary::operator=(other);
    // The related objects let go of this one too: no half links stay behind.
    resetRelations(1);
    return *this;
}

ModelDictionary::~ModelDictionary() {
    tearDown();
}

ModelFactory* ModelDictionary::modelFactory() const {
    return dynamic_cast<ModelFactory*>(factory());
}

void ModelDictionary::detach() {
    tearDown();
    AttributeDictionary::detach();
}

void ModelDictionary::tearDown() {
    if (_tornDown) return;
    _tornDown = true;
    ModelFactory* package = modelFactory();
    ModelGateWay* gateway = package ? package->modelGateWay() : nullptr;
    const bool live = gateway && gateway->relationsBuilt();
    Cascade& c = cascade();
    for (auto& r : _relations) {
        if (!live) {
            r->clear();
            continue;
        }
        const RelationDef* def = r->relationDef();
        const bool propagates = def && def->attributeDef() && def->propagatesDelete();
        std::vector<ModelDictionary*> former;
        if (propagates) former = r->held();
        r->clearAndPropagate();
        for (ModelDictionary* o : former) {
            AttributeFactory* owner = o->factory();
            if (!o->isTornDown() && owner && owner->findById(o->idValueText()) == o) c.queue(o);
        }
    }
    _relations.clear();
    if (live && !c.draining()) c.drain();
}

// --- Relations ---------------------------------------------------------------------------------

void ModelDictionary::buildRelations() {
    _relations.clear();
    ModelFactory* package = modelFactory();
    if (!package) return;
    _relations.reserve(static_cast<size_t>(package->relationDefCount()));
    for (int i = 0; i < package->relationDefCount(); ++i) {
        RelationDef* def = package->relationDef(i);
        switch (def->relationType()) {
            case RelationDef::RELATION_ONE:
                _relations.push_back(std::make_unique<RelationOne>(this, def));
                break;
            case RelationDef::RELATION_MANY:
                _relations.push_back(std::make_unique<RelationMany>(this, def));
                break;
            default:
                std::cerr << " ERROR - ModelDictionary::buildRelations ()" << " - unkonwn Relation type" << std::endl;
        }
    }
}

Relation* ModelDictionary::relation(int i) const {
    return i >= 0 && static_cast<size_t>(i) < _relations.size() ? _relations[static_cast<size_t>(i)].get() : nullptr;
}

Relation* ModelDictionary::const_fetchRelation(const RelationDef* def) const {
    return def ? relation(def->fromId()) : nullptr;
}

Relation* ModelDictionary::fetchRelation(AttributeDef* def) {
    return const_fetchRelation(static_cast<const AttributeDef*>(def));
}

Relation* ModelDictionary::const_fetchRelation(const AttributeDef* def) const {
    ModelFactory* package = modelFactory();
    if (!def || !package) return nullptr;
    if (def->type() == ATT_TYPE_VIRTUAL) {
        const VirtualMap* map = package->findVirtualMap(def);
        return map ? map->fetchRelation(const_cast<ModelDictionary*>(this)) : nullptr;
    }
    return const_fetchRelation(package->findRelationDef(def->name()));
}

ModelDictionary* ModelDictionary::addRelation(const RelationDef* def, ModelDictionary* object, int propagate) {
    Relation* r = const_fetchRelation(def);
    return r && object ? r->add(object, propagate) : nullptr;
}

ModelDictionary* ModelDictionary::removeRelation(const RelationDef* def, ModelDictionary* object, int propagate) {
    Relation* r = const_fetchRelation(def);
    return r && object ? r->remove(object, propagate) : nullptr;
}

ModelDictionary* ModelDictionary::addObj(int index, ModelDictionary* object, bool propagate) {
    Relation* r = object ? relation(index) : nullptr;
    return r ? r->addObj(object, propagate) : nullptr;
}

ModelDictionary* ModelDictionary::removeObj(int index, ModelDictionary* object, bool propagate) {
    Relation* r = object ? relation(index) : nullptr;
    return r ? r->removeObj(object, propagate) : nullptr;
}

void ModelDictionary::resetRelations(int propagate) {
    for (auto& r : _relations) {
        if (propagate)
            r->clearAndPropagate();
        else
            r->clear();
    }
}

void ModelDictionary::buildDictionaryRelations(const RelationDef* def, int propagateMirror) {
    if (!def || !def->fromPackage() || !def->toPackage()) return;
    if (!def->isMirror()) {
        buildDictionaryRelations(def, def->attributeDef());
        return;
    }
    const RelationDef* mirrored = def->mirror();
    if (!propagateMirror || !mirrored) return;
    for (AttributeDictionary* o : def->toPackage()->objects())
        static_cast<ModelDictionary*>(o)->buildDictionaryRelations(mirrored, 0);
}

void ModelDictionary::buildDictionaryRelations(const RelationDef* def, const AttributeDef* attribute) {
    if (!def || !def->toPackage() || !attribute) return;
    const Attribute* value = const_fetch(attribute);
    if (!value || !value->valid() || value->isNull()) return;
    ModelFactory* related = def->toPackage();
    if (value->type() == ATT_TYPE_RELATIONMANY) {
        const int n = value->relationIdEntries();
        for (int i = 0; i < n; ++i)
            if (ModelDictionary* o = related->find(value->relationId(i))) addRelation(def, o, 0);
    } else if (value->type() == ATT_TYPE_RELATION) {
        const RWEString key = value->relationId(0);
        if (key.isNull()) return;
        if (ModelDictionary* o = related->find(key)) addRelation(def, o, 0);
    }
}

// --- Values ------------------------------------------------------------------------------------

Attribute* ModelDictionary::fetch(const AttributeDef* def) {
    if (def && def->type() == ATT_TYPE_VIRTUAL) {
        ModelFactory* package = modelFactory();
        const VirtualMap* map = package ? package->findVirtualMap(def) : nullptr;
        return map ? map->fetch(this) : nullptr;
    }
    return AttributeDictionary::fetch(def);
}

const Attribute* ModelDictionary::const_fetch(const AttributeDef* def) const {
    if (def && def->type() == ATT_TYPE_VIRTUAL) return const_cast<ModelDictionary*>(this)->fetch(def);
    return AttributeDictionary::const_fetch(def);
}

void ModelDictionary::loadAttribute(AttributeDef& def, Attribute* value) {
    if (!value) return;
    AttributeDictionary::loadAttribute(def, value);
    if (value->type() != ATT_TYPE_RELATION && value->type() != ATT_TYPE_RELATIONMANY) return;
    for (auto& r : _relations) {
        const RelationDef* rd = r->relationDef();
        if (rd && !rd->isMirror() && rd->sourceAttributeDef() == &def) buildDictionaryRelations(rd, 1);
    }
}

// --- The engine --------------------------------------------------------------------------------

CvValueBody* ModelDictionary::attrGet(const char* name) {
    AttributeFactory* package = factory();
    AttributeDef* def = package ? package->findAttributeDef(name ? name : "") : nullptr;
    if (def && def->type() == ATT_TYPE_VIRTUAL) {
        const VirtualMap* map = modelFactory() ? modelFactory()->findVirtualMap(def) : nullptr;
        return map ? map->engineValue(this) : nullptr;
    }
    return AttributeDictionary::attrGet(name);
}

CvValueBody* ModelDictionary::attrGet(const int column) {
    AttributeFactory* package = factory();
    if (package && column >= 0 && static_cast<size_t>(column) < package->entries()) {
        AttributeDef* def = (*package)[static_cast<size_t>(column)];
        if (def && def->type() == ATT_TYPE_VIRTUAL) return attrGet(def->name().data());
    }
    return AttributeDictionary::attrGet(column);
}

ModelDictionary* ModelDictionary::specialStart(TraversalSpec& spec, int resolveSpecial) {
    if (!resolveSpecial || (spec.special() != 1 && spec.special() != 2)) return nullptr;
    ModelFactory* package = modelFactory();
    return package ? package->getSpecialObject(static_cast<int>(spec.special())) : nullptr;
}

CvValueBody* ModelDictionary::specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) {
    if (ModelDictionary* start = specialStart(spec, resolveSpecial)) return start->specAttrGet(spec, 0, 0);
    if (depth >= spec.nAssociations()) return depth == spec.nAssociations() ? attrGet(spec.attrIndex()) : nullptr;
    FilteredAssociation* step = spec.association(depth);
    Relation* r = relation(step->relationIndex());
    ModelDictionary* next = r ? r->first() : nullptr;
    if (!next || !passes(step, next)) return nullptr;
    return next->specAttrGet(spec, depth + 1, 0);
}

int ModelDictionary::specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth, int resolveSpecial) {
    if (ModelDictionary* start = specialStart(spec, resolveSpecial)) return start->specAttrsGet(spec, values, 0, 0);
    if (resolveSpecial && spec.fromCollection() && spec.startCollection())
        return spec.startCollection()->getAttrs(spec, values, spec.filter());
    std::vector<const CvValueBody*> seen;
    collectAttrs(spec, values, depth, seen);
    return values.entries();
}

void ModelDictionary::collectAttrs(TraversalSpec& spec, CvValueCollection& values, int depth,
                                   std::vector<const CvValueBody*>& seen) {
    if (depth >= spec.nAssociations()) {
        CvValueBody* body = attrGet(spec.attrIndex());
        if (!body) return;
        // The same value of the same object (an object linked twice) counts once.
        for (const CvValueBody* b : seen)
            if (b == body) return;
        if (values.add(CvValue(body))) seen.push_back(body);
        return;
    }
    FilteredAssociation* step = spec.association(depth);
    Relation* r = relation(step->relationIndex());
    if (!r) return;
    for (ModelDictionary* next : r->held())
        if (passes(step, next)) next->collectAttrs(spec, values, depth + 1, seen);
}

CvFilterableBody* ModelDictionary::filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) {
    if (ModelDictionary* start = specialStart(spec, resolveSpecial))
        return spec.nAssociations() == 0 ? start : start->filterableGet(spec, 0, 0);
    const int n = spec.nAssociations();
    if (depth >= n) return nullptr;
    FilteredAssociation* step = spec.association(depth);
    Relation* r = relation(step->relationIndex());
    ModelDictionary* next = r ? r->first() : nullptr;
    if (!next || !passes(step, next)) return nullptr;
    return depth + 1 < n ? next->filterableGet(spec, depth + 1, 0) : next;
}

int ModelDictionary::filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth, int resolveSpecial) {
    if (ModelDictionary* start = specialStart(spec, resolveSpecial)) return start->filterablesGet(spec, out, 0, 0);
    if (resolveSpecial && spec.fromCollection() && spec.startCollection())
        return spec.startCollection()->getFilterables(spec, out, spec.filter());
    const int n = spec.nAssociations();
    if (depth < n) {
        FilteredAssociation* step = spec.association(depth);
        if (Relation* r = relation(step->relationIndex())) {
            for (ModelDictionary* next : r->held()) {
                if (!passes(step, next)) continue;
                if (depth + 1 < n)
                    next->filterablesGet(spec, out, depth + 1, 0);
                else
                    out.insertunique(next);
            }
        }
    }
    return static_cast<int>(out.entries());
}
