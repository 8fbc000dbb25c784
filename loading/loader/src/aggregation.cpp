// Aggregation definitions, the "aggr" action and the aggregator over a Parent/Child gateway.
#include "loader/aggregation.h"

#include <exception>
#include <functional>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "loader/datagateway.h"
#include "loader/loaderparser.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tabledef.h"
#include "perftable/tablefile.h"
#include "sysutil/loguser.h"

#include "tabletext.h"

using tabletext::joined;
using tabletext::textOf;

namespace {

// Sets the object's value of the definition from text; nothing when it holds none.
void setValue(AttributeDictionary* object, AttributeDef* def, const RWEString& text) {
    if (!object || !def) return;
    if (Attribute* a = object->fetch(def)) a->stringVal(*def, text);
}

bool isTrue(const CvValue& v) { return !v.isNull() && v.getInt() != 0; }

}  // namespace

// ------------------------------------------------------------------------ definitions

AggrColDef::AggrColDef(RWEString columnName, RWEString sourceExpression, int keyFlag, int sqlFlag,
                       int tsFlag, int idFlag, int dbKeyFlag, int uniqueFlag)
    : columnName(std::move(columnName)),
      sourceExpression(std::move(sourceExpression)),
      keyFlag(keyFlag),
      sqlFlag(sqlFlag),
      tsFlag(tsFlag),
      idFlag(idFlag),
      dbKeyFlag(dbKeyFlag),
      uniqueFlag(uniqueFlag) {}

AggrTableDef::AggrTableDef(RWEString name, RWEString groupByList, RWEString tableActionId, int suppressPKN)
    : RWCollectableString(name), _tableActionId(std::move(tableActionId)), _suppressPKN(suppressPKN) {
    parseExpressionList(std::move(groupByList), ';');
}

AggrTableDef::~AggrTableDef() = default;

void AggrTableDef::addColumn(RWEString columnName, RWEString sourceExpression, int key, int sql,
                             int timestamp, int identifier, int databaseKey, int unique) {
    _columns.push_back(std::make_unique<AggrColDef>(std::move(columnName), std::move(sourceExpression), key,
                                                    sql, timestamp, identifier, databaseKey, unique));
}

void AggrTableDef::addGroupByExpression(RWEString expression) { _groupBy.push_back(std::move(expression)); }

void AggrTableDef::parseExpressionList(RWEString list, char separator) {
    const std::string& text = list.str();
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(separator, from);
        if (to == std::string::npos) to = text.size();
        if (to > from) addGroupByExpression(RWEString(RWCString(text.substr(from, to - from))));
        from = to + 1;
    }
}

AggrTableDef* AggrList::findAggrTable(RWEString name) const {
    const auto it = _defs.find(textOf(name));
    return it == _defs.end() ? nullptr : it->second.get();
}

int AggrList::addAggrTable(RWEString name, RWEString groupByList, RWEString tableActionId, int suppressPKN) {
    std::unique_ptr<AggrTableDef>& slot = _defs[textOf(name)];
    if (slot) return 0;
    slot = std::make_unique<AggrTableDef>(name, std::move(groupByList), std::move(tableActionId), suppressPKN);
    return 1;
}

// ----------------------------------------------------------------------------- action

AggrTableAction::AggrTableAction(int sequence, RWEString key) : TableAction(sequence), _key(std::move(key)) {}

ErrorResponse AggrTableAction::execute(PerformTableHandle table, TableActionManager* manager) {
    if (!_def) {
        const std::string text = joined({"ERROR: No aggregation available for ", textOf(_key), "\n"});
        manager->logUser().log(text.c_str(), 2);
        return ErrorResponse(1, 1);
    }
    ErrorResponse response(1, 0);
    PerformTableAggregator aggregator(table, *_def, manager->logUser());
    PerformTableHandle aggregated = aggregator.aggregateTable(response);
    if (aggregated.isValid() && response.goOn()) response += manager->addPerformTable(aggregated);
    return response;
}

// --------------------------------------------------------------------- lookup members

AggrLookupMember::AggrLookupMember(std::vector<CvValue> values) : _values(std::move(values)) {}

int AggrLookupMember::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const AggrLookupMember*>(other);
    if (!o) return RWCollectable::compareTo(other);
    for (size_t i = 0; i < _values.size() && i < o->_values.size(); ++i) {
        const CvValue& a = _values[i];
        const CvValue& b = o->_values[i];
        if (a.isNull() || b.isNull()) {
            if (a.isNull() && b.isNull()) continue;
            return a.isNull() ? -1 : 1;
        }
        if (isTrue(a.LT(b))) return -1;
        if (isTrue(a.GT(b))) return 1;
    }
    return 0;
}

unsigned AggrLookupMember::hash() const {
    unsigned h = 0;
    for (const CvValue& v : _values) {
        std::string form;
        if (v.isNull()) {
            form = "";
        } else if (v.isNumeric()) {
            form = std::to_string(v.getInt());  // 1 and 1.0 compare equal: one form
        } else {
            RWEString text;
            v.valueAsString(text);
            form = textOf(text);
        }
        h = h * 31u + static_cast<unsigned>(std::hash<std::string>()(form));
    }
    return h;
}

int AggrLookupMember::addAttr(const CvValue& value) {
    _values.push_back(value);
    return 0;
}

AggrLookupTable::AggrLookupTable() = default;
AggrLookupTable::~AggrLookupTable() = default;

ModelDictionary* AggrLookupTable::findModelDictionary(ModelFactory* parentPackage, std::vector<CvValue> values) {
    auto member = std::make_unique<AggrLookupMember>(std::move(values));
    std::vector<std::unique_ptr<AggrLookupMember>>& bucket = _members[member->hash()];
    for (const auto& m : bucket)
        if (member->isEqual(m.get())) return m->parent();
    if (!parentPackage) return nullptr;
    ++_parents;
    auto* parent = static_cast<ModelDictionary*>(parentPackage->create(RWEString(RWCString(std::to_string(_parents)))));
    const std::vector<CvValue>& held = member->values();
    for (size_t k = 0; parent && k < held.size() && k + 1 < parentPackage->entries(); ++k) {
        if (held[k].isNull()) continue;  // the attribute stays null
        RWEString text;
        held[k].valueAsString(text);
        setValue(parent, (*parentPackage)[k + 1], text);
    }
    member->parent(parent);
    bucket.push_back(std::move(member));
    return parent;
}

// ---------------------------------------------------------------------------- aggregator

PerformTableAggregator::PerformTableAggregator(PerformTableHandle source, AggrTableDef& definition, LogUser& log)
    : _source(std::move(source)),
      _definition(definition),
      _gateway(std::make_unique<ModelGateWay>(log.errorStream())),
      _log(log) {}

PerformTableAggregator::~PerformTableAggregator() = default;

RWEString PerformTableAggregator::buildParentPackageString() const {
    std::string text = "Parent {\nINT Id NOREAD\n";
    for (int i = 0; i < _definition.groupByCount(); ++i) text += joined({"STRING f", std::to_string(i), "\n"});
    text += "}\n";
    return RWEString(RWCString(std::move(text)));
}

RWEString PerformTableAggregator::buildChildPackageString() const {
    std::string text = "Child {\nINT Id\n";
    const PerformTable* source = _source.table();
    for (int c = 0; source && c < source->columnCount(); ++c) {
        const PerformColumn* column = source->performColumn(c);
        const bool expression =
            column->keyFlag() == 0 && column->tsFlag() == 0 && column->defined() && column->sql().isNull();
        text += expression ? "INT " : "STRING ";
        text += textOf(column->name());
        text += "\n";
    }
    text += "RELATION Parent Parent REVERSE Children\n}\n";
    return RWEString(RWCString(std::move(text)));
}

int PerformTableAggregator::buildModelGateway() {
    _parent = addTemplatePackage(*_gateway, buildParentPackageString(), _log.errorStream());
    _child = addTemplatePackage(*_gateway, buildChildPackageString(), _log.errorStream());
    _gateway->warmStart();
    return _parent && _child ? 1 : 0;
}

std::vector<CvValue> PerformTableAggregator::createAttrList(ModelDictionary* child) {
    std::vector<CvValue> values;
    Filterable object(child);
    for (const auto& expression : _groupBy) {
        CvValue value;
        if (expression->isValid()) {
            try {
                const CvValue result = expression->evaluate(&object);
                // A copy of its own: the Child's value must not change the group's.
                if (!result.isNull()) value = CvValue(result.getLiteral());
            } catch (const std::exception& e) {
                _log.logError(joined({"CVE: ", textOf(_definition.name()), ": ", e.what(), "\n"}).c_str(), nullptr);
            }
        }
        values.push_back(std::move(value));
    }
    return values;
}

int PerformTableAggregator::processSourceTable() {
    AggrLookupTable lookup;
    _groupBy.clear();
    for (int i = 0; i < _definition.groupByCount(); ++i) {
        auto expression = std::make_unique<CvExpression>(_definition.groupBy(i).data(), nullptr, _child);
        if (!expression->isValid()) {
            const std::string text = joined({"CVE: Invalid group-by expression (", textOf(_definition.groupBy(i)),
                                               ") of aggregation ", textOf(_definition.name()), ": ",
                                               textOf(expression->errorString()), "\n"});
            _log.logError(text.c_str(), nullptr);
        }
        _groupBy.push_back(std::move(expression));
    }
    AttributeDef* parentRelation = _child->findAttributeDef(RWEString("Parent"));
    RWOrdered handles;
    _source->fetchAllRowHandles(handles);
    std::vector<const RWEString*> fields;
    int i = 0;
    for (RWCollectable* item : handles) {
        std::unique_ptr<PerformRowHandle> handle(static_cast<PerformRowHandle*>(item));
        auto* child = static_cast<ModelDictionary*>(_child->create(RWEString(RWCString(std::to_string(i++)))));
        if (!child) continue;
        // Each column as the table file writes it: literal columns give their literal.
        rowFieldTexts(*handle->row(), fields);
        for (size_t k = 0; k < fields.size() && k + 1 < _child->entries(); ++k)
            setValue(child, (*_child)[k + 1], *fields[k]);
        ModelDictionary* parent = lookup.findModelDictionary(_parent, createAttrList(child));
        if (parent) setValue(child, parentRelation, parent->idValueText());
    }
    handles.clear();
    _parent->endOfDictionaryBuild();
    _child->endOfDictionaryBuild();
    _gateway->rebuildRelations();
    return 0;
}

PerformTableHandle PerformTableAggregator::aggregateTable(ErrorResponse& response) {
    if (!_source.isValid() || !buildModelGateway()) {
        const std::string text = joined({"AGF: Failed to build the aggregation gateway of ",
                                         textOf(_definition.name()), "\n"});
        response += ErrorResponse(_log.logError(text.c_str(), nullptr), 1, 1);
        return PerformTableHandle();
    }
    processSourceTable();
    OldModelPackageSource packages(*_gateway);
    PerformTableDef def(_definition.tableActionId(), packages, _log, PerformTableDef::LoaderBuild, nullptr,
                        nullptr, nullptr, _definition.suppressPKN());
    for (int c = 0; c < _definition.columnCount(); ++c) {
        const AggrColDef& column = _definition.column(c);
        def.addColumn(column.columnName.data(), "Parent", column.sourceExpression.data(), column.keyFlag,
                      column.sqlFlag, column.tsFlag, column.idFlag, column.dbKeyFlag, column.uniqueFlag, nullptr);
    }
    if (!def.buildTable(nullptr)) response += ErrorResponse(1, 1);
    return def.tableHandle() ? *def.tableHandle() : PerformTableHandle();
}
