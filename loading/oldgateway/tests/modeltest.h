// Shared set-up of the model gateway's tests: an empty model gateway filled from template
// text the way the loader fills it, objects with their values set, and the ids a
// relation holds.
#pragma once

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gatewaytest.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"

namespace gwtest {

struct Model {
    std::ostringstream log;
    RecordedStatus recorded;
    std::unique_ptr<ModelGateWay> gw = std::make_unique<ModelGateWay>(log);

    // A package made from "<name> { members }" and added to the gateway.
    ModelFactory* add(const char* text) {
        RWETokenizer tokens{RWCString(text)};
        auto* p = dynamic_cast<ModelFactory*>(gw->create(tokens, log));
        gw->addFactory(p);
        return p;
    }

    // A new object of the package (in its id index) with text values set by name; a
    // relation-many value takes its keys one by one.
    static ModelDictionary* make(ModelFactory* p, const char* id,
                                 std::initializer_list<std::pair<const char*, const char*>> values = {}) {
        auto* o = static_cast<ModelDictionary*>(p->create(RWEString(id)));
        for (const auto& [name, value] : values) set(o, name, value);
        return o;
    }

    static void set(ModelDictionary* o, const char* name, const char* value) {
        AttributeDef* def = o->factory()->findAttributeDef(name);
        Attribute* a = o->fetch(def);
        if (def->type() == ATT_TYPE_RELATIONMANY) {
            std::istringstream keys(value);
            for (std::string k; std::getline(keys, k, ',');) a->addRelation(RWEString(k.c_str()));
        } else {
            a->stringVal(*def, value);
        }
    }

    static std::string text(ModelDictionary* o, const char* name) {
        const Attribute* a = o->fetch(o->factory()->findAttributeDef(name));
        return a ? a->valueAsString().str() : std::string("<none>");
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : RecordedStatus::seen) out.push_back(r.text);
        return out;
    }
};

// The ids a relation holds, in its order.
inline std::vector<std::string> held(Relation* r) {
    std::vector<std::string> out;
    if (!r) return out;
    for (int i = 0; i < r->size(); ++i) out.emplace_back((*r)[i]->idValueText().data());
    return out;
}

// The relation of the object by relation name.
inline Relation* rel(ModelDictionary* o, const char* name) {
    return o->const_fetchRelation(o->modelFactory()->findRelationDef(name));
}

// Lets the package's object go the way an owner destroys it: out of its package, last
// handle dropped.
inline void destroy(AttributeDictionary* o) {
    DictionaryRef last(o);
    o->factory()->remove(o);
}

}  // namespace gwtest
