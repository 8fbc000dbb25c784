#include "dictmodel/contextmanager.h"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "dictmodel/functionsets.h"
#include "dictmodel/records.h"
#include "dictmodel/tablesets.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "recordtext.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

const CvEnvironment contextTrace("CV_TRACE_PRCONTEXT");

void say(const char* function, const RWEString& message) { CvTraceStatic::output(function, message.data()); }

// Reads n fields of a record; missing ones are empty.
std::vector<RWEString> fields(CvTokenizer& record, int n) {
    std::vector<RWEString> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(record.next());
    return out;
}

int number(const RWEString& text) { return rwLeadingInt(text.data()); }

CvTimeAggregation level(const RWEString& text) {
    return text.isNull() ? CvTimeAggregation() : CvTimeAggregation(static_cast<TimeAggregationType>(text[0]));
}

template <class T>
T* lookup(const RWHashTable& table, const RWEString& key) {
    const RWCollectableString probe(key);
    return static_cast<T*>(table.find(&probe));
}

// Parent steps from `from` up to `to`, which must be an ancestor (or null: past the top).
int stepsUp(const PREntityContext* from, const PREntityContext* to) {
    int n = 0;
    for (const PREntityContext* p = from; p && p != to; p = p->parent()) ++n;
    return n;
}

// The statement is one comment line of an operator's script: a line end inside any text
// would put the rest of it on a line of its own, so each becomes a blank.
RWEString oneLine(const RWEString& text) {
    RWEString out = text;
    for (size_t i = 0; i < out.length(); ++i)
        if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    return out;
}

RWEString quotedValue(const RWEString& text) {
    RWEString out;
    for (size_t i = 0; i < text.length(); ++i) {
        out += text[i];
        if (text[i] == '\'') out += '\'';
    }
    return out;
}

bool isIdentifier(const RWEString& token) {
    if (token.isNull() || !std::isalpha(static_cast<unsigned char>(token[0]))) return false;
    for (size_t i = 1; i < token.length(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(token[i])) && token[i] != '_') return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- container

PREntityContextResolver::~PREntityContextResolver() = default;

PRContextManagerContainer::~PRContextManagerContainer() { clearAndDestroy(); }

void PRContextManagerContainer::addContext(PRContext* context) { _contexts.insert(context); }
void PRContextManagerContainer::addEntity(PREntity* entity) { _entities.insert(entity); }
PRContext* PRContextManagerContainer::context(int i) const { return static_cast<PRContext*>(_contexts.at(static_cast<size_t>(i))); }
PREntity* PRContextManagerContainer::entity(int i) const { return static_cast<PREntity*>(_entities.at(static_cast<size_t>(i))); }

PRContext* PRContextManagerContainer::findContextById(const RWEString& id) const {
    for (RWCollectable* c : _contexts.items())
        if (static_cast<PRContext*>(c)->id() == id) return static_cast<PRContext*>(c);
    return nullptr;
}

PRContext* PRContextManagerContainer::findContextByName(const RWEString& name) const {
    for (RWCollectable* c : _contexts.items())
        if (static_cast<PRContext*>(c)->name() == name) return static_cast<PRContext*>(c);
    return nullptr;
}

PRContext* PRContextManagerContainer::findContextByUse(const RWEString& use) const {
    for (RWCollectable* c : _contexts.items())
        if (static_cast<PRContext*>(c)->use() == use) return static_cast<PRContext*>(c);
    return nullptr;
}

PREntity* PRContextManagerContainer::findEntityById(const RWEString& id) const {
    for (RWCollectable* e : _entities.items())
        if (static_cast<PREntity*>(e)->id() == id) return static_cast<PREntity*>(e);
    return nullptr;
}

PREntity* PRContextManagerContainer::findEntityByName(const RWEString& name) const {
    for (RWCollectable* e : _entities.items())
        if (static_cast<PREntity*>(e)->name().compareTo(name, RWCString::ignoreCase) == 0) return static_cast<PREntity*>(e);
    return nullptr;
}

RWEString PRContextManagerContainer::getEntityName(const RWEString& id) const {
    const PREntity* e = findEntityById(id);
    return e ? e->name() : RWEString();
}

RWEString PRContextManagerContainer::getEntityId(const RWEString& name) const {
    const PREntity* e = findEntityByName(name);
    return e ? e->id() : RWEString();
}

PREntityContext* PRContextManagerContainer::findEntityContext(PRContext* context, PREntity* entity) const {
    if (!context || !entity) return nullptr;
    return context->entityContexts().findEntityContext(context, entity);
}

PREntityContext* PRContextManagerContainer::findEntityContext(PRContext* context, const RWEString& entityId) const {
    return context ? findEntityContext(context, findEntityById(entityId)) : nullptr;
}

PREntityContext* PRContextManagerContainer::findEntityContext(const RWEString& contextId, PREntity* entity) const {
    return entity ? findEntityContext(findContextById(contextId), entity) : nullptr;
}

PREntityContext* PRContextManagerContainer::findEntityContext(const RWEString& contextId,
                                                              const RWEString& entityId) const {
    PREntity* entity = findEntityById(entityId);
    PRContext* context = entity ? findContextById(contextId) : nullptr;
    return findEntityContext(context, entity);
}

PREntityContext* PRContextManagerContainer::findEntityContext(const RWEString& contextId, const RWEString& entityId,
                                                              PREntityContext* hint) const {
    if (!hint) return findEntityContext(contextId, entityId);
    const bool sameContext = hint->context() && hint->context()->id() == contextId;
    const bool sameEntity = hint->entity() && hint->entity()->id() == entityId;
    if (sameContext && sameEntity) return hint;
    if (sameContext) return findEntityContext(hint->context(), findEntityById(entityId));
    if (sameEntity) return findEntityContext(findContextById(contextId), hint->entity());
    return findEntityContext(contextId, entityId);
}

PREntityContext* PRContextManagerContainer::findEntityContext(PRContext* context, PREntity* entity,
                                                              PREntityContext* hint) const {
    if (!context || !entity) return nullptr;
    if (hint && hint->context() && hint->entity() && hint->context()->id() == context->id() &&
        hint->entity()->id() == entity->id())
        return hint;
    return findEntityContext(context, entity);
}

PREntity* PRContextManagerContainer::findEntity(const RWEString& entityId, PREntityContext* hint) const {
    if (hint && hint->entity() && hint->entity()->id() == entityId) return hint->entity();
    return findEntityById(entityId);
}

PRContext* PRContextManagerContainer::findContext(const RWEString& contextId, PREntityContext* hint) const {
    if (hint && hint->context() && hint->context()->id() == contextId) return hint->context();
    return findContextById(contextId);
}

void PRContextManagerContainer::clearAndDestroy() {
    _contexts.clearAndDestroy();
    _entities.clearAndDestroy();
}

// ---------------------------------------------------------------- basic manager

const RWEString PRContextManagerBasic::timeAndElementId("CVTaEEntityId__");
const RWEString PRContextManagerBasic::elementAndTimeId("CVEaTEntityId__");
const RWEString PRContextManagerBasic::allId("CVAllEntityId__");
const RWEString PRContextManagerBasic::busyHourId("CVBHREntityId__");

PRContextManagerBasic::PRContextManagerBasic(int udrFlag) : _pdcTable(std::make_unique<CvExpPDCTable>()), _udrFlag(udrFlag) {
    if (contextTrace.intValue()) say("PRContextManagerBasic::PRContextManagerBasic()", "");
}

PRContextManagerBasic::~PRContextManagerBasic() {
    if (contextTrace.intValue()) say("PRContextManagerBasic::~PRContextManagerBasic()", "");
    // Attributes go (with their contexts) before the table sets and calculations they use.
    clearAndDestroy();
    _instances.clearAndDestroy();
    // Table sets are counted: the manager lets go of its count; a set no attribute holds goes.
    {
        std::vector<PRTableSet*> sets;
        RWHashTableIterator it(_tableSets);
        while (RWCollectable* c = it()) sets.push_back(static_cast<PRTableSet*>(c));
        _tableSets.clear();
        for (PRTableSet* s : sets)
            if (--s->useCount < 1) delete s;
    }
    _functionSets.clearAndDestroy();
    _summaries.clearAndDestroy();
    _pdcTable.reset();
}

PRContext* PRContextManagerBasic::createContext(const RWEString& id, const RWEString& name, const RWEString& use) {
    auto* context = new PRContext(asContextManager(), id, name, use);
    PRContextManagerContainer::addContext(context);
    return context;
}

PREntity* PRContextManagerBasic::createEntity(const RWEString& id, const RWEString& name, int scenario,
                                              const RWEString& defaultNameExpr, const RWEString& fdnAttr,
                                              const RWEString& reportNameExpr, const RWEString& reportNameHeader,
                                              const RWEString& baseEntityId, int last) {
    auto* entity =
        new PREntity(id, name, scenario, defaultNameExpr, fdnAttr, reportNameExpr, reportNameHeader, baseEntityId, last);
    PRContextManagerContainer::addEntity(entity);
    return entity;
}

CvExpCalcDef* PRContextManagerBasic::addPDC(const RWEString& entityId, const RWEString& contextId,
                                            const RWEString& name, const RWEString& aggregation,
                                            const RWEString& timeAggregation, const RWEString& emitsAggregation,
                                            const RWEString& header, const RWEString& header2,
                                            const RWEString& expression, int system, const RWEString& fieldId,
                                            PREntityContext* hint) {
    PREntityContext* ec = findEntityContext(contextId, entityId, hint);
    if (!ec) return nullptr;
    if (_pdcTable->fetchCalcDef(ec, name)) return nullptr;  // the first definition of a name wins
    CvExpCalcDef* calc = _pdcTable->addCalculation(ec, name, expression, system);
    if (!calc) return nullptr;
    ec->addCalculation(calc, aggregation, timeAggregation, emitsAggregation, header, header2, fieldId);
    return calc;
}

CvExpCalcDef* PRContextManagerBasic::addPDCUDC(const RWEString& entityId, const RWEString& contextId,
                                               const RWEString& name, const RWEString& aggregation,
                                               const RWEString& timeAggregation, const RWEString& emitsAggregation,
                                               const RWEString& header, const RWEString& header2,
                                               const RWEString& expression, const RWEString& fieldId,
                                               PREntityContext* hint) {
    return addPDC(entityId, contextId, name, aggregation, timeAggregation, emitsAggregation, header, header2,
                  expression, 0, fieldId, hint);
}

int PRContextManagerBasic::buildPDCTable(int flag) {
    _pdcTable->buildAllExpressions(flag);
    return 1;
}

PREntityContext* PRContextManagerBasic::findAll(const RWEString& contextId) const {
    return findEntityContext(contextId, allId);
}
PREntityContext* PRContextManagerBasic::findElementAndTime(const RWEString& contextId) const {
    return findEntityContext(contextId, elementAndTimeId);
}
PREntityContext* PRContextManagerBasic::findTimeAndElement(const RWEString& contextId) const {
    return findEntityContext(contextId, timeAndElementId);
}
PREntityContext* PRContextManagerBasic::findBHR(const RWEString& contextId) const {
    return findEntityContext(contextId, busyHourId);
}

PRAttribute* PRContextManagerBasic::findAttribute(const RWEString& use, const RWEString& entityName,
                                                  const RWEString& attrName) const {
    PREntityContext* ec = findEntityContext(findContextByUse(use), findEntityByName(entityName));
    return ec ? ec->attributeFromName(attrName) : nullptr;
}

PRAttribute* PRContextManagerBasic::findAttributeById(const RWEString& contextId, const RWEString& entityId,
                                                      const RWEString& fieldId) const {
    PREntityContext* ec = findEntityContext(contextId, entityId);
    return ec ? ec->attributeFromId(fieldId) : nullptr;
}

PRTableSet* PRContextManagerBasic::findTableSet(const RWEString& tableId) const { return lookup<PRTableSet>(_tableSets, tableId); }
PRFunctionSet* PRContextManagerBasic::findFunctionSet(const RWEString& fieldId) const {
    return lookup<PRFunctionSet>(_functionSets, fieldId);
}
PRDictionarySummary* PRContextManagerBasic::findDictionarySummary(const RWEString& summaryId) const {
    return lookup<PRDictionarySummary>(_summaries, summaryId);
}
PREntityInstance* PRContextManagerBasic::entityInstance(const RWEString& instanceId) const {
    return lookup<PREntityInstance>(_instances, instanceId);
}

RWEString PRContextManagerBasic::tableName(const RWEString& tableId, const RWEString& summaryId) const {
    const PRTableSet* set = findTableSet(tableId);
    return set ? set->tableName(summaryId) : RWEString();
}

RWEString PRContextManagerBasic::functionName(const RWEString& fieldId, const RWEString& summaryId) const {
    const PRFunctionSet* set = findFunctionSet(fieldId);
    return set ? set->function(timeAggregation(summaryId)) : RWEString();
}

CvTimeAggregation PRContextManagerBasic::timeAggregation(const RWEString& summaryId) const {
    const PRDictionarySummary* s = findDictionarySummary(summaryId);
    return s ? s->span() : CvTimeAggregation(TimeAggNone);
}

int PRContextManagerBasic::tableIsTimeSeries(const RWEString& tableName) const {
    RWHashTableIterator it(_tableSets);
    while (RWCollectable* c = it()) {
        const auto* set = static_cast<const PRTableSet*>(c);
        if (set->contains(tableName)) return set->timeSeries();
    }
    return 0;
}

RWEString PRContextManagerBasic::entityNameFromTable(const RWEString& tableName) const {
    return PRTableSet::baseTableName(tableName);
}

PREntityContext* PRContextManagerBasic::entityForField(const RWEString& fieldName, PREntityContext* ec) const {
    if (!ec) return nullptr;
    if (ec->attributeFromName(fieldName)) return ec;
    const PREntityContextList& all = ec->context()->entityContexts();
    for (int i = 0; i < all.entries(); ++i)
        if (all.index(i)->attributeFromName(fieldName)) return all.index(i);
    return nullptr;
}

int PRContextManagerBasic::separation(const RWEString& contextId, const RWEString& entityName1,
                                      const RWEString& entityName2) const {
    PRContext* context = findContextById(contextId);
    if (!context) throw CvException("No context found for id " + contextId);
    PREntityContext* a = findEntityContext(context, findEntityByName(entityName1));
    if (!a) throw CvException("Entity not found in dictionary: " + entityName1);
    PREntityContext* b = findEntityContext(context, findEntityByName(entityName2));
    if (!b) throw CvException("Entity not found in dictionary: " + entityName2);
    if (a->isAncestor(b)) return -stepsUp(a, b);
    if (a == b) return 0;
    if (b->isAncestor(a)) return stepsUp(b, a);
    // Without a common ancestor each count runs one step past the top of its tree.
    PREntityContext* common = a->commonAncestor(b);
    return stepsUp(b, common) + stepsUp(a, common);
}

RWEString PRContextManagerBasic::fieldExpression(PREntityContext* from, PREntityContext* to,
                                                 const RWEString& fieldName) const {
    if (from == to) return fieldName;
    int toMany = 0, crossing = 0;
    const RWEString path = from->createRelationString(to, toMany, crossing, 1);
    if (path.isNull()) return RWEString();  // no path between the two
    return toMany ? "AGGR(" + path + ", " + fieldName + ")" : path + "." + fieldName;
}

void PRContextManagerBasic::getAllInstances(RWCollection& out, const RWEString& entityId) const {
    RWHashTableIterator it(_instances);
    while (RWCollectable* c = it())
        if (static_cast<PREntityInstance*>(c)->entityId() == entityId) out.insert(c);
}

void PRContextManagerBasic::translateInstances(RWCollection& out, RWIterator& ids) const {
    while (RWCollectable* c = ids()) {
        auto* id = dynamic_cast<RWCollectableString*>(c);
        if (!id) break;
        if (PREntityInstance* instance = entityInstance(RWEString(*id))) out.insert(instance);
    }
}

void PRContextManagerBasic::tablesForEntity(RWCollection& out, const RWEString& entityId) const {
    RWHashTableIterator it(_tableSets);
    while (RWCollectable* c = it()) {
        const auto* set = static_cast<const PRTableSet*>(c);
        if (set->entityId() != entityId || !set->timeSeries()) continue;
        const RWEString name = set->tableName("0");
        if (!name.isNull()) out.insert(new RWCollectableString(name));
    }
}

void PRContextManagerBasic::buildEntityNameList(RWCollection& out) const {
    for (int i = 0; i < nEntities(); ++i) out.insert(entity(i));
}

void PRContextManagerBasic::show(std::ostream& out) const {
    for (int i = 0; i < nContexts(); ++i) context(i)->show(out);
}

// ---------------------------------------------------------------- record readers

void PRContextManagerBasic::addContext(CvTokenizer& record) {
    const auto f = fields(record, 3);
    createContext(f[0], f[1], f[2]);
}

void PRContextManagerBasic::addEntity(CvTokenizer& record) {
    const auto f = fields(record, 8);
    createEntity(f[0], f[1], number(f[2]), f[3], f[4], f[5], f[6], f[7], 0);
}

namespace {

void addLocalKey(PREntityContext* ec) {
    ec->addAttribute("LocalKey", "STRING", "N", "N", "N", "", "", nullptr, "", "", CvRepository::UNKNOWN);
}

}  // namespace

void PRContextManagerBasic::addEntityContext(CvTokenizer& record, int shadow) {
    const auto f = fields(record, 4);
    const RWEString &e1 = f[0], &e2 = f[1], &c = f[2], &p = f[3];
    PRContext* context = findContextById(c);
    if (!context) {
        say("PRContextManagerBasic::addEntityContext", "Context not found: " + c);
        return;
    }
    PREntity* entity = findEntityById(e2);
    if (!entity) {
        say("PRContextManagerBasic::addEntityContext", "Entity not found: " + e2);
        return;
    }
    PREntityContext* parent = nullptr;
    if (PREntity* parentEntity = p.isNull() ? nullptr : findEntityById(p)) {
        parent = findEntityContext(context, parentEntity);
        if (!parent) {
            parent = context->createEntityContext(parentEntity, nullptr);
            addLocalKey(parent);
        }
    }
    PREntityContext* ec = findEntityContext(context, entity);
    if (ec) {
        // Made earlier as somebody's parent: it takes its own parent now, unless that
        // would make it its own ancestor.
        if (parent && !ec->setParent(parent))
            say("PRContextManagerBasic::addEntityContext", "Parent cycle refused: " + e2 + " " + p);
    } else {
        ec = context->createEntityContext(entity, parent);
        addLocalKey(ec);
    }
    if (shadow == 0) {
        CvStringTokenizer shadowRecord(
            dictrecord::join({"nts" + e1, "nts" + e2, c, "nts" + p}), '|', 0, '\x7f');
        addEntityContext(shadowRecord, 1);
    }
}

void PRContextManagerBasic::addDictionarySummary(CvTokenizer& record) {
    const auto f = fields(record, 3);
    _summaries.insert(new PRDictionarySummary(f[0], level(f[1]), f[2]));
}

int PRContextManagerBasic::addDictionaryTable(CvTokenizer& record) {
    const auto f = fields(record, 9);
    PRTableSet* set = findTableSet(f[0]);
    if (!set) {
        set = new PRTableSet(f[0], f[1], number(f[5]));
        ++set->useCount;  // the manager's own reference
        _tableSets.insert(set);
    }
    if (!findDictionarySummary(f[3]))
        throw CvException("Error. Invalid summaryId \"" + f[3] + "\" defined for table: \"" + f[2] + "\"");
    set->addTable(f[3], f[2], f[4], number(f[5]), number(f[6]), number(f[7]), number(f[8]));
    return 1;
}

int PRContextManagerBasic::addDictionaryFunction(CvTokenizer& record) {
    const auto f = fields(record, 3);
    PRFunctionSet* set = findFunctionSet(f[0]);
    if (!set) {
        set = new PRFunctionSet(f[0]);
        ++set->useCount;
        _functionSets.insert(set);
    }
    set->addFunction(level(f[2]), f[1]);
    return 1;
}

CvExpCalcDef* PRContextManagerBasic::addPDC(CvTokenizer& record, int system, PREntityContext** hint) {
    const auto f = fields(record, 10);
    PREntityContext* ec = nullptr;
    if (hint) {
        *hint = findEntityContext(f[2], f[1], *hint);
        ec = *hint;
    }
    return addPDC(f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], system, f[0], ec);
}

void PRContextManagerBasic::addEntityInstance(CvTokenizer& record) {
    const auto f = fields(record, 5);
    if (!dictrecord::placeInstance(_instances, f))
        say("PRContextManagerBasic::addEntityInstance", "Parent cycle refused: " + f[0] + " " + f[2]);
}

// ---------------------------------------------------------------- field records

PREntityContext* PRContextManagerBasic::shadowOf(PREntityContext* ec, const RWEString& fieldName) {
    PREntityContext* shadow = findEntityContext(ec->context(), "nts" + ec->entity()->id());
    if (!shadow)
        say("PRContextManagerBasic::addAttribute()", "Entity context not found: " + ec->context()->id() + "/nts" +
                                                         ec->entity()->id() + " " + fieldName);
    return shadow;
}

PREntityContext* PRContextManagerBasic::addAttribute(CvTokenizer& record, PREntityContext* hint) {
    const auto f = fields(record, 14);
    const RWEString &fieldId = f[0], &contextId = f[1], &entityId = f[2], &typeName = f[3], &name = f[4];
    const RWEString &agg = f[5], &timeAgg = f[6], &emitsAgg = f[7], &header = f[8], &header2 = f[9];
    const RWEString &tableId = f[10], &column = f[11];
    const int isFunction = number(f[12]);
    // A code no repository kind has reads as UNKNOWN.
    const int repositoryCode = number(f[13]);
    const auto repository = repositoryCode >= CvRepository::UNKNOWN && repositoryCode <= CvRepository::EDSODBC
                                ? static_cast<CvRepository::Type>(repositoryCode)
                                : CvRepository::UNKNOWN;

    PRContext* context = findContext(contextId, hint);
    if (!context)
        throw CvException("PRContextManagerBasic::addAttribute config error- no context " + contextId + " for field " +
                          name);
    PREntity* entity = findEntity(entityId, hint);
    if (!entity)
        throw CvException("PRContextManagerBasic::addAttribute config error - no entity " + entityId + " for field " +
                          name);
    PREntityContext* ec = findEntityContext(context, entity, hint);
    // Checked before any placement, so that a record that cannot be placed changes nothing.
    PRFunctionSet* functions = isFunction == 1 ? findFunctionSet(fieldId) : nullptr;
    if (isFunction == 1 && !functions)
        throw CvException("Error! Invalid function (SQL) set for Field/Id: " + name + "/" + fieldId);
    PRTableSet* table = findTableSet(tableId);
    if (isFunction == 2 && !table) throw CvException("Table " + tableId + " not found for attribute " + name);
    if (!ec) {
        say("PRContextManagerBasic::addAttribute()",
            "Entity context not found: " + contextId + "/" + entityId + " " + name);
        return nullptr;
    }

    // The calculation on the entity's own entity context that reaches a field placed elsewhere.
    auto calculation = [&](const RWEString& expression) {
        addPDC(ec->entity()->id(), context->id(), name, agg, timeAgg, emitsAgg, header, header2, expression, 1,
               fieldId, ec);
    };
    const RWEString collection = ec->collectionName();
    const bool spread = _udrFlag == 0 && collection != "CPF" && collection != "PCMD";

    if (isFunction == 1) {
        ec->addFunction(name, typeName, agg, timeAgg, emitsAgg, header, header2, functions);
    } else if (isFunction == 2) {
        if (table->timeSeries()) {
            PREntityContext* te = getTableEntity(ec, table->tableName("0"));
            te->addFunc(name, typeName, agg, timeAgg, emitsAgg, header, header2, table, column, 1, fieldId);
            calculation("protect(" + te->collectionName() + "." + name + ")");
        } else if (spread) {
            if (PREntityContext* shadow = shadowOf(ec, name)) {
                shadow->addFunc(name, typeName, agg, timeAgg, emitsAgg, header, header2, table, column, 0, fieldId);
                calculation(shadow->collectionName() + "." + name);
            }
        } else {
            ec->addFunc(name, typeName, agg, timeAgg, emitsAgg, header, header2, table, column, 1, fieldId);
        }
    } else if (spread && table) {
        if (!table->timeSeries() && repository == CvRepository::DATABASE) {
            if (PREntityContext* shadow = shadowOf(ec, name)) {
                shadow->addAttribute(name, typeName, agg, timeAgg, emitsAgg, header, header2, table, column, fieldId,
                                     repository);
                calculation(shadow->collectionName() + "." + name);
            }
        } else {
            PREntityContext* te = getTableEntity(ec, table->tableName("0"));
            te->addAttribute(name, typeName, agg, timeAgg, emitsAgg, header, header2, table, column, fieldId,
                             repository);
            calculation("protect(" + te->collectionName() + "." + name + ")");
        }
    } else {
        ec->addAttribute(name, typeName, agg, timeAgg, emitsAgg, header, header2, table, column, fieldId, repository);
    }
    return ec;
}

PREntityContext* PRContextManagerBasic::addAttribute(const RWEString& use, const RWEString& entityName,
                                                     const RWEString& fieldName, const RWEString& typeName,
                                                     const RWEString& aggregation, const RWEString& timeAggregation,
                                                     const RWEString& emitsAggregation, const RWEString& header,
                                                     const RWEString& header2, PRTableSet* tableSet,
                                                     const RWEString& tableColumn, const RWEString& fieldId,
                                                     CvRepository::Type repositoryType, PREntityContext* hint) {
    PREntityContext* ec = nullptr;
    const bool sameUse = hint && hint->context() && hint->context()->use() == use;
    const bool sameEntity = hint && hint->entity() && hint->entity()->name() == entityName;
    if (sameUse && sameEntity)
        ec = hint;
    else if (sameUse)
        ec = findEntityContext(hint->context(), findEntityByName(entityName));
    else if (sameEntity)
        ec = findEntityContext(findContextByUse(use), hint->entity());
    else
        ec = findEntityContext(findContextByUse(use), findEntityByName(entityName));
    if (!ec) {
        say("PRContextManagerBasic::addAttribute()", "Could not find EC with  context=" + use + " entity=" +
                                                         entityName + " to add attribute '" + fieldName + "'");
        return nullptr;
    }
    ec->addAttribute(fieldName, typeName, aggregation, timeAggregation, emitsAggregation, header, header2, tableSet,
                     tableColumn, fieldId, repositoryType);
    return ec;
}

PREntityContext* PRContextManagerBasic::getTableEntity(PREntityContext* ec, const RWEString& tableName) {
    const RWEString base = PRTableSet::baseTableName(tableName);
    PREntity* entity = findEntityById(base);
    if (!entity) {
        entity = new PRTableEntity(base, base);
        PRContextManagerContainer::addEntity(entity);
    }
    PREntityContext* te = findEntityContext(ec->context(), entity);
    return te ? te : ec->context()->createEntityContext(entity, ec);
}

void PRContextManagerBasic::buildShadowEntities() {
    // Each entity is shadowed once, so a document with many runs of entity contexts costs
    // no more than one with a single run.
    std::vector<PREntity*> shadows;
    for (int i = _shadowedUpTo; i < nEntities(); ++i) {
        const PREntity* e = entity(i);
        if (dynamic_cast<const PRTableEntity*>(e) || e->id() == timeAndElementId || e->id() == elementAndTimeId ||
            e->id() == busyHourId || e->id() == allId)
            continue;
        const int scenario = e->scenario() != 0 || !e->baseEntityId().isNull() ? 1 : 0;
        shadows.push_back(new PREntity("nts" + e->id(), "nts" + e->name(), scenario, "", "", "", "", "1", 0));
    }
    for (PREntity* s : shadows) PRContextManagerContainer::addEntity(s);
    _shadowedUpTo = nEntities();
}

void PRContextManagerBasic::buildShadows() {
    for (int i = 0; i < nContexts(); ++i) context(i)->buildShadows();
}

void PRContextManagerBasic::buildHubs() {
    PREntity* tae = createEntity(timeAndElementId, "TimeAndElement", 0, "", "", "", "", "1", 0);
    PREntity* eat = createEntity(elementAndTimeId, "ElementAndTime", 0, "", "", "", "", "1", 0);
    PREntity* bh = createEntity(busyHourId, "BusyHour", 0, "", "", "", "", "1", 0);
    PREntity* all = createEntity(allId, "All", 0, "", "", "", "", "1", 0);
    for (int i = 0; i < nContexts(); ++i) {
        PRContext* c = context(i);
        PREntityContext* taeEc = c->createEntityContext(tae, nullptr);
        PREntityContext* eatEc = c->createEntityContext(eat, nullptr);
        PREntityContext* allEc = c->createEntityContext(all, nullptr);
        PREntityContext* bhEc = c->createEntityContext(bh, nullptr);
        taeEc->setParent(allEc);
        eatEc->setParent(allEc);
        c->setHubs(taeEc, eatEc, bhEc);
    }
}

void PRContextManagerBasic::addConstant(const RWEString& entityId, const RWEString& contextId,
                                        const RWEString& typeName, const RWEString& fieldName, const RWEString& sql) {
    const RWEString id = "internalField" + dictrecord::decimal(static_cast<long>(_functionSets.entries()));
    CvStringTokenizer function(dictrecord::join({id, sql, "N"}), '|', 0, '\x7f');
    addDictionaryFunction(function);
    CvStringTokenizer field(dictrecord::join({id, contextId, entityId, typeName, fieldName}) + "|S|S||-|-|-|-|1|S",
                            '|', 0, '\x7f');
    addAttribute(field, nullptr);
}

void PRContextManagerBasic::fixExpressions() {
    RWOrdered copies;
    _pdcTable->copyExpressionList(copies);
    for (RWCollectable* c : copies.items()) {
        const auto* calc = static_cast<const CvExpCalcDef*>(c);
        auto* ec = dynamic_cast<PREntityContext*>(calc->collection());
        if (!ec) continue;
        RWETokenizer tokens(calc->expressionText());
        RWEString fixed;
        bool first = true;
        for (RWEString token = tokens(" \t\n"); !token.isNull(); token = tokens(" \t\n")) {
            if (!first) fixed += " ";
            first = false;
            if (!isIdentifier(token)) {
                fixed += token;
                continue;
            }
            PREntityContext* holder = entityForField(token, ec);
            const RWEString reach = holder ? fieldExpression(ec, holder, token) : RWEString();
            fixed += reach.isNull() ? "whatIs(" + token + ")" : reach;
        }
        if (fixed == calc->expressionText()) continue;
        // The entity id is a quoted literal too, so that no text of the dictionary changes
        // what the statement does.
        say("PRContextManagerBasic::fixExpressions()",
            oneLine("-- " + ec->entity()->name() + "." + calc->name() + " = " + calc->expressionText() +
                    "UPDATE cvd_dict_field SET field_calc_source = '" + quotedValue(fixed) +
                    "' WHERE field_name = '" + quotedValue(calc->name()) + "' AND entity_id = '" +
                    quotedValue(ec->entity()->id()) + "';") +
                "\n");
    }
    copies.clearAndDestroy();
}

// ---------------------------------------------------------------- the full manager, handle

PRContextManager::PRContextManager(int udrFlag) : PRContextManagerXML(udrFlag) {}
PRContextManager::~PRContextManager() = default;

PRContextManagerHandle::PRContextManagerHandle(PRContextManager* manager)
    : CvSimpleHandle(manager ? static_cast<CvSimpleBody*>(manager) : nullptr) {}

PRContextManagerHandle& PRContextManagerHandle::operator=(const PRContextManagerHandle& other) {
    CvSimpleHandle::operator=(other);
    return *this;
}

PRContextManagerHandle::~PRContextManagerHandle() = default;

PRContextManager* PRContextManagerHandle::getBody() const { return dynamic_cast<PRContextManager*>(body()); }

EntityManager::EntityManager(PRContextManager& manager, const RWEString& contextId)
    : _manager(manager), _contextId(contextId) {}
EntityManager::~EntityManager() = default;

PREntityContext* EntityManager::entityFromId(const RWEString& id) const { return _manager.findEntityContext(_contextId, id); }

PREntityInstance* EntityManager::entityInstanceFromId(const RWEString& id) const { return _manager.entityInstance(id); }

RWEString EntityManager::baseEntityId(const RWEString& id) const {
    const PREntity* e = _manager.findEntityById(id);
    return e && !e->baseEntityId().isNull() ? e->baseEntityId() : id;
}
