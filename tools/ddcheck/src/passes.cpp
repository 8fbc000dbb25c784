// The report passes of the validator: summary, calculation listings, users of a field.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ddcheck/htmlgenerator.h"
#include "ddcheck/model.h"
#include "ddcheck/validateenv.h"
#include "ddcheck/visitors.h"
#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"
#include "formula/expnode.h"
#include "formula/filterable.h"
#include "formula/pdc.h"
#include "kit/sync.h"
#include "kitext/timeaggregation.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {

RWEString entityOf(const CvExpCalcDef* c) { return c->collection()->collectionName(); }

}  // namespace

PREntityContext* ValidateEnv::entityContext(const RWEString& entity) {
    PRContextManager* m = _contextManager.getBody();
    if (!m) return nullptr;
    return m->findEntityContext(_contextId, m->getEntityId(entity));
}

int ValidateEnv::isCalc(RWEString entity, RWEString name) {
    PREntityContext* ec = entityContext(entity);
    if (!ec) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "Error: Unable to find entity context for " << entity.data() << std::endl;
        return 0;
    }
    return _contextManager.getBody()->pdcTable().fetchCalcDef(ec, name) != nullptr;
}

RWEString ValidateEnv::outputField(RWEString entity, RWEString name) {
    RWEString kind, text;
    if (entityContext(entity)) {
        if (isCalc(entity, name)) {
            CvExpCalcDef* c = _contextManager.getBody()->pdcTable().fetchCalcDef(entityContext(entity), name);
            kind = c->system() ? "CALC" : "UDC";
            text = c->expressionText();
        } else if (PRAttribute* a = _contextManager.getBody()->findAttribute(_contextUse, entity, name)) {
            RWEString sql = a->sqlExpression(CvTimeAggregation(TimeAggAllHours));
            if (!sql.isNull()) {
                kind = "SQL";
                text = sql == "NULL" ? RWEString() : sql;
            } else {
                kind = "PEG";
                const RWEString table = a->tableName("0");
                const RWEString column = a->tableColumn();
                if (!table.isNull() && !column.isNull()) text = table + "." + column;
            }
        }
    }
    if (kind.isNull()) kind = "UNKNOWN";
    if (text.isNull()) text = "???";
    while (kind.length() < 8) kind += " ";
    std::cout << "  " << kind.data() << " " << entity.data() << "." << name.data();
    if (_details) std::cout << " { " << text.data() << " }";
    std::cout << std::endl;
    return kind;
}

void ValidateEnv::doSummaries() {
    const auto calcs = ddcheck::sortedCalculations(*_contextManager.getBody());
    size_t valid = 0, invalid = 0;
    for (CvExpCalcDef* c : calcs) (c->node() ? valid : invalid)++;
    std::cout << "\n"
              << "------------------------------------------------------\n"
              << "          Data Dictionary Expression Summary\n"
              << "------------------------------------------------------\n\n"
              << "# of Expressions found = " << calcs.size() << std::endl
              << "                 Valid = " << valid << std::endl
              << "               Invalid = " << invalid << std::endl
              << std::endl;
    if (_details) {
        std::cout << "Summary of invalid expressions:" << std::endl;
        for (CvExpCalcDef* c : calcs) {
            if (c->node()) continue;
            std::cout << "\nEntity     = " << entityOf(c).data() << "\nName       = " << c->name().data()
                      << "\nExpression = " << c->expressionText().data() << std::endl;
        }
    }
    std::cout << std::endl;
}

void ValidateEnv::doQueries() {
    if (_queryEntity == "HTML") {
        doDocumentation();
        return;
    }
    const int all = _queryEntity == "ALL";
    const auto calcs = ddcheck::sortedCalculations(*_contextManager.getBody());
    for (CvExpCalcDef* c : calcs) {
        const RWEString entity = entityOf(c);
        if (!all && (entity.compareTo(_queryEntity) != 0 || c->name().compareTo(_queryAttribute) != 0))
            continue;
        CvExpNode* node = c->node();
        std::cout << "\n-----------------------------------------------------\n"
                  << "Entity     = " << entity.data() << "\nName       = " << c->name().data()
                  << "\nValid      = " << (node ? "True" : "False")
                  << "\nExpression = " << c->expressionText().data()
                  << "\nRet Type   = " << (node ? node->returnTypeAsString().data() : "???") << std::endl;
        if (!node) continue;
        std::cout << "Expanded   = " << node->asString().data() << std::endl;
        if (_expTree) {
            FormFileEntry entry(c->name().data(), 1, 0);
            node->asFormFileEntry(&entry);
            std::cout << "Expression Node Tree:" << std::endl;
            entry.write(std::cout, "  ", 0);
        }
        std::cout << "\nThings we depend on:" << std::endl;
        DependencyVisitor depends(*this, _pdcOnly);
        node->traverse(depends);
        if (all) continue;
        std::cout << "\nThings that depend on us:" << std::endl;
        UsedByVisitor usedBy(entity, c->name(), _pdcOnly);
        for (CvExpCalcDef* d : calcs) {
            if (d == c || !d->node()) continue;
            usedBy.reset();
            d->node()->traverse(usedBy);
            if (usedBy.found()) outputField(entityOf(d), d->name());
        }
    }
}

void ValidateEnv::doAttrQuery() {
    const auto calcs = ddcheck::sortedCalculations(*_contextManager.getBody());
    std::cout << "\n-----------------------------------------------------\n"
              << "Entity     = " << _queryEntity.data() << "\nName       = " << _queryAttribute.data()
              << "\nThings that depend on us:" << std::endl;
    UsedByVisitor usedBy(_queryEntity, _queryAttribute, _pdcOnly);
    for (CvExpCalcDef* c : calcs) {
        if (entityOf(c).compareTo(_queryEntity) == 0 || c->name().compareTo(_queryAttribute) == 0) continue;
        if (!c->node()) continue;
        usedBy.reset();
        c->node()->traverse(usedBy);
        if (usedBy.found()) outputField(entityOf(c), c->name());
    }
}

void ValidateEnv::findNonPdc(RWEString entity, RWEString name) {
    if (isCalc(entity, name)) return;
    PRAttribute* a = _contextManager.getBody()->findAttribute(_contextUse, entity, name);
    if (!a) return;
    const RWEString table = a->tableName("0");
    const RWEString column = a->tableColumn();
    // "<notFound>" is the dictionary's answer for no table.
    if (table.isNull() || column.isNull() || table == "<notFound>") return;
    auto* field = new ddcheck::Field(name, entity, table, column, a->aggregation(), a->timeAggregation(),
                                     a->emitsAggregation(), a->header(), a->header2(), 0);
    auto* probe = new ddcheck::Entity(entity);
    if (auto* listed = static_cast<ddcheck::Entity*>(_entities.find(probe))) {
        delete probe;
        if (listed->getFields().find(field)) {
            delete field;
            return;
        }
        listed->insertField(field);
        _fields.insertunique(field);
    } else {
        _fields.insertunique(field);
        probe->insertField(field);
        _entities.insert(probe);
    }
    auto* newTable = new ddcheck::DataBaseTable(table, entity);
    if (auto* listed = static_cast<ddcheck::DataBaseTable*>(_tables.find(newTable))) {
        delete newTable;
        listed->insertRawField(field);
    } else {
        newTable->insertRawField(field);
        _tables.insert(newTable);
    }
}

void ValidateEnv::doDocumentation() {
    const char* root = std::getenv("HTML_ROOT");
    if (!root) {
        std::cerr << "You must set environment variable HTML_ROOT" << std::endl;
        _processExit = 1;
        return;
    }
    std::vector<RWEString> invalid;
    ddcheck::DependencyDictionary dependencies;
    HtmlUsedByVisitor visitor(dependencies, *this, _contextManager, _contextId, 0);
    for (CvExpCalcDef* c : ddcheck::sortedCalculations(*_contextManager.getBody())) {
        const RWEString entity = entityOf(c);
        if (!c->node()) {
            invalid.push_back(c->name() + " {" + entity + "}");
            continue;
        }
        PRAttribute* a = _contextManager.getBody()->findAttribute(_contextUse, entity, c->name());
        auto* field = a ? new ddcheck::Field(c->name(), entity, a->aggregation(), a->timeAggregation(),
                                             a->emitsAggregation(), c, a->header(), a->header2(), 1)
                        : new ddcheck::Field(c->name(), entity, PRAggN, PRAggN, PRAggN, c, "", "", 1);
        auto* probe = new ddcheck::Entity(entity);
        auto* listed = static_cast<ddcheck::Entity*>(_entities.find(probe));
        if (listed) {
            delete probe;
        } else {
            listed = probe;
            _entities.insert(probe);
        }
        if (listed->getFields().find(field)) {
            delete field;
        } else {
            listed->insertField(field);
            _fields.insertunique(field);
        }
        visitor.setCalcDef(c);
        c->node()->traverse(visitor);
    }
    RWHashDictionary usedBy = dependencies.getUsedByDictionary();
    {
        ddcheck::HtmlGenerator generator(_entities, usedBy, invalid, _fields, _tables, _dataServer, _verbose, root,
                                         _contextManager.getBody(), _contextId);
        if (!generator.createHTML() || generator.failed()) _processExit = 1;
    }
    for (size_t i = 0; i < _entities.entries(); ++i) {
        auto* e = static_cast<ddcheck::Entity*>(_entities.at(i));
        e->getFields().clearAndDestroy();
        delete e;
    }
    _entities.clear();
    _fields.clear();
    _tables.clearAndDestroy();
    usedBy.clearAndDestroy();
}
