#include "aggcore/agdef.h"

#include <cstdlib>

#include "aggcore/agpackage.h"
#include "aggcore/agutils.h"
#include "aggcore/rules.h"
#include "formula/attrnode.h"
#include "gwmodel/gateway.h"
#include "kitext/stringcollection.h"
#include "lookups/lookupcontext.h"

// ---- counters

CvAgCounterDef::CvAgCounterDef(RWEString name) : RWCollectableString(name) {}

CvAgCounterDef::~CvAgCounterDef() = default;

void CvAgCounterDef::collectDetails(CvAgDefVisitor& visitor) {
    if (!initialValue_.isNull()) CvAgUtils::visit(initialValue_, visitor);
}

// ---- the definition

CvAgDef::CvAgDef(RWEStringCollection& row)
    : RWCollectableInt(row.getInt(0)),
      interval_(row.getInt(4)),
      loaderInterval_(row.getInt(8)),
      entity_(row.getString(1)),
      name_(row.getString(2)),
      loadFilterAttribute_(row.getString(7)),
      loadFilterValue_(row.getString(6)),
      orderBy_(row.getString(9)),
      fileName_(row.getString(3)),
      ruleSetId_(row.getInt(5)),
      outputFileExtension_("aggr") {}

CvAgDef::~CvAgDef() {
    columns_.clearAndDestroy();
    columnOrder_.clearAndDestroy();
}

RWEString CvAgDef::sqlQuery() {
    return "SELECT    ag_def_snap.task_id,    cvn_entity.entity_name,    ag_def_snap.name,    "
           "ag_def_snap.filename,   ag_def_snap.interval,    ag_def_snap.ruleset_id,   "
           "ag_def_snap.load_filter_value,   ag_loader_control.load_filter_attr,    "
           "ag_loader_control.interval,   ag_loader_control.orderby    FROM ag_def_snap, "
           "ag_def_tmp, ag_loader_control, cvn_entity    WHERE ag_def_snap.task_id = "
           "ag_def_tmp.id    AND ag_def_snap.entity_id = ag_loader_control.entity_id    AND "
           "cvn_entity.entity_id = ag_def_snap.entity_id";
}

void CvAgDef::setLookupContext(SmartPtr<CvLookupContextBody> context) {
    lookupContext_ = context;
}

void CvAgDef::addColumn(CvAgColDef* column) {
    column->setLookupContext(lookupContext_);
    columns_.append(column);
}

int CvAgDef::getColumns(RWCollection& into) {
    for (size_t i = 0; i < columns_.entries(); ++i) into.insert(columns_.at(i));
    return static_cast<int>(into.entries());
}

int CvAgDef::getCounters(RWCollection& into) {
    for (size_t i = 0; i < columns_.entries(); ++i) {
        RWEOrdered counters = static_cast<CvAgColDef*>(columns_.at(i))->counters();
        for (size_t j = 0; j < counters.entries(); ++j) into.insert(counters.at(j));
    }
    return static_cast<int>(into.entries());
}

void CvAgDef::addColumnOrder(RWEString columnName) {
    auto* entry = new RWCollectableString(columnName);
    if (columnOrder_.insertunique(entry) != entry) {
        delete entry;
        CvException e("Duplicate Column found in ORDER section: " + columnName);
        e.context("Filename = " + fileName_);
        throw e;
    }
}

int CvAgDef::getColumnOrder(RWCollection& into) {
    for (size_t i = 0; i < columnOrder_.entries(); ++i) into.insert(columnOrder_.at(i));
    return static_cast<int>(into.entries());
}

int CvAgDef::orderedDataRequired() {
    for (size_t i = 0; i < columns_.entries(); ++i)
        if (int ordered = static_cast<CvAgColDef*>(columns_.at(i))->orderedDataRequired())
            return ordered;
    return 0;
}

CvAgRule* CvAgDef::findRule(RWEString name) {
    return ruleSet_ ? ruleSet_->find(name) : nullptr;
}

CvAgCounterDef* CvAgDef::findCounter(RWEString name) {
    for (size_t i = 0; i < columns_.entries(); ++i)
        if (CvAgCounterDef* c = static_cast<CvAgColDef*>(columns_.at(i))->findCounter(name))
            return c;
    return nullptr;
}

void CvAgDef::validateColumnName(const RWEString& columnName) const {
    for (size_t i = 0; i < columns_.entries(); ++i)
        static_cast<const CvAgColDef*>(columns_.at(i))->validateColumnName(columnName);
}

int CvAgDef::collectColumnNames(RWCollection& into) const {
    for (size_t i = 0; i < columns_.entries(); ++i)
        static_cast<const CvAgColDef*>(columns_.at(i))->collectColumnNames(into);
    return static_cast<int>(into.entries());
}

void CvAgDef::collectDetails(CvAgDefVisitor& visitor) {
    visitor.setCurrentDef(this);
    try {
        for (size_t i = 0; i < columns_.entries(); ++i)
            static_cast<CvAgColDef*>(columns_.at(i))->collectDetails(visitor);
    } catch (CvException& e) {
        e.context("Filename = " + fileName_);
        throw;
    }
}

void CvAgDef::validateExpressions(CvPackage* input) {
    if (!columnsLevelFilter_.isNull()) {
        CvExpLookupState state(lookupContext_);
        try {
            CvAgUtils::validateFilter(input, columnsLevelFilter_, &state);
        } catch (CvException& e) {
            e.context("Filename = " + fileName_ + ", Columns Level Filter ");
            throw;
        }
    }
    try {
        for (size_t i = 0; i < columns_.entries(); ++i)
            static_cast<CvAgColDef*>(columns_.at(i))->validateExpressions(input);
    } catch (CvException& e) {
        e.context("Filename = " + fileName_);
        throw;
    }
}

void CvAgDef::buildResultGateway(CvGateway* gateway, RWTime& time) {
    CvPackage* package = gateway->findPackage(outEntity_);
    if (!package) {
        auto* result = new CvAgPackage(outEntity_, gateway, time);
        gateway->addPackage(result);
        result->addAttributeColumn("Key", STRING);
        result->addAttributeColumn("TSTAMP", TIME);
        package = result;
    }
    for (size_t i = 0; i < columns_.entries(); ++i)
        static_cast<CvAgColDef*>(columns_.at(i))->buildResultColumns(package);
}

// ---- visitors

CvAgDefVisitor::CvAgDefVisitor() : attributes_(64), rules_(64), filters_(64), counters_(64) {}

CvAgDefVisitor::~CvAgDefVisitor() {
    attributes_.clearAndDestroy();
    filters_.clearAndDestroy();
    counters_.clearAndDestroy();
}

void CvAgDefVisitor::visiting(CvExpNode* node) {
    auto* attribute = dynamic_cast<CvExpFilterableAttrNode*>(node);
    if (!attribute) return;
    RWEString name = attribute->name();
    if (CvAgRule* rule = currentDef_ ? currentDef_->findRule(name) : nullptr) {
        bool known = false;
        for (size_t i = 0; i < rules_.entries() && !known; ++i)
            known = static_cast<CvAgRule*>(rules_.at(i))->name() == name;
        if (!known) {
            rules_.append(rule);
            rulesSorted_ = 0;
            rule->collectDetails(*this);
        }
        return;
    }
    if (addCounter(name)) return;
    addAttribute(name);
}

int CvAgDefVisitor::descendPdcExpression(CvExpNode*) {
    return 1;
}

void CvAgDefVisitor::usingFilter(RWEString filter) {
    if (counters_.entries() != 0) return;
    filters_.insert(new RWCollectableString(filter));
}

void CvAgDefVisitor::addAttribute(RWEString name) {
    auto* entry = new RWCollectableString(name);
    if (attributes_.insertunique(entry) != entry) delete entry;
}

int CvAgDefVisitor::addCounter(RWEString name) {
    if (!currentColumn_ || !currentColumn_->findCounter(name)) return 0;
    auto* entry = new RWCollectableString(name);
    if (counters_.insertunique(entry) != entry) delete entry;
    return 1;
}

int CvAgDefVisitor::getAttributes(RWOrdered& into) {
    for (size_t i = 0; i < attributes_.entries(); ++i) into.insert(attributes_.at(i));
    return static_cast<int>(into.entries());
}

int CvAgDefVisitor::getRules(RWOrdered& into) {
    if (!rulesSorted_) {
        rules_.sort(static_cast<RWECollectableCompare>(CvAgRule::sortFunction));
        rulesSorted_ = 1;
    }
    for (size_t i = 0; i < rules_.entries(); ++i) into.insert(rules_.at(i));
    return static_cast<int>(into.entries());
}

int CvAgDefVisitor::getFilters(RWOrdered& into) {
    for (size_t i = 0; i < filters_.entries(); ++i) into.insert(filters_.at(i));
    return static_cast<int>(into.entries());
}

int CvAgDefVisitor::getCounters(RWOrdered& into) {
    for (size_t i = 0; i < counters_.entries(); ++i) into.insert(counters_.at(i));
    return static_cast<int>(into.entries());
}

CvAgTypeVisitor::CvAgTypeVisitor() = default;

CvAgTypeVisitor::~CvAgTypeVisitor() = default;

void CvAgTypeVisitor::visiting(CvAgActionDef* action) {
    types_.append(action->valueType());
}
