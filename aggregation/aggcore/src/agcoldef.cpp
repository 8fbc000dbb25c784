#include <memory>

#include "aggcore/agdef.h"
#include "aggcore/agpackage.h"
#include "aggcore/agutils.h"
#include "domtree/xmlelement.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "lookups/lookupcontext.h"
#include "sysutil/timeval.h"

// ---- actions

CvAgActionDef::CvAgActionDef(CvAgColDef* column) : column_(column) {}

CvAgActionDef::~CvAgActionDef() {
    counters_.clear();
}

void CvAgActionDef::configure(CvXMLElement*) {}

void CvAgActionDef::finishedAggregation(CvAgPackage*) {}

void CvAgActionDef::changeCounter(CvPackage* input, const CvObjectList* objects) {
    for (size_t i = 0; i < counters_.entries(); ++i) {
        auto* counter = static_cast<CvAgCounterDef*>(counters_.at(i));
        CvColumn* column = input ? input->column(counter->name()) : nullptr;
        if (!column || !objects) continue;
        for (CvObjectBody* object : objects->objects()) {
            const CvRowRef row = object->rowRef();
            CvDataSegment* segment = column->segment(row.segment);
            if (!segment) continue;
            segment->setDouble(row.row, counter->changeCounter(segment->doubleValue(row.row)));
        }
    }
}

void CvAgActionDef::addCounter(CvAgCounterDef* counter) {
    counters_.append(counter);
}

AttributeType CvAgActionDef::valueType() {
    return UNKNOWN;
}

void CvAgActionDef::traverse(CvAgTypeVisitor* visitor) {
    visitor->visiting(this);
}

CvObjectBody* CvAgActionDef::findObject(RWEString& key, CvAgPackage* result) {
    return column_->findObject(key, result);
}

CvAgFilteredActionDef::CvAgFilteredActionDef(CvAgColDef* column) : CvAgActionDef(column) {}

CvAgFilteredActionDef::~CvAgFilteredActionDef() = default;

void CvAgFilteredActionDef::configure(CvXMLElement* element) {
    CvAgActionDef::configure(element);
    filter_ = CvAgUtils::getCDATA(element, "FILTER");
    key_ = CvAgUtils::getCDATA(element, "KEY");
    trace_ = CvAgUtils::getCDATA(element, "TRACE");
}

void CvAgFilteredActionDef::collectDetails(CvAgColDef*, CvAgDefVisitor& visitor, int filtered) {
    CvAgUtils::visit(filter_, visitor);
    CvAgUtils::visit(key_, visitor);
    CvAgUtils::visit(trace_, visitor);
    if (!filter_.isNull() && !filtered) visitor.usingFilter(filter_);
}

void CvAgFilteredActionDef::validateExpressions(CvPackage* package, CvExpState* state) {
    CvAgUtils::validateFilter(package, filter_, state);
    CvAgUtils::validateExpression(package, key_, state);
    CvAgUtils::validateExpression(package, trace_, state);
}

SmartPtr<CvExpression> CvAgFilteredActionDef::getKeyExpression(CvPackage* package,
                                                               CvExpState* state,
                                                               CvAgColumnMap* map) {
    RWEString text = !key_.isNull() ? key_ : (map ? map->keyExpression() : RWEString());
    return CvAgUtils::getExpression(package, text, *state, 0);
}

SmartPtr<CvExpression> CvAgFilteredActionDef::getTraceExpression(CvPackage* package,
                                                                 CvExpState* state) {
    RWEString text = !trace_.isNull() ? trace_ : column()->traceString();
    return CvAgUtils::getExpression(package, text, *state, 0);
}

CvAgCompoundActionDef::CvAgCompoundActionDef(CvAgColDef* column)
    : CvAgFilteredActionDef(column), actions_(1) {}

CvAgCompoundActionDef::~CvAgCompoundActionDef() {
    actions_.clearAndDestroy();
}

void CvAgCompoundActionDef::aggregate(CvPackage* input, CvAgPackage* result, CvAgColumnMap* map,
                                      CvAgBlockResult block, CvObjectList* objects,
                                      CvExpState* state) {
    CvObjectList selected;
    bool handOn = false;
    const RWEString filter = filterString();
    if (!objects) {
        if (!filter.isNull()) {
            if (!block.isValid() || !block.getFilteredObjects(filter, selected))
                CvAgUtils::getFilteredObjects(input, filter, *state, selected, nullptr);
            handOn = true;
        }
    } else {
        if (filter.isNull())
            selected = *objects;
        else
            CvAgUtils::getFilteredObjects(input, filter, *state, selected, objects);
        handOn = true;
    }
    for (size_t i = 0; i < actions_.entries(); ++i)
        static_cast<CvAgActionDef*>(actions_.at(i))
            ->aggregate(input, result, map, block, handOn ? &selected : nullptr, state);
    changeCounter(input, &selected);
}

void CvAgCompoundActionDef::collectDetails(CvAgColDef* column, CvAgDefVisitor& visitor,
                                           int filtered) {
    CvAgFilteredActionDef::collectDetails(column, visitor, filtered);
    if (!filterString().isNull()) {
        if (!filtered) visitor.usingFilter(filterString());
        filtered = 1;
    }
    for (size_t i = 0; i < actions_.entries(); ++i)
        static_cast<CvAgActionDef*>(actions_.at(i))->collectDetails(column, visitor, filtered);
}

void CvAgCompoundActionDef::finishedAggregation(CvAgPackage* result) {
    for (size_t i = 0; i < actions_.entries(); ++i)
        static_cast<CvAgActionDef*>(actions_.at(i))->finishedAggregation(result);
}

void CvAgCompoundActionDef::validateExpressions(CvPackage* package, CvExpState* state) {
    CvAgFilteredActionDef::validateExpressions(package, state);
    for (size_t i = 0; i < actions_.entries(); ++i)
        static_cast<CvAgActionDef*>(actions_.at(i))->validateExpressions(package, state);
}

void CvAgCompoundActionDef::traverse(CvAgTypeVisitor* visitor) {
    for (size_t i = 0; i < actions_.entries(); ++i)
        static_cast<CvAgActionDef*>(actions_.at(i))->traverse(visitor);
}

void CvAgCompoundActionDef::addAction(CvAgActionDef* action) {
    actions_.append(action);
}

// ---- column maps

CvAgColumnMapEntry::CvAgColumnMapEntry(RWEString key, RWEString columnName)
    : RWCollectableString(key), columnName_(columnName) {}

CvAgColumnMapEntry::CvAgColumnMapEntry(RWEString key, CvColumn* column)
    : RWCollectableString(key),
      column_(column),
      columnName_(column ? column->name() : RWEString()) {}

CvAgColumnMapEntry::~CvAgColumnMapEntry() = default;

CvAgColumnMap::CvAgColumnMap() : byKey_(61, 2) {}

CvAgColumnMap::~CvAgColumnMap() {
    ordered_.clear();
    byKey_.clearAndDestroy();
    delete default_;
}

void CvAgColumnMap::collectDetails(CvAgDefVisitor& visitor) {
    if (!keyExpression_.isNull()) CvAgUtils::visit(keyExpression_, visitor);
}

void CvAgColumnMap::validateExpressions(CvPackage* package, CvExpState* state) {
    if (!keyExpression_.isNull()) CvAgUtils::validateExpression(package, keyExpression_, state);
}

void CvAgColumnMap::insert(CvAgColumnMapEntry* entry) {
    if (byKey_.insertunique(entry) != entry)
        throw CvException("The same column name exists in the column map. Column : " +
                          entry->columnName());
    ordered_.append(entry);
}

CvAgColumnMapEntry* CvAgColumnMap::find(const RWEString& key) const {
    RWCollectableString probe(key);
    auto* entry = static_cast<CvAgColumnMapEntry*>(byKey_.find(&probe));
    return entry ? entry : default_;
}

void CvAgColumnMap::setDefaultColumn(CvColumn* column) {
    delete default_;
    default_ = new CvAgColumnMapEntry(RWEString(), column);
}

int CvAgColumnMap::hasColumnName(const RWEString& columnName) const {
    for (size_t i = 0; i < ordered_.entries(); ++i)
        if (static_cast<CvAgColumnMapEntry*>(ordered_.at(i))->columnName() == columnName) return 1;
    return 0;
}

// ---- columns

CvAgColDef::CvAgColDef() : columnMap_(new CvAgColumnMap), actions_(this), keyCache_(61, 2) {}

CvAgColDef::~CvAgColDef() {
    keyCache_.clear();
    counters_.clearAndDestroy();
    delete columnMap_;
}

void CvAgColDef::configure(CvXMLElement* element) {
    name_ = RWEString();
    nullValue_ = RWEString();
    if (element) {
        if (CvXMLAttr* a = element->getAttributeNode("Name")) name_ = a->value();
        if (CvXMLAttr* a = element->getAttributeNode("NullValue")) nullValue_ = a->value();
    }
    actions_.configure(element);
}

void CvAgColDef::addAction(CvAgActionDef* action) {
    actions_.addAction(action);
}

// Several map entries may name one output column: the column is made once and shared.
void CvAgColDef::buildResultColumns(CvPackage* result) {
    const RWOrdered& entries = columnMap_->entries();
    for (size_t i = 0; i < entries.entries(); ++i) {
        auto* entry = static_cast<CvAgColumnMapEntry*>(entries.at(i));
        CvColumn* column = result->column(entry->columnName());
        if (!column) column = result->addAttributeColumn(entry->columnName(), resultType_);
        entry->column(column);
    }
    const RWEString defaultName = columnMap_->defaultColumnName();
    if (!defaultName.isNull()) {
        CvColumn* column = result->column(defaultName);
        if (!column) column = result->addAttributeColumn(defaultName, resultType_);
        columnMap_->setDefaultColumn(column);
    }
}

void CvAgColDef::finishedAggregation(CvAgPackage* result) {
    Stopwatch watch(1);
    actions_.finishedAggregation(result);
    if (!nullValue_.isNull()) {
        CvValue replacement = getNullReplacement(nullValue_);
        if (replacement.body() && !replacement.isNull()) {
            CvObjectList objects;
            if (result->getFilterables(objects)) {
                std::vector<CvAgColumnMapEntry*> targets;
                const RWOrdered& entries = columnMap_->entries();
                for (size_t i = 0; i < entries.entries(); ++i)
                    targets.push_back(static_cast<CvAgColumnMapEntry*>(entries.at(i)));
                if (!columnMap_->defaultColumnName().isNull() && columnMap_->defaultEntry())
                    targets.push_back(columnMap_->defaultEntry());
                for (CvAgColumnMapEntry* entry : targets) {
                    CvColumn* column = entry->column();
                    if (!column) continue;
                    for (CvObjectBody* object : objects.objects()) {
                        CvValue present(column->value(object->rowRef()));
                        if (!present.body() || present.isNull())
                            column->setValue(object->rowRef(), replacement.body());
                    }
                }
            }
        }
    }
    addToProcessingTime(watch.stop());
}

void CvAgColDef::aggregate(CvPackage* input, CvAgPackage* result, CvAgBlockResult block) {
    Stopwatch watch(1);
    try {
        CvExpLookupState state(lookupContext_);
        CvObjectList selected;
        bool filtered = false;
        if (!columnsLevelFilter_.isNull()) {
            CvAgUtils::getFilteredObjects(input, columnsLevelFilter_, state, selected, nullptr);
            filtered = true;
        }
        actions_.aggregate(input, result, columnMap_, block, filtered ? &selected : nullptr,
                           &state);
    } catch (CvException& e) {
        e.context("Column Name = " + name_);
        addToProcessingTime(watch.stop());
        throw;
    }
    addToProcessingTime(watch.stop());
}

void CvAgColDef::collectDetails(CvAgDefVisitor& visitor) {
    visitor.setCurrentColDef(this);
    try {
        int filtered = 0;
        if (!columnsLevelFilter_.isNull()) {
            CvAgUtils::visit(columnsLevelFilter_, visitor);
            visitor.usingFilter(columnsLevelFilter_);
            filtered = 1;
        }
        actions_.collectDetails(this, visitor, filtered);
        columnMap_->collectDetails(visitor);
        collectDetailsForCounters(visitor);
    } catch (CvException& e) {
        e.context("Column Name = " + name_);
        throw;
    }
}

int CvAgColDef::orderedDataRequired() {
    return 0;
}

void CvAgColDef::validateExpressions(CvPackage* input) {
    CvExpLookupState state(lookupContext_);
    try {
        actions_.validateExpressions(input, &state);
        columnMap_->validateExpressions(input, &state);
        validateExpressionsForCounters(input, &state);
        CvAgTypeVisitor types;
        actions_.traverse(&types);
        checkActionTypes(types.getActionTypes());
    } catch (CvException& e) {
        e.context("CvAgColDef Column Name = " + name_);
        throw;
    }
}

void CvAgColDef::setColumnMap(CvAgColumnMap* map) {
    if (map == columnMap_) return;
    delete columnMap_;
    columnMap_ = map;
}

CvAgColumnMap* CvAgColDef::columnMap() {
    return columnMap_;
}

void CvAgColDef::addCounter(CvAgCounterDef* counter) {
    counters_.append(counter);
}

RWEOrdered CvAgColDef::counters() {
    RWEOrdered copy;
    for (size_t i = 0; i < counters_.entries(); ++i) copy.append(counters_.at(i));
    return copy;
}

int CvAgColDef::numCounters() {
    return static_cast<int>(counters_.entries());
}

void CvAgColDef::checkActionTypes(RWTValOrderedVector<AttributeType>) {}

void CvAgColDef::collectDetailsForCounters(CvAgDefVisitor& visitor) {
    for (size_t i = 0; i < counters_.entries(); ++i)
        static_cast<CvAgCounterDef*>(counters_.at(i))->collectDetails(visitor);
}

void CvAgColDef::validateExpressionsForCounters(CvPackage* input, CvExpState* state) {
    for (size_t i = 0; i < counters_.entries(); ++i) {
        auto* counter = static_cast<CvAgCounterDef*>(counters_.at(i));
        const RWEString text = counter->initialValue();
        if (text.isNull()) continue;
        try {
            CvAgUtils::validateExpression(input, text, state);
        } catch (CvException& e) {
            e.context("counter = " + counter->name() + ", expression = " + text);
            throw;
        }
    }
}

void CvAgColDef::validateColumnName(const RWEString& columnName) const {
    if (columnMap_->hasColumnName(columnName)) {
        CvException e("Error Duplicated mapped column name.");
        e.context("Column Name = " + name_ + ", Column = " + columnName);
        throw e;
    }
}

// A name already in the collection (several keys sending values to one output column) is
// not added again.
int CvAgColDef::collectColumnNames(RWCollection& into) const {
    auto add = [&into](const RWEString& name) {
        RWCollectableString probe(name);
        if (!into.contains(&probe)) into.insert(new RWCollectableString(name));
    };
    const RWOrdered& entries = columnMap_->entries();
    for (size_t i = 0; i < entries.entries(); ++i)
        add(static_cast<CvAgColumnMapEntry*>(entries.at(i))->columnName());
    if (!columnMap_->defaultColumnName().isNull()) add(columnMap_->defaultColumnName());
    return static_cast<int>(into.entries());
}

CvAgCounterDef* CvAgColDef::findCounter(RWEString name) {
    for (size_t i = 0; i < counters_.entries(); ++i) {
        auto* counter = static_cast<CvAgCounterDef*>(counters_.at(i));
        if (counter->name() == name) return counter;
    }
    return nullptr;
}

void CvAgColDef::setLookupContext(SmartPtr<CvLookupContextBody> context) {
    lookupContext_ = context;
}

CvObjectBody* CvAgColDef::findObject(const RWEString& key, CvAgPackage* result) {
    RWCollectableString probe(key);
    auto* entry = static_cast<CvAgPackage::MapEntry*>(keyCache_.find(&probe));
    if (!entry) {
        entry = result->findObject(key);
        keyCache_.insert(entry);
    }
    return entry->object();
}

// ---- the factory

CvAgColDefFactory::CvAgColDefFactory() = default;

CvAgColDefFactory::~CvAgColDefFactory() {
    types_.clearAndDestroy();
}

CvAgColDef* CvAgColDefFactory::find(RWEString type) {
    RWCollectableString key(type);
    key.toUpper();
    return static_cast<CvAgColDef*>(types_.findValue(&key));
}

void CvAgColDefFactory::registerType(RWEString type, CvAgColDef* prototype) {
    if (find(type)) throw CvException("Duplicate Column type found in CvAgColDefFactory: " + type);
    auto* key = new RWCollectableString(type);
    key->toUpper();
    types_.insertKeyAndValue(key, prototype);
}

CvAgColDef* CvAgColDefFactory::create(RWEString type) {
    CvAgColDef* prototype = find(type);
    if (!prototype)
        throw CvException("Unknown aggregation type requested from CvAgColDefFactory: " + type);
    return prototype->clone();
}
