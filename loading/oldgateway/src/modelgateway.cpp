#include "oldgateway/modelgateway.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "domtree/xmlelement.h"
#include "oldgateway/virtualmap.h"
#include "settings.h"
#include "sysutil/errorhandler.h"
#include "sysutil/formfile.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

ModelGateWay::ModelGateWay(std::ostream& log) : AppGateWay(log, 0) {}

ModelGateWay::ModelGateWay(const char* definitionFile, std::ostream& log, RWEConnectionIdClient* connection)
    : AppGateWay(definitionFile, log, 0, connection) {}

ModelGateWay::~ModelGateWay() {
    // Objects go without touching their related objects, which go as well.
    _relationsBuilt = 0;
    for (size_t i = 0; i < attributeFactoryList().entries(); ++i) attributeFactoryList()[i]->clearAndDestroy();
}

std::vector<ModelFactory*> ModelGateWay::packages() const {
    std::vector<ModelFactory*> out;
    for (int i = 0; i < attributeFactoryCount(); ++i) {
        AttributeFactory* p = attributeFactory(i);
        if (p->factoryType() != ATTRIBUTE_FACTORY_PACKAGE) continue;
        if (auto* m = dynamic_cast<ModelFactory*>(p)) out.push_back(m);
    }
    return out;
}

// --- Start-up ----------------------------------------------------------------------------------

void ModelGateWay::startup(int withDefinitions) {
    AppGateWay::startup(0);
    // The model is built once: a second start-up finds the packages built.
    if (!_modelBuilt) {
        _modelBuilt = true;
        buildRelationDefs();
        buildMirrorRelationDefs();
        buildRelationDefIndexes();
        buildVirtualMaps();
        checkHierarchy();
        checkVirtualMapRecursion();
    }
    if (withDefinitions) {
        loadFilterDefinitions();
        loadLabelDefinitions();
    }
    buildReplayConfigurations();
}

void ModelGateWay::warmStart() {
    attributeFactoryList().expandAttributeFactorys();
    for (ModelFactory* p : packages()) p->buildValidAttributes();
    startup(0);
}

AttributeFactory* ModelGateWay::create() {
    return new ModelFactory();
}
AttributeFactory* ModelGateWay::create(const AttributeDef& definition) {
    return new ModelFactory(definition);
}
AttributeFactory* ModelGateWay::create(RWETokenizer& tokens, std::ostream& errors) {
    return new ModelFactory(tokens, errors);
}
AttributeFactory* ModelGateWay::create(const AttributeFactory& other) {
    return new ModelFactory(other);
}

void ModelGateWay::buildRelationDefs() {
    for (ModelFactory* p : packages()) buildRelationDefs(*p);
}

void ModelGateWay::buildRelationDefs(ModelFactory& package) {
    static const char* const place = "ModelGateWay::buildRelationDefs(ModelFactory& factory)";
    bool parentSeen = false;
    for (size_t i = 0; i < package.entries(); ++i) {
        AttributeDef* def = package[i];
        if (!def) continue;
        if (def->parentRelation()) {
            if (parentSeen)
                status().error(Status::ERROR,
                               ("Package " + package.name() + " has more than one PARENT relation specified.").data(),
                               place);
            parentSeen = true;
            if (def->type() == ATT_TYPE_RELATIONMANY)
                status().error(
                    Status::ERROR,
                    ("Package " + package.name() + ". A RELATIONMANY cannot be designated as the PARENT relation").data(),
                    place);
        }
        RelationDef::RelationType type;
        if (def->type() == ATT_TYPE_RELATION)
            type = RelationDef::RELATION_ONE;
        else if (def->type() == ATT_TYPE_RELATIONMANY)
            type = RelationDef::RELATION_MANY;
        else
            continue;
        auto* related = dynamic_cast<ModelFactory*>(findByName(def->relatedName()));
        if (!related) continue;
        auto relation = std::make_unique<RelationDef>(&package, related, def, type, 0);
        if (package.addRelationDef(relation.get())) relation.release();
    }
}

void ModelGateWay::buildMirrorRelationDefs() {
    for (ModelFactory* p : packages()) buildMirrorRelationDefs(*p);
}

void ModelGateWay::buildMirrorRelationDefs(ModelFactory& package) {
    // A relation of a package onto itself adds its mirror to the list being walked.
    const int count = package.relationDefCount();
    for (int i = 0; i < count; ++i) {
        const RelationDef* def = package.relationDef(i);
        if (def->isMirror() || !def->toPackage()) continue;
        std::unique_ptr<RelationDef> mirror = def->makeCounterpart(RelationDef::RELATION_MANY);
        if (!mirror) continue;
        if (def->toPackage()->addRelationDef(mirror.get())) {
            mirror.release();
            continue;
        }
        const RWEString text = "A relation from Package <" + mirror->fromPackage()->name() + "> to Package <" +
                               mirror->toPackage()->name() + ">, named <" + mirror->name() + "> is duplicated.\n" +
                               "Gateway not valid. Fix error and reload the data.\n";
        status().error(Status::ERROR, text.data(), "ModelGateWay::buildMirrorRelationDefs(ModelFactory& factory)");
    }
}

void ModelGateWay::buildRelationDefIndexes() {
    for (ModelFactory* p : packages()) buildRelationDefIndexes(*p);
}

void ModelGateWay::buildRelationDefIndexes(ModelFactory& package) {
    for (int i = 0; i < package.relationDefCount(); ++i) {
        RelationDef* def = package.relationDef(i);
        ModelFactory* related = def->toPackage();
        if (!related) continue;
        const std::unique_ptr<RelationDef> counterpart = def->makeCounterpart(RelationDef::RELATION_MANY);
        if (!counterpart) continue;
        for (int j = 0; j < related->relationDefCount(); ++j) {
            // Made from the same attribute too: a relation whose mirror was refused as
            // duplicated must not take another relation's mirror, whose objects would
            // then hold links that no end removes.
            const RelationDef* candidate = related->relationDef(j);
            if (!candidate->isEqual(counterpart.get()) ||
                candidate->sourceAttributeDef() != def->sourceAttributeDef())
                continue;
            def->toId(j);
            def->mirror(related->relationDef(j));
            break;
        }
    }
}

void ModelGateWay::checkHierarchy() {
    FormFileEntry root(path().data(), 0, attributeFactoryCount());
    for (ModelFactory* p : packages()) {
        FormFileEntry* entry = root.newentry("PACKAGE", p->name().data());
        std::vector<RWEString> visiting;
        _hierarchyTop = entry;
        checkHierarchy(*p, visiting, entry);
    }
    _hierarchyTop = nullptr;
    if (gatewaySettings().hierarchyTrace) {
        std::cout << "GW_HIERARCHY_TRACE:" << std::endl;
        std::cout << root.writeToString("  ") << std::endl;
    }
}

void ModelGateWay::checkHierarchy(const ModelFactory& package, std::vector<RWEString>& visiting,
                                  FormFileEntry* entry) {
    if (std::find(visiting.begin(), visiting.end(), package.name()) != visiting.end()) {
        // The walk from its top package shows the whole way round.
        FormFileEntry* path = _hierarchyTop ? _hierarchyTop : entry;
        const RWEString text = "Package " + package.name() + " has a recursive PARENT hierachy\n" +
                               (path ? path->writeToString("  ") : RWEString());
        status().error(Status::ERROR, text.data(), "ModelGateWay::checkHierarchy(ModelFactory& factory)");
        return;
    }
    visiting.push_back(package.name());
    for (const RelationDef* def : package.childRelationDefs()) {
        const ModelFactory* child = def->toPackage();
        if (!child) continue;
        FormFileEntry* e = entry->newentry("RELATION", def->name().data());
        e->addvalue("PACKAGE");
        e->addvalue(child->name().data());
        checkHierarchy(*child, visiting, e);
    }
    visiting.pop_back();
}

void ModelGateWay::buildVirtualMaps() {
    for (ModelFactory* p : packages()) buildVirtualMaps(p);
}

void ModelGateWay::buildVirtualMaps(ModelFactory* package) {
    if (!package) return;
    for (size_t i = 0; i < package->entries(); ++i) {
        AttributeDef* def = (*package)[i];
        if (!def || def->type() != ATT_TYPE_VIRTUAL) continue;
        auto map = std::make_unique<VirtualMap>(package, def);
        if (map->startup()) package->addVirtualMap(std::move(map));
    }
}

void ModelGateWay::checkVirtualMapRecursion() {
    for (ModelFactory* p : packages()) checkVirtualMapRecursion(p);
}

void ModelGateWay::checkVirtualMapRecursion(ModelFactory* package) {
    if (!package) return;
    std::vector<VirtualMap*> invalidated;
    for (int i = 0; i < package->virtualMapCount(); ++i)
        if (package->virtualMap(i)->checkForRecursion()) invalidated.push_back(package->virtualMap(i));
    // Unbound only after every map of the package was checked, so that maps bound onto
    // each other are all found; an invalid map's attribute then resolves to nothing.
    for (VirtualMap* map : invalidated) map->attributeDef()->virtualAttributeDef(nullptr);
}

void ModelGateWay::buildDictionaryRelations() {
    for (ModelFactory* p : packages())
        if (!p->packageDef().transient()) buildDictionaryRelations(p, 0);
}

void ModelGateWay::buildDictionaryRelations(ModelFactory* package, int propagate) {
    if (!package) return;
    const int defs = package->relationDefCount();
    const std::vector<AttributeDictionary*>& objects = package->objects();
    // Walked in id order, which is not the order the objects were made in: the first lines
    // of the object a few ahead are fetched while this one is related.
    constexpr size_t ahead = 8;
    for (size_t k = 0; k < objects.size(); ++k) {
        if (defs > 0 && k + ahead < objects.size())
            for (int line = 0; line < 4; ++line)
                __builtin_prefetch(reinterpret_cast<const char*>(objects[k + ahead]) + 64 * line);
        auto* object = static_cast<ModelDictionary*>(objects[k]);
        for (int i = 0; i < defs; ++i) object->buildDictionaryRelations(package->relationDef(i), propagate);
    }
}

// --- Loads and updates -------------------------------------------------------------------------

void ModelGateWay::traceTime(const char* function, const char* text, double seconds) const {
    gatewayTrace(function, formattedSeconds(text, seconds));
}

void ModelGateWay::loadAttributeDictionarys() {
    _relationsBuilt = 0;
    resetRelations();
    AppGateWay::loadAttributeDictionarys();
    _relationsBuilt = 1;
    static const char* const function = "ModelGateWay::loadAttributeDictionarys()";
    const bool timed = timeTraceOn();
    if (timed) gatewayTrace(function, "Building dictionary relations...");
    const auto start = Clock::now();
    buildDictionaryRelations();
    if (timed) traceTime(function, "built relations in %.3lf seconds", secondsSince(start));
}

void ModelGateWay::loadAttributeDictionarys(AppGateWayFormatType format) {
    _relationsBuilt = 0;
    AppGateWay::loadAttributeDictionarys(format);
    _relationsBuilt = 1;
    buildDictionaryRelations();
}

void ModelGateWay::loadAttributeDictionary(AttributeFactory& package, Repository& repository, int sendEvents) {
    readPackage(package, repository);
    if (_relationsBuilt) buildDictionaryRelations(dynamic_cast<ModelFactory*>(&package), 1);
    if (sendEvents) gateLoadEvents(&package);
}

void ModelGateWay::rebuildRelations() {
    _relationsBuilt = 0;
    resetRelations();
    _relationsBuilt = 1;
    static const char* const function = "ModelGateWay::rebuildRelations()";
    const bool timed = timeTraceOn();
    if (timed) gatewayTrace(function, "Rebuilding dictionary relations...");
    const auto start = Clock::now();
    buildDictionaryRelations();
    if (timed) traceTime(function, "rebuilt relations in %.3lf seconds", secondsSince(start));
}

void ModelGateWay::resetRelations() {
    for (ModelFactory* p : packages()) p->resetRelations();
}

void ModelGateWay::purgeDictionaries() {
    const int saved = _relationsBuilt;
    _relationsBuilt = 0;
    AppGateWay::purgeDictionaries();
    _relationsBuilt = saved;
}

AttributeFactory* ModelGateWay::updateAttributeDictionary(AttributeFactory* package, int sendEvents) {
    if (!package) return nullptr;
    std::unique_ptr<Repository> repository = factoryRepository(*package);
    if (!repository) return nullptr;
    return updateAttributeDictionary(package, *repository, sendEvents);
}

AttributeFactory* ModelGateWay::updateAttributeDictionary(AttributeFactory* package, Repository& repository,
                                                          int sendEvents) {
    if (!package || package->replayOnly()) return nullptr;
    auto* model = dynamic_cast<ModelFactory*>(package);
    if (!model) return AppGateWay::updateAttributeDictionary(package, repository, sendEvents);
    const bool timed = timeTraceOn() || updateTraceOn();
    const auto start = Clock::now();
    auto lap = start;
    auto nextLap = [&lap] {
        const double s = secondsSince(lap);
        lap = Clock::now();
        return s;
    };
    double pre = 0, update = 0, post = 0, relations = 0;
    if (sendEvents) package->changed(PRE_CHANGE);
    status().clear();
    model->preUpdateDictionarys();
    pre = nextLap();
    const int saved = _relationsBuilt;
    _relationsBuilt = 0;
    loadAttributeDictionary(*package, repository, 1);
    // A failed read is no picture of the package: it keeps what it held.
    const bool failed = repository.readFailed() || status().code() > Status::WARNING;
    if (failed) model->abandonUpdate();
    _relationsBuilt = saved;
    update = nextLap();
    if (!failed) model->postUpdateDictionarys(repository.hasDeleteList());
    post = nextLap();
    if (!failed && model->hasChanged()) {
        model->updateRelations();
        relations = nextLap();
    }
    AttributeFactory* result = failed ? nullptr : package;
    if (sendEvents) {
        gateUpdateEvents(package);
        package->changed(POST_CHANGE);
    }
    Errorhandler::reapProcesses();
    static const char* const function = "ModelFactory::updateAttributeDictionary()";
    if (timed) traceTime(function, (package->name() + " total update time = %.2lfs").data(), secondsSince(start));
    if (updateTraceOn()) {
        char detail[512];
        std::snprintf(detail, sizeof detail,
                      "\n\tPre Update          = %.2lfs\n\tUpdate              = %.2lfs"
                      "\n\tPost Update         = %.2lfs\n\tBuild Relations     = %.2lfs"
                      "\n\tNew/Changed Objects = %d\n\tDeleted Objects     = %d\n\t# Package Objects   = %d",
                      pre, update, post, relations, static_cast<int>(model->changedObjects().size()),
                      static_cast<int>(model->deletedObjects().size()), static_cast<int>(model->objects().size()));
        gatewayTrace(function, "Update detail for " + package->name() + detail);
    }
    return result;
}

// --- Output ------------------------------------------------------------------------------------

std::unique_ptr<FormFileEntry> ModelGateWay::buildHierarchyFFE(int parentsOnly) {
    auto root = std::make_unique<FormFileEntry>("", 0, 0);
    for (ModelFactory* p : packages()) {
        if (p->parentPackage()) continue;
        if (parentsOnly && !p->isParentPackage()) continue;
        root->newentry(p->buildHierarchyFFE().release(), -1);
    }
    return root;
}

void ModelGateWay::xmlClasses(CvXMLElement* parent, int format, bool schema) {
    if (!parent) return;
    for (ModelFactory* p : packages()) {
        if (format && p->format() != format) continue;
        CvXMLElement* e = parent->appendElement("CLASS");
        e->setAttribute("Name", p->name(), 0);
        if (schema)
            p->xmlSchema(e);
        else
            p->xmlRepository(e, 0);
    }
}

void ModelGateWay::xmlSchema(CvXMLElement* parent) {
    xmlClasses(parent, 0, true);
}

void ModelGateWay::xmlDbRepository(CvXMLElement* parent) {
    xmlClasses(parent, REPOSITORY_DATABASE, false);
}

void ModelGateWay::xmlASCIIRepository(CvXMLElement* parent) {
    xmlClasses(parent, REPOSITORY_ASCII, false);
}
