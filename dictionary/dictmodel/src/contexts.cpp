#include "dictmodel/contexts.h"

#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dictmodel/functionsets.h"
#include "dictmodel/tablesets.h"
#include "formula/pdc.h"
#include "formula/traversal.h"
#include "kitext/exception.h"
#include "kitext/incrementer.h"
#include "recordtext.h"

namespace {

// Catalogue growth: doubling, at least 4 and at most 4096 slots at a time.
Incrementer& catalogueGrowth() {
    static MultiplyingIncrementer* policy = new MultiplyingIncrementer(2.0F, 4096, 4);
    return *policy;
}

PRAggregationType letter(const RWEString& text, char fallback) {
    return static_cast<PRAggregationType>(text.length() == 1 ? text[0] : fallback);
}

bool sameText(const RWEString& a, const RWEString& b) { return a == b; }

}  // namespace

// ---------------------------------------------------------------- lists

PREntityContextList::~PREntityContextList() = default;

PREntityContext* PREntityContextList::index(int i) const {
    return static_cast<PREntityContext*>(_list.at(static_cast<size_t>(i)));
}

void PREntityContextList::addEntityContext(PREntityContext* ec) { _list.insert(ec); }

void PREntityContextList::removeEntityContext(PREntityContext* ec) {
    for (size_t i = 0; i < _list.entries(); ++i)
        if (_list.at(i)->isEqual(ec)) {
            _list.removeAt(i);
            return;
        }
}

void PREntityContextList::clearAndDestroy() {
    RWOrdered taken;
    for (RWCollectable* c : _list.items()) taken.insert(c);
    taken.clearAndDestroy();
    _list.clear();
}

namespace {

template <class Key>
int firstIndex(const RWOrdered& list, Key key) {
    for (size_t i = 0; i < list.entries(); ++i)
        if (key(static_cast<PREntityContext*>(list.at(i)))) return static_cast<int>(i);
    return -1;
}

}  // namespace

#define PR_FIRST(key)                                              \
    const int at = firstIndex(_list, key);                         \
    return at < 0 ? nullptr : static_cast<PREntityContext*>(_list.at(static_cast<size_t>(at)))

PREntityContext* PREntityContextList::findEntityContext(const PRContext* context, const PREntity* entity) const {
    PREntityContext probe(const_cast<PRContext*>(context), const_cast<PREntity*>(entity));
    PR_FIRST([&](PREntityContext* e) { return e->isEqual(&probe); });
}

PREntityContext* PREntityContextList::firstByEntityName(const RWEString& name) const {
    PR_FIRST([&](PREntityContext* e) { return sameText(e->entity()->name(), name); });
}

PREntityContext* PREntityContextList::firstByEntityId(const RWEString& id) const {
    PR_FIRST([&](PREntityContext* e) { return sameText(e->entity()->id(), id); });
}

PREntityContext* PREntityContextList::firstByContextName(const RWEString& name) const {
    PR_FIRST([&](PREntityContext* e) { return sameText(e->context()->name(), name); });
}

PREntityContext* PREntityContextList::firstByContextUse(const RWEString& use) const {
    PR_FIRST([&](PREntityContext* e) { return sameText(e->context()->use(), use); });
}

PREntityContext* PREntityContextList::firstByContextId(const RWEString& id) const {
    PR_FIRST([&](PREntityContext* e) { return sameText(e->context()->id(), id); });
}

#undef PR_FIRST

int PREntityContextList::indexEntityContext(PRContext* context, PREntity* entity) const {
    PREntityContext probe(context, entity);
    return firstIndex(_list, [&](PREntityContext* e) { return e->isEqual(&probe); });
}

int PREntityContextList::indexByName(const RWEString& name) const {
    return firstIndex(_list, [&](PREntityContext* e) { return sameText(e->entity()->name(), name); });
}

int PREntityContextList::indexById(const RWEString& id) const {
    return firstIndex(_list, [&](PREntityContext* e) { return sameText(e->entity()->id(), id); });
}

void PREntityContextList::show(std::ostream& out) const {
    for (RWCollectable* c : _list.items()) static_cast<PREntityContext*>(c)->show(out);
}

void PREntityContextList::deepShow(std::ostream& out, int depth) const {
    for (RWCollectable* c : _list.items()) static_cast<PREntityContext*>(c)->deepShow(out, depth);
}

// ---------------------------------------------------------------- contexts

PRContext::PRContext(PRContextManager* manager, const RWEString& id, const RWEString& name, const RWEString& use)
    : RWCollectableString(id), _manager(manager), _name(name), _use(use) {}

PRContext::~PRContext() { _entityContexts.clearAndDestroy(); }

PREntityContext* PRContext::createEntityContext(PREntity* entity, PREntityContext* parent) {
    auto* ec = new PREntityContext(this, entity, parent);
    if (parent) parent->_related.addEntityContext(ec);
    _entityContexts.addEntityContext(ec);
    // The entity's own list of its entity contexts (it owns none of them).
    entity->entityContexts().addEntityContext(ec);
    return ec;
}

void PRContext::setHubs(PREntityContext* timeAndElement, PREntityContext* elementAndTime,
                        PREntityContext* busyHour) {
    for (int i = 0; i < _entityContexts.entries(); ++i) {
        PREntityContext* ec = _entityContexts.index(i);
        if (ec == timeAndElement || ec == elementAndTime || ec == busyHour) continue;
        ec->setTimeAndElement(timeAndElement);
        ec->setElementAndTime(elementAndTime);
        ec->setBusyHour(busyHour);
    }
}

void PRContext::buildShadows() {
    for (int i = 0; i < _entityContexts.entries(); ++i) {
        PREntityContext* ec = _entityContexts.index(i);
        PREntityContext* twin = _entityContexts.firstByEntityName("nts" + ec->entity()->name());
        if (twin) ec->setShadow(twin);
    }
}

void PRContext::show(std::ostream& out) const {
    out << "+PRContext(" << _name << "/" << _use << ") = " << _entityContexts.entries() << std::endl;
    _entityContexts.show(out);
    out << "-PRContext(" << _name << "/" << _use << ")\n" << std::endl;
}

RWEString PRContext::cData() const { return dictrecord::join({id(), _name, _use}); }

// ---------------------------------------------------------------- entity contexts

namespace {
thread_local int parseOnlyDepth = 0;
}  // namespace

PREntityContext::ParseOnly::ParseOnly() { ++parseOnlyDepth; }
PREntityContext::ParseOnly::~ParseOnly() { --parseOnlyDepth; }

int PREntityContext::postponeExpressionBuild(RWEString, int) { return parseOnlyDepth > 0 ? 1 : 0; }

PREntityContext::PREntityContext(PRContext* context, PREntity* entity, PREntityContext* parent)
    : _context(context), _entity(entity), _parent(parent), _attributes(64, &catalogueGrowth()) {
    _attributes.insert(new PRHiddenAttribute("instance_id", INT, this));
    _attributes.insert(new PRHiddenAttribute("tstamp_id", INT, this));
    _attributes.insert(new PRHiddenAttribute("tstamp", STRING, this));
}

PREntityContext::PREntityContext(PRContext* context, PREntity* entity)
    : _context(context), _entity(entity), _attributes(0, &catalogueGrowth()) {}

PREntityContext::~PREntityContext() {
    _related.clear();
    _attributes.clearAndDestroy();
}

int PREntityContext::compareTo(const RWCollectable* other) const {
    const auto* that = dynamic_cast<const PREntityContext*>(other);
    if (!that) return RWCollectable::compareTo(other);
    const int byEntity = _entity->compareTo(that->_entity->id());
    return byEntity != 0 ? byEntity : _context->compareTo(that->_context->id());
}

unsigned PREntityContext::hash() const { return _entity->hash() + _context->hash(); }

bool PREntityContext::wouldCycle(PREntityContext* parent) const {
    // The chains above are free of cycles (every link is checked), so this walk ends.
    for (const PREntityContext* p = parent; p; p = p->_parent)
        if (p == this) return true;
    return false;
}

int PREntityContext::setParent(PREntityContext* parent) {
    if (wouldCycle(parent)) return 0;
    _parent = parent;
    if (parent) parent->_related.addEntityContext(this);
    return 1;
}

void PREntityContext::setTimeAndElement(PREntityContext* hub) {
    _timeAndElement = hub;
    hub->_related.addEntityContext(this);
}

void PREntityContext::setElementAndTime(PREntityContext* hub) {
    _elementAndTime = hub;
    hub->_related.addEntityContext(this);
}

void PREntityContext::setBusyHour(PREntityContext* busyHour) {
    _related.addEntityContext(busyHour);
    busyHour->_related.addEntityContext(this);
}

int PREntityContext::setShadow(PREntityContext* shadow) {
    if (shadow->wouldCycle(this)) return 0;
    _shadow = shadow;
    shadow->_parent = this;
    _related.addEntityContext(shadow);
    return 1;
}

PREntityContext* PREntityContext::relation(int i) const {
    switch (i) {
        case 0: return _parent;
        case 1: return _timeAndElement;
        case 2: return _elementAndTime;
        case 3: return _shadow;
        default: return _related.index(i - 4);
    }
}

int PREntityContext::relationIndexByName(const RWEString& name) const {
    const PREntityContext* fixed[] = {_parent, _timeAndElement, _elementAndTime, _shadow};
    for (int i = 0; i < 4; ++i)
        if (fixed[i] && fixed[i]->_entity->name() == name) return i;
    const int at = _related.indexByName(name);
    return at < 0 ? -1 : at + 4;
}

PREntityContext* PREntityContext::findRelationByName(const char* name) const {
    const RWEString wanted(name ? name : "");
    // The element-and-time hub is looked at before the time-and-element hub.
    for (PREntityContext* r : {_parent, _elementAndTime, _timeAndElement, _shadow})
        if (r && r->_entity->name() == wanted) return r;
    return _related.firstByEntityName(wanted);
}

int PREntityContext::isAncestor(PREntityContext* other) const {
    for (const PREntityContext* p = _parent; p; p = p->_parent)
        if (p == other) return 1;
    return 0;
}

PREntityContext* PREntityContext::commonAncestor(PREntityContext* other) {
    if (isAncestor(other)) return other;
    if (other->isAncestor(this)) return this;
    for (PREntityContext* p = _parent; p; p = p->_parent)
        if (other->isAncestor(p)) return p;
    return nullptr;
}

int PREntityContext::generation() {
    int n = 0;
    for (const PREntityContext* p = _parent; p; p = p->_parent) ++n;
    return n;
}

RWEString PREntityContext::createRelationString(PREntityContext* to, int& toMany, int& crossing, int timeSeries) {
    RWEString path;
    toMany = 1;
    if (isAncestor(to)) {
        toMany = 0;
        for (PREntityContext* p = _parent; p; p = p->_parent) {
            if (!path.isNull()) path += ".";
            path += p->name(timeSeries);
            if (p == to) break;
        }
        return path;
    }
    PREntityContext* common = this;
    if (!to->isAncestor(this)) {
        // Trees without a shared ancestor, and a top entity context to itself, have no path.
        common = commonAncestor(to);
        if (!common) return RWEString();
        crossing = 1;
        for (PREntityContext* p = _parent; p; p = p->_parent) {
            if (!path.isNull()) path += ".";
            path += p->_entity->name();
            if (p == common) break;
        }
    }
    RWEString down = to->_entity->name();
    for (PREntityContext* p = to->_parent; p && p != common; p = p->_parent) down = p->_entity->name() + "." + down;
    return path.isNull() ? down : path + "." + down;
}

RWEString PREntityContext::name(int timeSeries) const {
    return timeSeries ? _entity->name() : "nts" + _entity->name();
}

RWEString PREntityContext::labelDefinition() const {
    // Up to the nearest entity context whose entity has a report name header, or the top.
    std::vector<const PREntityContext*> chain;
    for (const PREntityContext* p = this; p; p = p->_parent) {
        chain.push_back(p);
        if (!p->_entity->reportNameHeader().isNull()) break;
    }
    const PREntityContext* top = chain.back();
    RWEString label = top->_entity->reportNameHeader().isNull() ? top->_entity->name() : top->_entity->reportNameHeader();
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) label += "-" + (*it)->_entity->name();
    return label;
}

PREntityContext* PREntityContext::firstScenarioEntity() const {
    for (const PREntityContext* p = this; p; p = p->_parent)
        if (p->_entity->scenario() != 0 || !p->_entity->baseEntityId().isNull()) return const_cast<PREntityContext*>(p);
    return nullptr;
}

int PREntityContext::single() { return _entity->entityType() == PREntity::Table ? 1 : 0; }

AttributeType PREntityContext::getAttributeType(const RWEString& typeName) {
    AttributeType type = UNKNOWN;
    try {
        type = CvValue::toType(typeName);
    } catch (const CvException&) {
        return UNKNOWN;  // a text that names no type
    }
    return type == FLOAT ? DOUBLE : type;
}

PRAttribute* PREntityContext::insertAttribute(PRAttribute* made, AttributeType wanted, bool checkType) {
    if (_attributes.insertunique(made)) return made;
    const RWEString name = made->name();
    delete made;
    PRAttribute* present = attributeFromName(name);
    if (checkType && present && present->type() != wanted) return nullptr;
    return present;
}

PRAttribute* PREntityContext::addAttribute(const RWEString& name, AttributeType type, PRAggregationType aggregation,
                                           PRAggregationType timeAggregation, PRAggregationType emitsAggregation,
                                           const RWEString& header, const RWEString& header2, PRTableSet* tableSet,
                                           const RWEString& tableColumn, const RWEString& fieldId,
                                           CvRepository::Type repositoryType) {
    PRAttribute* made =
        tableSet ? static_cast<PRAttribute*>(new PRStoredAttribute(name, type, this, aggregation, timeAggregation,
                                                                   emitsAggregation, header, header2, tableSet,
                                                                   tableColumn, fieldId, repositoryType))
                 : new PRAttribute(name, type, this, aggregation, timeAggregation, emitsAggregation, header, header2,
                                   fieldId);
    return insertAttribute(made, type, true);
}

PRAttribute* PREntityContext::addAttribute(const RWEString& name, const RWEString& typeName,
                                           const RWEString& aggregation, const RWEString& timeAggregation,
                                           const RWEString& emitsAggregation, const RWEString& header,
                                           const RWEString& header2, PRTableSet* tableSet,
                                           const RWEString& tableColumn, const RWEString& fieldId,
                                           CvRepository::Type repositoryType) {
    const AttributeType type = getAttributeType(typeName);
    if (type == UNKNOWN) return nullptr;
    return addAttribute(name, type, letter(aggregation, 'U'), letter(timeAggregation, 'U'),
                        letter(emitsAggregation, 'U'), header, header2, tableSet, tableColumn, fieldId,
                        repositoryType);
}

PRAttribute* PREntityContext::addFunc(const RWEString& name, const RWEString& typeName, const RWEString& aggregation,
                                      const RWEString& timeAggregation, const RWEString& emitsAggregation,
                                      const RWEString& header, const RWEString& header2, PRTableSet* tableSet,
                                      const RWEString& sqlText, int timeSeries, const RWEString& fieldId) {
    const AttributeType type = getAttributeType(typeName);
    if (type == UNKNOWN) return nullptr;
    return insertAttribute(new PRFuncAttribute(name, type, this, letter(aggregation, 'U'), letter(timeAggregation, 'U'),
                                               letter(emitsAggregation, 'U'), header, header2, tableSet, sqlText,
                                               timeSeries, fieldId),
                           type, false);
}

PRAttribute* PREntityContext::addFunction(const RWEString& name, const RWEString& typeName,
                                          const RWEString& aggregation, const RWEString& timeAggregation,
                                          const RWEString& emitsAggregation, const RWEString& header,
                                          const RWEString& header2, PRFunctionSet* functionSet) {
    const AttributeType type = getAttributeType(typeName);
    if (type == UNKNOWN) return nullptr;
    return insertAttribute(new PRSqlAttribute(name, type, this, letter(aggregation, 'U'), letter(timeAggregation, 'U'),
                                              letter(emitsAggregation, 'U'), header, header2, functionSet),
                           type, false);
}

PRAttribute* PREntityContext::addCalculation(CvExpCalcDef* calculation, const RWEString& aggregation,
                                             const RWEString& timeAggregation, const RWEString& emitsAggregation,
                                             const RWEString& header, const RWEString& header2,
                                             const RWEString& fieldId) {
    return insertAttribute(new PRCalculationAttribute(calculation, letter(aggregation, 'N'),
                                                      letter(timeAggregation, 'N'), letter(emitsAggregation, 'N'),
                                                      this, header, header2, fieldId),
                           PRCalculationType, false);
}

PRAttribute* PREntityContext::attribute(int i) const { return static_cast<PRAttribute*>(_attributes.at(static_cast<size_t>(i))); }

PRAttribute* PREntityContext::attributeFromName(const RWEString& name) const {
    const PRAttribute probe(name, const_cast<PREntityContext*>(this));
    return static_cast<PRAttribute*>(_attributes.find(&probe));
}

PRAttribute* PREntityContext::attributeFromId(const RWEString& fieldId) const {
    for (RWCollectable* c : _attributes.items())
        if (static_cast<PRAttribute*>(c)->fieldId() == fieldId) return static_cast<PRAttribute*>(c);
    return nullptr;
}

void PREntityContext::removeAttr(const RWEString& name) {
    PRAttribute* found = attributeFromName(name);
    if (!found) return;
    _attributes.removeAt(_attributes.index(found));
    delete found;
}

void PREntityContext::show(std::ostream& out) {
    out << "PREntityContext(" << _entity->id() << "): " << _context->name() << " <" << _entity->name() << "->"
        << (_parent ? _parent->_entity->name() : RWEString("_TOP_")) << ">" << std::endl;
}

void PREntityContext::deepShow(std::ostream& out, int depth) {
    RWOrdered written;
    deepShow(out, depth, written);
}

void PREntityContext::deepShow(std::ostream& out, int depth, RWOrdered& written) {
    // Hubs, busy-hour partners and shadows list each other: each is written once.
    for (RWCollectable* w : written.items())
        if (w == this) return;
    written.insert(this);
    out << std::string(static_cast<size_t>(depth) * 2, ' ');
    show(out);
    for (int i = 0; i < _related.entries(); ++i) _related.index(i)->deepShow(out, depth + 1, written);
}

RWEString PREntityContext::cData() const {
    return dictrecord::join(
        {_entity->id(), _entity->id(), _context->id(), _parent ? _parent->_entity->id() : RWEString()});
}

// ---------------------------------------------------------------- as a filterable collection

RWEString PREntityContext::collectionName() const { return _entity->name(); }

int PREntityContext::attrIndex(const char* name) {
    const PRAttribute probe(name ? name : "", this);
    const size_t at = _attributes.index(&probe);
    return at == RW_NPOS ? -1 : static_cast<int>(at);
}

RWEString PREntityContext::getAttrName(int index) { return attribute(index)->name(); }

TraversalSpec* PREntityContext::generateAttrSpec(const char* name, RWEString* title, RWEString* message, int, int,
                                                 int) {
    const RWEString n(name ? name : "");
    const int index = attrIndex(n.data());
    if (index == -1) {
        if (title) *title = "Attribute Spec Invalid";
        if (message) *message = n + " is not a valid attribute of " + _entity->name();
        return nullptr;
    }
    auto* spec = new PRTraversalSpec(this, 0);
    spec->text(n);
    spec->endCollection(this);
    spec->specifyAttr(n, index);
    const PRAttribute* attr = attribute(index);
    spec->type(attr->type());
    spec->numeric(attr->type() == INT || attr->type() == DOUBLE);
    if (attr->isTimeSeries()) spec->setTimeSeries();
    return spec;
}

int PREntityContext::checkForPackageAndFilter(RWEString& step, RWEString* title, RWEString* message,
                                              FilterableCollection*& package, Filter*& filter, int filterFlag) {
    if (step.isNull()) return 0;  // the empty path is reported as an empty name
    RWEString name, filterText;
    if (!TraversalSpec::getNameAndFilter(step, name, filterText, title, message)) return 2;
    const size_t open = name.index("(");
    if (open == 0) return 0;
    const RWEString word = open == RW_NPOS ? name : RWEString(name(0, open));
    if (word.compareTo("PACKAGE", RWCString::ignoreCase) != 0) return 0;
    const size_t close = name.length() > 0 ? std::string(name.data(), name.length()).rfind(')') : std::string::npos;
    if (open == RW_NPOS || close == std::string::npos || close < open || close - open + 1 < 2) return 0;
    const RWEString packageName =
        RWEString(name(open + 1, close - open - 1)).stripWhiteSpace(RWCString::both);
    if (packageName.isNull() || packageName.compareTo("THIS", RWCString::ignoreCase) == 0) {
        package = this;
    } else {
        package = findCollection(packageName.data());
        if (!package) {
            if (title) *title = "No Such Package";
            if (message) *message = "Package \"" + packageName + "\" does not exist";
            return 2;
        }
    }
    if (!filterText.isNull()) {
        filter = new Filter(*package, filterText, nullptr, filterFlag, nullptr);
        if (!filter->root()) {
            if (title) *title = "Invalid Filter";
            if (message)
                *message = "Invalid filter [" + filterText + "] for Package " + packageName + " (" +
                           filter->errormessage() + ")";
            delete filter;
            filter = nullptr;
            return 2;
        }
    }
    return 1;
}

namespace {

// A filter over `over` that must be valid; null (destroyed) with the error texts otherwise.
Filter* checkedFilter(PREntityContext& over, const RWEString& filterText, int filterFlag, const RWEString& owner,
                      bool withMessage, RWEString* title, RWEString* message, bool& failed) {
    failed = false;
    if (filterText.isNull()) return nullptr;
    auto filter = std::make_unique<Filter>(over, filterText, nullptr, filterFlag, nullptr);
    RWEString why;
    if (filter->valid(why)) return filter.release();
    if (title) *title = "Invalid Filter";
    if (message)
        *message = "Invalid filter [" + filterText + "] for Package " + owner + (withMessage ? " (" + why + ")" : "");
    failed = true;
    return nullptr;
}

}  // namespace

TraversalSpec* PREntityContext::generateSpec(const char* path, RWEString* title, RWEString* message, int special,
                                             int filterFlag, int depth) {
    const RWEString whole(path ? path : "");
    const char* end = TraversalSpec::token(whole.data());
    RWEString step = end ? RWEString(whole.data(), static_cast<size_t>(end - whole.data())) : whole;
    const RWEString rest = end ? RWEString(end + (*end == '.' ? 1 : 0)) : RWEString();
    const bool hasRest = end != nullptr;

    if (depth == 0) {
        FilterableCollection* package = nullptr;
        Filter* packageFilter = nullptr;
        const int kind = checkForPackageAndFilter(step, title, message, package, packageFilter, filterFlag);
        if (kind == 2) return nullptr;
        if (kind == 1) {
            std::unique_ptr<Filter> owned(packageFilter);
            TraversalSpec* spec = nullptr;
            if (!hasRest) {
                auto* whole_ = new PRTraversalSpec(package, 0);
                whole_->type(RELATION_MANY);
                spec = whole_;
            } else {
                spec = package->generateSpec(rest.data(), title, message, special, filterFlag, 1);
            }
            if (!spec) return nullptr;
            spec->text(whole);
            spec->fromCollection(1);
            spec->filter(owned.release());
            spec->isMultiple(1);
            return spec;
        }
    }

    TraversalSpec* spec = nullptr;
    if (hasRest) {
        RWEString name, filterText;
        if (!TraversalSpec::getNameAndFilter(step, name, filterText, title, message)) return nullptr;
        const int index = relationIndexByName(name);
        if (index == -1) {
            if (title) *title = "Relation traversal failure";
            if (message) *message = "No such relation " + name + " for Package " + _entity->name();
            return nullptr;
        }
        PREntityContext* next = relation(index);
        bool failed = false;
        std::unique_ptr<Filter> filter(
            checkedFilter(*next, filterText, filterFlag, _entity->name(), true, title, message, failed));
        if (failed) return nullptr;
        spec = next->generateSpec(rest.data(), title, message, special, filterFlag, depth + 1);
        if (!spec) return nullptr;
        spec->addAssociationIndex(index, filter.release(), 1);
        if (index >= 4 && !next->single()) spec->isMultiple(1);
    } else {
        if (step.isNull()) {
            if (title) *title = "Syntax Error";
            if (message) *message = "Empty attribute or relation name";
            return nullptr;
        }
        RWEString name, filterText;
        if (!TraversalSpec::getNameAndFilter(step, name, filterText, title, message)) return nullptr;
        const int index = special ? -1 : relationIndexByName(name);
        if (index != -1) {
            PREntityContext* next = relation(index);
            bool failed = false;
            std::unique_ptr<Filter> filter(
                checkedFilter(*next, filterText, filterFlag, _entity->name(), false, title, message, failed));
            if (failed) return nullptr;
            auto* made = new PRTraversalSpec(this, 0);
            made->endCollection(next);
            made->addAssociationIndex(index, filter.release(), 1);
            made->text(step);
            made->type(RELATION_ONE);
            if (index >= 4 && !next->single()) {
                made->isMultiple(1);
                made->type(RELATION_MANY);
            }
            spec = made;
        } else {
            spec = generateAttrSpec(step.data(), title, message, 0, 0, depth + 1);
            if (!spec) return nullptr;
        }
    }
    spec->text(whole);
    if (!spec->special()) spec->startCollection(this);
    return spec;
}

FilterableCollection* PREntityContext::followSpec(TraversalSpec& spec, int step, RWOrdered* used, int restart) {
    auto use = [used](FilterableCollection* c) {
        if (used && !used->find(c)) used->insert(c);
    };
    if (restart && spec.special() && spec.startCollection()) {
        FilterableCollection* end = spec.startCollection()->followSpec(spec, 0, used, 0);
        use(this);
        return end;
    }
    if (step == 0 && spec.filter() && used) spec.filter()->collectionsUsed(*used);
    if (spec.fromCollection() && spec.startCollection() && spec.startCollection() != this) {
        use(this);
        spec.fromCollection(0);
        FilterableCollection* end = spec.startCollection()->followSpec(spec, 0, used, 0);
        spec.fromCollection(1);
        return end;
    }
    if (step >= spec.nAssociations()) return FilterableCollection::followSpec(spec, step, used, 0);
    use(this);
    FilteredAssociation* a = spec.association(step);
    if (a->filter() && used) a->filter()->collectionsUsed(*used);
    PREntityContext* next = relation(a->relationIndex());
    return next ? next->followSpec(spec, step + 1, used, 0) : nullptr;
}
