#include "formula/pdc.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <vector>

#include "formula/expnode.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "kitext/resizehash.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment lookupTrace("CV_TRACE_PDC_LOOKUP");

void writeLines(const std::string& text) {
    CvOutputStreamLock::lock().acquire();
    std::cout << text << std::endl;
    CvOutputStreamLock::lock().release();
}

RWEString collectionNameOf(FilterableCollection* c) {
    return c ? c->collectionName() : RWEString();
}

// Every definition of the set, in its iteration (hash) order.
std::vector<CvExpCalcDef*> definitions(const RWCollection& set) {
    std::vector<CvExpCalcDef*> out;
    out.reserve(set.entries());
    auto it = set.newIterator();
    while (RWCollectable* item = (*it)()) out.push_back(static_cast<CvExpCalcDef*>(item));
    return out;
}
}  // namespace

// ---- CvExpCalcDef

namespace {
uint64_t nextBuildSerial() {
    static std::atomic<uint64_t> serial{0};
    return ++serial;
}
}  // namespace

CvExpCalcDef::CvExpCalcDef(FilterableCollection* collection, const RWEString& name,
                           const RWEString& text, CvExpPDCTable* table, int system)
    : _table(table), _collection(collection), _name(name), _expressionText(text), _system(system) {}

CvExpCalcDef::CvExpCalcDef(FilterableCollection* collection, const RWEString& name)
    : CvExpCalcDef(collection, name, RWEString(), nullptr, 0) {}

CvExpCalcDef::CvExpCalcDef(const CvExpCalcDef& other)
    : RWCollectable(other),
      _table(other._table),
      _collection(other._collection),
      _node(other._node ? other._node->clone() : nullptr),
      _name(other._name),
      _expressionText(other._expressionText),
      _system(other._system),
      _buildSerial(_node ? nextBuildSerial() : 0) {}

CvExpCalcDef::~CvExpCalcDef() = default;

CvExpNode* CvExpCalcDef::buildExpression(int verbose) {
    if (_node || _building) return _node.get();
    _building = 1;
    CvExpression expression(_expressionText.data(), nullptr, _collection, nullptr, 0, _table);
    const RWEString who = collectionNameOf(_collection) + " PDC " + _name;
    if (expression.isValid()) {
        _node.reset(expression.releaseRoot());
        _buildSerial = nextBuildSerial();
        if (verbose) writeLines(std::string("Built ") + who.data());
    } else {
        writeLines(std::string("Error expanding ") + who.data() + "\n" +
                   expression.errorString().data());
    }
    return _node.get();
}

int CvExpCalcDef::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvExpCalcDef*>(other);
    if (!o) return RWCollectable::compareTo(other);
    if (_collection != o->_collection)
        return std::less<const void*>()(_collection, o->_collection) ? -1 : 1;
    const int c = _name.compareTo(o->_name, RWCString::ignoreCase);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool CvExpCalcDef::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const CvExpCalcDef*>(other) && compareTo(other) == 0;
}

unsigned CvExpCalcDef::hash() const {
    return collectionNameOf(_collection).hash(RWCString::ignoreCase) +
           _name.hash(RWCString::ignoreCase);
}

// ---- CvExpPDCTable

CvExpPDCTable::CvExpPDCTable() : _calcs(std::make_unique<RWEResizeSet>(61)) {}

CvExpPDCTable::~CvExpPDCTable() {
    _calcs->clearAndDestroy();
}

CvExpCalcDef* CvExpPDCTable::addCalculation(FilterableCollection* collection, const RWEString& name,
                                            const RWEString& text, int system) {
    if (CvExpCalcDef* existing = fetchCalcDef(collection, name)) return existing;
    auto* def = new CvExpCalcDef(collection, name, text, this, system);
    _calcs->insert(def);
    return def;
}

void CvExpPDCTable::buildAllExpressions(int verbose) {
    for (CvExpCalcDef* def : definitions(*_calcs)) def->buildExpression(verbose);
}

CvExpCalcDef* CvExpPDCTable::fetchCalcDef(FilterableCollection* collection, const RWEString& name) {
    if (lookupTrace) CvTraceStatic::output("CvExpPDCTable::fetch()", name.data());
    const CvExpCalcDef key(collection, name);
    return static_cast<CvExpCalcDef*>(_calcs->find(&key));
}

CvExpNode* CvExpPDCTable::fetchExpression(FilterableCollection* collection, const RWEString& name) {
    if (lookupTrace) CvTraceStatic::output("CvExpPDCTable::fetch()", name.data());
    const CvExpCalcDef key(collection, name);
    auto* def = static_cast<CvExpCalcDef*>(_calcs->find(&key));
    return def ? def->buildExpression(0) : nullptr;
}

void CvExpPDCTable::copyExpressionList(RWOrdered& out) {
    for (CvExpCalcDef* def : definitions(*_calcs)) out.append(def->clone());
}

void CvExpPDCTable::clearAllCalcs() {
    _calcs->clearAndDestroy();
}

void CvExpPDCTable::clearWhere(int system) {
    for (CvExpCalcDef* def : definitions(*_calcs)) {
        if ((def->system() != 0) != (system != 0)) continue;
        _calcs->remove(def);
        delete def;
    }
}

void CvExpPDCTable::clearSystemCalcs() {
    clearWhere(1);
}

void CvExpPDCTable::clearUserCalcs() {
    clearWhere(0);
}

void CvExpPDCTable::removeCalcDef(CvExpCalcDef* def) {
    if (def) _calcs->remove(def);
}

int CvExpPDCTable::getPdcList(RWCollection& out) {
    for (CvExpCalcDef* def : definitions(*_calcs)) out.insert(def);
    return static_cast<int>(out.entries());
}
