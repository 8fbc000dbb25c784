// The table tree of a user-defined report: join rows, columns, completion and trimming.
#include "udrmaker/udrhierarchymanager.h"

#include <algorithm>
#include <cctype>

#include "dbext/hierarchysqltable.h"
#include "dicttrans/ddmanager.h"
#include "dictmodel/entity.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/reportnamefinder.h"
#include "reportsupport/criteria.h"
#include "sysutil/loguser.h"
#include "trafficstore/instancegateway.h"
#include "tracelog/trace.h"
#include "udrtrace.h"

namespace {

std::string lowered(const RWCString& text) {
    std::string s = text.str();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A table or column name that enters SQL as it stands: an identifier, optionally
// qualified by one schema name.
bool plainIdentifier(const RWCString& text) {
    const std::string& s = text.str();
    if (s.empty()) return false;
    bool start = true;
    int dots = 0;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            if (start || ++dots > 1) return false;
            start = true;
            continue;
        }
        if (start ? !(std::isalpha(u) || c == '_') : !(std::isalnum(u) || c == '_' || c == '$'))
            return false;
        start = false;
    }
    return !start;
}

bool digitsOnly(const RWCString& text) {
    for (char c : text.str())
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void requireIdentifier(const char* what, const RWCString& text) {
    if (!plainIdentifier(text))
        throw CvException(RWEString("UDRHierarchyManager: invalid ") + what + " name: " + text);
}

void requireEntityId(const RWCString& text) {
    if (!digitsOnly(text)) throw CvException("UDRHierarchyManager: invalid entity id: " + text);
}

}  // namespace

int udrTrace() {
    static const int level = CvEnvironment("UDR_TRACE", "0").intValue();
    return level;
}

UDRHierarchyManager::UDRHierarchyManager(LogUser& log) : _command(nullptr, "SQL"), _log(log) {
    _tableEntities.reserve(1024);
    _aliases.reserve(1024);
    _usedTables.reserve(64);
}

UDRHierarchyManager::~UDRHierarchyManager() {
    _nameFinder.reset();
    _instanceGateway.reset();
    // A parent deletes its children: detach every node first, then the list destroys all.
    for (HierarchySQLTable* t : _tables)
        if (HierarchySQLTable* p = t->getParent()) p->removeChild(t);
    for (HierarchySQLTable* t : _tables) delete t;
}

void UDRHierarchyManager::log(const RWEString& text) { _log.log(text.data(), 2); }

RWEString UDRHierarchyManager::condition(const RWEString&, const RWEString&, const RWEString&) {
    return RWEString();
}

// ------------------------------------------------------------------ the join graph

void UDRHierarchyManager::noteRelation(const RWEString& childEntity, const RWEString& childTable,
                                       const RWEString& parentEntity, const RWEString& parentTable,
                                       const RWEString& childField, const RWEString& parentField,
                                       unsigned sequence) {
    if (!parentTable.isNull()) {
        requireIdentifier("join column", childField);
        requireIdentifier("join column", parentField);
    }
    HierarchySQLTable* child = findTable(childTable + childEntity, childTable, 1, childEntity);
    HierarchySQLTable* parent = nullptr;
    if (!parentTable.isNull()) parent = findTable(parentTable + parentEntity, parentTable, 1, parentEntity);
    if (child->getParent() && child->getParent() != parent)
        throw CvException("UDRHierarchyManager::noteRelation internal error " + child->alias() +
                          " has two parents.");
    // A cycle in the rows is refused here, before anything changes.
    child->setParent(parent);
    if (parent)
        child->addJoin(SQLField(*child, childField, childField), SQLField(*parent, parentField, parentField),
                       sequence);
}

void UDRHierarchyManager::dumpTable() {
    if (udrTrace() < 2) return;
    const RWEString text = "Hierarchy: \n" + rootTable()->dump();
    CvTraceStatic::output("UDRHierarchyManager::dump()", text.data());
}

HierarchySQLTable* UDRHierarchyManager::findTable(const RWEString& key, const RWEString& table, int create,
                                                  const RWEString& entity) {
    const auto found = _byAlias.find(lowered(key));
    if (found != _byAlias.end()) return found->second;
    if (!create)
        throw CvException("UDRHierarchyManager::findTable - table requested not found: " + key + " " + table);
    requireIdentifier("table", table);
    requireEntityId(entity);
    auto* node = new HierarchySQLTable(key, table);
    _tables.push_back(node);
    _byAlias.emplace(lowered(key), node);
    _tableEntities[key.str()] = entity;
    return node;
}

HierarchySQLTable* UDRHierarchyManager::findTable(const RWEString& table, const RWEString& entity) {
    return findTable(table + entity, table, 0, RWEString());
}

HierarchySQLTable* UDRHierarchyManager::findTable(const RWEString& name) {
    for (HierarchySQLTable* t : _tables)
        if (t->item().compareTo(name, RWCString::ignoreCase) == 0) return t;
    throw CvException("Named Table doesn't exist: " + name);
}

bool UDRHierarchyManager::isUsed(const HierarchySQLTable* node) const {
    return std::find(_usedTables.begin(), _usedTables.end(), node) != _usedTables.end();
}

void UDRHierarchyManager::appendUsed(HierarchySQLTable* node) {
    if (!isUsed(node)) _usedTables.push_back(node);
}

void UDRHierarchyManager::setTableInUse(const RWEString& table, const RWEString& entity) {
    appendUsed(findTable(table, entity));
}

RWEString UDRHierarchyManager::entityForTable(const RWEString& key) const {
    const auto found = _tableEntities.find(key.str());
    return found == _tableEntities.end() ? RWEString() : found->second;
}

void UDRHierarchyManager::addField(const RWEString& entity, const RWEString& table, const RWEString& column,
                                   int sort, int hidden, CriteriaSet* criteria, AttributeType type) {
    HierarchySQLTable* node = findTable(table, entity);
    requireIdentifier("column", column);
    const RWEString alias = uniqueAlias(column);
    SQLField* field = node->addField(alias, column);
    log("Adding field: " + alias + " - " + column + "\n");
    if (hidden == 0) _outputFields.push_back(field);
    if (sort == 1 || sort == 2 || sort == 65 || sort == 68) {
        _sortFields.push_back(field);
        _sortDirections.push_back(sort);
    }
    appendUsed(node);
    if (!criteria) return;
    for (int i = 0; i < criteria->testCount(); ++i) {
        CriteriaTest* test = criteria->test(i);
        if (!test) continue;
        addCriteriaSQL(i, test, field->sql(), type);
        if (column.compareTo("CFC", RWCString::ignoreCase) == 0 &&
            test->criteriaText().contains("SMS", RWCString::ignoreCase))
            _smsCriteria = true;
    }
}

RWEString UDRHierarchyManager::uniqueAlias(const RWEString& name) {
    std::string a = name.str();
    while (_aliases.count(a)) {
        const char last = a.empty() ? '\0' : a.back();
        if (last >= '0' && last < '9')
            a.back() = static_cast<char>(last + 1);
        else
            a += '0';
    }
    _aliases.insert(a);
    return RWEString(a);
}

HierarchySQLTable* UDRHierarchyManager::findRoot(const std::vector<HierarchySQLTable*>& set) const {
    if (set.empty()) throw CvException("Possible Data dictionary error - couldn't find root table of hierarchy");
    HierarchySQLTable* node = set.front();
    for (;;) {
        HierarchySQLTable* parent = node->getParent();
        if (!parent || std::find(set.begin(), set.end(), parent) == set.end()) return node;
        node = parent;
    }
}

HierarchySQLTable* UDRHierarchyManager::rootTable() {
    if (!_rootTable) _rootTable = findRoot(_tables);
    return _rootTable;
}

void UDRHierarchyManager::validateHierarchy() {
    HierarchySQLTable* root = rootTable();
    RWEString outside;
    for (HierarchySQLTable* t : _tables)
        if (!root->isAncestorOf(t)) outside += " " + t->alias();
    if (!outside.isNull())
        throw CvException("Internal Error:  cvd_udr_joins corrupt.  Tables not connected to root:" + outside);
}

void UDRHierarchyManager::joinTables(HierarchySQLTable* a, HierarchySQLTable* b) {
    if (a->isAncestorOf(b)) {
        for (HierarchySQLTable* p = b->getParent(); p && p != a && !isUsed(p); p = p->getParent()) {
            log("Adding to in-use list: " + p->alias() + "\n");
            _usedTables.push_back(p);
        }
        return;
    }
    if (b->isAncestorOf(a)) {
        joinTables(b, a);
        return;
    }
    HierarchySQLTable* c = a->commonAncestor(b);
    if (!c)
        throw CvException("Internal error: cvd_udr_joins has no common parent for " + a->alias() + ", " +
                          b->alias());
    if (!isUsed(c)) {
        log("Adding to in-use list: " + c->alias() + "\n");
        _usedTables.push_back(c);
    }
    joinTables(c, a);
    joinTables(c, b);
}

void UDRHierarchyManager::connectUsedTables() {
    // Over a copy: the tables added on the way are not paired themselves.
    const std::vector<HierarchySQLTable*> used = _usedTables;
    for (size_t i = 0; i < used.size(); ++i)
        for (size_t j = i + 1; j < used.size(); ++j) joinTables(used[i], used[j]);
}

PRContextManagerHandle UDRHierarchyManager::getHandle() {
    DDManager* manager = DDManager::instance();
    if (!manager || !manager->configured()) {
        _log.logError("Data Dictionary is not configured.\n", nullptr);
        throw CvException("Data Dictionary is not configured.");
    }
    return manager->udrHandle();
}

const PREntity* UDRHierarchyManager::scenarioEntityOf(PRContextManager& dictionary, const RWEString& tableKey,
                                                      RWEString& key) const {
    const RWEString ent = entityForTable(tableKey);
    if (ent.isNull()) return nullptr;
    const PREntity* e = dictionary.findEntityById(ent);
    if (!e || (e->scenario() == 0 && e->baseEntityId().isNull())) return nullptr;
    key = e->baseEntityId().isNull() ? ent : e->baseEntityId();
    return e;
}

void UDRHierarchyManager::addTables(const RWEString& reportId) {
    validateHierarchy();
    // The statement restricts rg_dtscope of 9999 to the task: keep it in the tree.
    const auto scope = _byAlias.find("rg_dtscope9999");
    if (scope != _byAlias.end() && !isUsed(scope->second)) {
        log("Adding to in-use list: " + scope->second->alias() + "\n");
        _usedTables.push_back(scope->second);
    }
    connectUsedTables();
    if (_usedTables.empty()) throw CvException("No fields in report");

    HierarchySQLTable* top = findRoot(_usedTables);
    log("Top Table = " + top->alias() + "\n");
    const PRContextManagerHandle handle = getHandle();
    PRContextManager& dictionary = *handle.getBody();
    auto isScenario = [](const PREntity* e) { return e->scenario() != 0 || !e->baseEntityId().isNull(); };
    const PREntity* e = dictionary.findEntityById(entityForTable(top->alias()));
    while (e && !isScenario(e)) {
        top = top->getParent();
        if (!top)
            throw CvException("UDRHierarchyManager::incorporateScenario - internal error - fell off top of hierarchy");
        appendUsed(top);
        e = dictionary.findEntityById(entityForTable(top->alias()));
    }

    const RWEString task(rwLeadingInt(reportId.data()));
    std::unordered_set<std::string> handled;
    const std::vector<HierarchySQLTable*> used = _usedTables;
    for (HierarchySQLTable* t : used) {
        RWEString key;
        if (!scenarioEntityOf(dictionary, t->alias(), key)) continue;
        if (!handled.insert(key.str()).second) continue;
        const RWEString alias = uniqueAlias(_scenarioTableName);
        HierarchySQLTable* s = findTable(alias, _scenarioTableName, 1, RWEString());
        s->setParent(t);
        s->addJoin(SQLField(*s, "instance_id", "instance_id"), SQLField(*t, "instance_id", "instance_id"), 0);
        s->addToWhereClause(alias + ".task_id = " + task);
        _usedTables.push_back(s);
    }
}

// ------------------------------------------------------------------ trimming

void UDRHierarchyManager::prune(HierarchySQLTable* node) {
    if (HierarchySQLTable* p = node->getParent()) p->removeChild(node);
    if (node == _rootTable) _rootTable = nullptr;
    _tables.erase(std::find(_tables.begin(), _tables.end(), node));
    _byAlias.erase(lowered(node->alias()));
    _usedTables.erase(std::remove(_usedTables.begin(), _usedTables.end(), node), _usedTables.end());
    delete node;
}

void UDRHierarchyManager::trimUnusedChildren(HierarchySQLTable* node) {
    for (size_t i = node->childCount(); i-- > 0;) {
        HierarchySQLTable* c = node->child(i);
        for (size_t j = c->childCount(); j-- > 0;) trimUnusedChildren(c->child(j));
        if (!isUsed(c) && c->childCount() == 0) prune(c);
    }
    if (!isUsed(node) && node->childCount() == 0) prune(node);
}

void UDRHierarchyManager::trimHierarchy() {
    HierarchySQLTable* root = rootTable();
    for (size_t i = root->childCount(); i-- > 0;) {
        HierarchySQLTable* c = root->child(i);
        for (size_t j = c->childCount(); j-- > 0;) trimUnusedChildren(c->child(j));
        if (!isUsed(c) && c->childCount() == 0) prune(c);
    }
    if (!isUsed(root) && root->childCount() == 0) prune(root);
    while (!isUsed(rootTable())) {
        HierarchySQLTable* old = rootTable();
        if (old->childCount() != 1) {
            log("trimmed hierarchy - " + old->dump() + "\n");
            throw CvException("UDRHierarchyManager::trimHierarchy() - internal error Unused root childCount != 1");
        }
        HierarchySQLTable* child = old->removeChildAt(0);
        prune(old);
        _rootTable = child;
    }
    log("trimmed Hierarchy - " + rootTable()->dump() + "\n");
}
