// Replay settings and attribute paths of the model gateway: a REPLAY_CONFIGURATION form
// read as a package's replay settings (then its slices, written form and a later reading
// of the same form), and an attribute path compiled against a package with relations,
// followed and, when it compiles as a filter, applied to every object. The input is the
// form text and the path text, separated by a 0x01 byte.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formula/traversal.h"
#include "fuzzinput.h"
#include "kit/collections.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"
#include "oldgateway/replayconfiguration.h"
#include "sysutil/formfile.h"
#include "sysutil/status.h"

namespace {
const bool quiet = [] {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    Status::_errorHandler = [](const Status&) {};
    return true;
}();

std::ostringstream sink;

struct Model {
    std::ostringstream log;
    ModelGateWay gw{log};
    ModelFactory* site = add("site { STRING Id STRING name INT cnt RELATION up site REVERSE downs }");
    ModelFactory* cell = add("cell { STRING Id INT n RELATIONMANY owners site REVERSE cells VIRTUAL w = owners.name }");

    Model() {
        gw.warmStart();
        set(site->create(RWEString("s1")), {{"name", "a"}, {"cnt", "2"}, {"up", "s2"}});
        set(site->create(RWEString("s2")), {{"name", "b"}, {"cnt", "1"}, {"up", "s1"}});
        set(cell->create(RWEString("c1")), {{"n", "3"}});
        cell->create(RWEString("c2"));
        site->endOfDictionaryBuild();
        cell->endOfDictionaryBuild();
        auto* c1 = static_cast<ModelDictionary*>(cell->find("c1"));
        c1->fetch(cell->findAttributeDef("owners"))->addRelation("s1");
        c1->fetch(cell->findAttributeDef("owners"))->addRelation("s2");
        gw.rebuildRelations();
        gw.primaryObject("site", "s2");
    }
    ModelFactory* add(const char* text) {
        RWETokenizer tokens{RWCString(text)};
        auto* p = dynamic_cast<ModelFactory*>(gw.create(tokens, log));
        gw.addFactory(p);
        return p;
    }
    void set(AttributeDictionary* o, std::vector<std::pair<const char*, const char*>> values) {
        for (auto& [name, value] : values) {
            AttributeDef* def = o->factory()->findAttributeDef(name);
            o->fetch(def)->stringVal(*def, value);
        }
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static Model model;
    std::streambuf* saved = std::cerr.rdbuf(sink.rdbuf());
    sink.str("");
    const auto parts = fuzz::split(fuzz::text(data, size), '\x01', 2);

    FormFileEntry form;
    if (form.readFromString(parts[0].c_str())) {
        for (ModelFactory* p : {model.cell, model.site}) {
            ReplayConfiguration r(p, &form);
            fuzz::check(r.slices() >= 1, "at least the look-back slice");
            RWTime from, to;
            const int last = r.slices() < 50 ? r.slices() : 50;
            for (int i = 0; i < last; ++i) {
                fuzz::check(r.getSliceTimes(i, from, to), "a slice in range has times");
                if (i > 0) fuzz::check(from <= to || to == r.endTime(), "a slice does not end before it starts");
            }
            fuzz::check(!r.getSliceTimes(r.slices(), from, to), "no slice past the last");
            RWOrdered objects;
            for (AttributeDictionary* o : p->objects()) {
                r.isWantedObject(o);
                r.isClear(o);
                r.calculateKey(o);
                objects.append(o);
            }
            r.sortObjects(objects);
            fuzz::check(objects.entries() == p->objects().size(), "sorting keeps every object");
            RWEString text;
            r.write(text);
            FormFileEntry back;
            fuzz::check(back.readFromString(text.data()) == 1, "the written form reads back");
            r.update(&form, 0);
        }
    }

    const std::string& path = parts[1];
    for (int level : {0, 1, 2}) {
        RWEString error, detail;
        std::unique_ptr<TraversalSpec> spec(model.cell->generateSpec(path.c_str(), &error, &detail, 0, level, 0));
        if (!spec) continue;
        RWOrdered used;
        model.cell->followSpec(*spec, 0, &used, 1);
        fuzz::check(used.entries() >= 1, "a followed path uses at least one package");
    }
    Filter filter(*model.cell, path.c_str(), nullptr, 1, nullptr);
    for (AttributeDictionary* o : model.cell->objects()) filter.apply(Filterable(o));
    model.cell->clearResultCache();
    std::cerr.rdbuf(saved);
    return 0;
}
