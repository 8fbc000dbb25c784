// The documentation model.
#include "ddcheck/model.h"

#include "formula/pdc.h"

namespace ddcheck {

Field::Field()
    : _entity("0"), _table("0"), _column("0"), _pdc(0), _aggrType(PRAggN), _timeAggrType(PRAggN),
      _emitsAggrType(PRAggN), _calcDef(nullptr), _heading1("0"), _heading2("0") {}

Field::Field(const RWEString& name, const RWEString& entity, int pdc)
    : RWCollectableString(name), _entity(entity), _table("0"), _column("0"), _pdc(pdc), _aggrType(PRAggN),
      _timeAggrType(PRAggN), _emitsAggrType(PRAggN), _calcDef(nullptr), _heading1("0"), _heading2("0") {}

Field::Field(const RWEString& name, const RWEString& entity, const RWEString& table, const RWEString& column,
             PRAggregationType aggrType, PRAggregationType timeAggrType, PRAggregationType emitsAggrType,
             const RWEString& heading1, const RWEString& heading2, int pdc)
    : RWCollectableString(name), _entity(entity), _table(table), _column(column), _pdc(pdc),
      _aggrType(aggrType), _timeAggrType(timeAggrType), _emitsAggrType(emitsAggrType), _calcDef(nullptr),
      _heading1(heading1), _heading2(heading2) {}

Field::Field(const RWEString& name, const RWEString& entity, PRAggregationType aggrType,
             PRAggregationType timeAggrType, PRAggregationType emitsAggrType, CvExpCalcDef* calcDef,
             const RWEString& heading1, const RWEString& heading2, int pdc)
    : RWCollectableString(name), _entity(entity), _table("0"), _column("0"), _pdc(pdc), _aggrType(aggrType),
      _timeAggrType(timeAggrType), _emitsAggrType(emitsAggrType), _calcDef(calcDef), _heading1(heading1),
      _heading2(heading2) {}

Entity::~Entity() { _fields.clear(); }

DataBaseTable::~DataBaseTable() { _rawFields.clear(); }

void DependencyDictionary::insertKeyValue(RWCollectableString* key, CvExpCalcDef* calc) {
    RWCollectable* value = nullptr;
    if (_usedBy.findKeyAndValue(key, value)) {
        auto* list = static_cast<RWEOrdered*>(value);
        if (!list->contains(calc)) list->insert(calc);
        delete key;
        return;
    }
    auto* list = new RWEOrdered(64);
    list->insert(calc);
    _usedBy.insertKeyAndValue(key, list);
}

}  // namespace ddcheck
