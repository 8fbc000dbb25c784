// The old gateway's model gateway over template text: packages with relations, PARENT and
// PROPAGATEDELETE qualifiers and virtual maps read into an empty model gateway and started
// (relation definitions, mirrors, hierarchy and recursion checks), objects made in bulk
// with relation keys and linked, virtual attributes read, an update of the first package
// from data lines, objects destroyed with their cascades, and the gateway destroyed. The
// input is the template text and the data lines, separated by a 0x01 byte; the data's
// bytes also choose the relation keys.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"
#include "sysutil/status.h"

namespace {
const bool quiet = [] {
    setenv("LC_ALL", "C", 1);
    Status::_errorHandler = [](const Status&) {};
    return true;
}();

// Every link is on both ends: each object a relation holds has this one in its mirror.
void checkLinks(ModelFactory& p) {
    for (AttributeDictionary* a : p.objects()) {
        auto* o = static_cast<ModelDictionary*>(a);
        for (int i = 0; i < o->relationCount(); ++i) {
            Relation* r = o->relation(i);
            const RelationDef* def = r->relationDef();
            for (ModelDictionary* other : r->held()) {
                Relation* back = other->relation(def->toId());
                fuzz::check(back != nullptr, "a linked object has the mirror relation");
                bool found = false;
                for (ModelDictionary* b : back->held()) found = found || b == o;
                fuzz::check(found, "the mirror holds the object back");
            }
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 2);
    std::ostringstream errors;
    ModelGateWay gw(errors);
    fuzz::MemFile templ(parts[0]);
    gw.attributeFactoryList().readTemplateFile(templ.path().c_str(), nullptr);
    gw.warmStart();

    std::vector<ModelFactory*> packages;
    for (int i = 0; i < gw.attributeFactoryCount(); ++i)
        if (auto* p = dynamic_cast<ModelFactory*>(gw.attributeFactory(i)))
            if (p->factoryType() == ATTRIBUTE_FACTORY_PACKAGE && p->idAttributeDef()) packages.push_back(p);
    const std::string& keys = parts[1];
    size_t k = 0;
    auto nextKey = [&] { return std::to_string(keys.empty() ? 0 : static_cast<unsigned char>(keys[k++ % keys.size()]) % 6); };
    for (ModelFactory* p : packages) {
        std::vector<ModelDictionary*> made;
        p->bulkCreate(made, 6, 0);
        for (ModelDictionary* o : made) {
            for (size_t i = 0; i < p->entries(); ++i) {
                AttributeDef* def = (*p)[i];
                if (!def || (def->type() != ATT_TYPE_RELATION && def->type() != ATT_TYPE_RELATIONMANY)) continue;
                Attribute* value = o->fetch(def);
                if (!value) continue;
                if (def->type() == ATT_TYPE_RELATION) {
                    value->stringVal(*def, nextKey().c_str());
                } else {
                    value->addRelation(nextKey());
                    value->addRelation(nextKey());
                }
            }
        }
        p->endOfDictionaryBuild();
    }
    gw.rebuildRelations();
    for (ModelFactory* p : packages) {
        checkLinks(*p);
        for (AttributeDictionary* o : p->objects())
            for (size_t i = 0; i < p->entries(); ++i)
                if ((*p)[i] && (*p)[i]->type() == ATT_TYPE_VIRTUAL) {
                    static_cast<ModelDictionary*>(o)->fetch((*p)[i]);
                    o->attrGet((*p)[i]->name().data());
                }
    }
    if (!packages.empty()) {
        Repository repository(0);
        std::istringstream lines(keys);
        repository.preRead(&lines);
        gw.updateAttributeDictionary(packages.front(), repository, 0);
        checkLinks(*packages.front());
    }
    // Destroying objects one by one cascades along PROPAGATEDELETE relations.
    for (ModelFactory* p : packages) {
        if (p->objects().empty()) continue;
        AttributeDictionary* o = p->objects()[k % p->objects().size()];
        DictionaryRef last(o);
        p->remove(o);
        last.reset();
        for (ModelFactory* q : packages) checkLinks(*q);
    }
    return 0;
}
