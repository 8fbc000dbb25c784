// A gateway holding only the package "Instance" (the columns a report name finder reads and
// the unique hashed index "Id" on instance_id), filled from a table of rows, and a small
// dictionary of entities with their FDN settings answering as a detail finder.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "reportcore/dddetailfinder.h"

namespace instancefixture {

// parent 0: none (a null parentinstance_id).
struct InstanceRow {
    int id;
    int entity;
    int parent;
    const char* reportName;
    const char* name;
    const char* localKey;
    const char* label;
};

// The package's columns; `skip` names one to leave out.
inline std::unique_ptr<CvGateway> instanceGateway(std::initializer_list<InstanceRow> rows, const char* skip = "",
                                                  bool unique = true) {
    auto gateway = std::make_unique<CvGateway>(SmartPtr<CvPackageFactory>(), nullptr);
    CvPackage* p = gateway->addPackage("Instance");
    std::map<std::string, CvColumn*> columns;
    for (const char* c : {"instance_id", "parentinstance_id", "entity_id"})
        if (std::string(c) != skip) columns[c] = p->addAttributeColumn(c, CvValue::toType("INT"));
    for (const char* c : {"reportName", "localkey", "name", "label"})
        if (std::string(c) != skip) columns[c] = p->addAttributeColumn(c, CvValue::toType("STRING"));
    p->addIndex("Id", unique ? "unique" : "", "hashed")->addField("instance_id");
    auto put = [&columns](CvObjectBody* o, const char* column, auto value) {
        auto at = columns.find(column);
        if (at == columns.end()) return;
        CvDataSegment* s = at->second->segment(o->rowRef().segment);
        if constexpr (std::is_same_v<decltype(value), int>)
            s->setInt(o->rowRef().row, value);
        else
            s->setString(o->rowRef().row, value);
    };
    for (const InstanceRow& r : rows) {
        CvObjectBody* o = p->createManagedObject();
        put(o, "instance_id", r.id);
        if (r.parent != 0) put(o, "parentinstance_id", r.parent);
        put(o, "entity_id", r.entity);
        put(o, "reportName", r.reportName);
        put(o, "name", r.name);
        put(o, "localkey", r.localKey);
        put(o, "label", r.label);
    }
    p->buildIndexes();
    return gateway;
}

// The fixture's instances: 1 (entity 10 "Net A"), 2 below it (entity 20), 3 below 2 (entity
// 30); 4 its own parent; 5 and 6 parents of each other.
inline std::unique_ptr<CvGateway> fixtureGateway() {
    return instanceGateway({{1, 10, 0, "Net A", "north", "1", ""},
                            {2, 20, 1, "Cell 7", "", "7", "L7"},
                            {3, 30, 2, "Sector 12345", "", "12345", ""},
                            {4, 30, 4, "Loop 4", "", "4", ""},
                            {5, 20, 6, "Pair 5", "", "5", ""},
                            {6, 20, 5, "Pair 6", "", "6", ""}});
}

// Entities with their FDN settings (id, name, fdn_attr), one entity context each.
class DetailFinder : public DDDetailFinder {
  public:
    DetailFinder(std::initializer_list<std::tuple<int, const char*, const char*>> entities = {
                     {10, "NET", "NAME"}, {20, "CELL", "LABEL"}, {30, "SECTOR", "localkey"}})
        : _manager(new PRContextManager(0)), _handle(_manager) {
        PRContext* context = _manager->createContext("1", "Traffic", "R");
        for (const auto& [id, name, fdn] : entities) {
            PREntity* entity = _manager->createEntity(RWEString(id, RWEString::formatInt), name, 0, "", fdn, "",
                                                      "", "", 0);
            _contexts[id] = context->createEntityContext(entity, nullptr);
        }
    }
    PREntityContext* findEntityContext(int entityId) override {
        auto at = _contexts.find(entityId);
        return at == _contexts.end() ? nullptr : at->second;
    }

  private:
    PRContextManager* _manager;
    PRContextManagerHandle _handle;
    std::map<int, PREntityContext*> _contexts;
};

}  // namespace instancefixture
