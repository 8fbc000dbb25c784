// The named filters and labels a package owns.
#include "oldgateway/attributefactory.h"
#include "oldgateway/filterlabel.h"
#include "sysutil/formfile.h"

namespace {
template <class Def>
Def* definitionNamed(const RWOrdered& list, const RWEString& name) {
    for (size_t i = 0; i < list.entries(); ++i) {
        auto* def = static_cast<Def*>(list[i]);
        if (def->name() == name) return def;
    }
    return nullptr;
}

bool held(const RWOrdered& list, const RWCollectable* def) {
    for (size_t i = 0; i < list.entries(); ++i)
        if (list[i] == def) return true;
    return false;
}

bool addOnce(RWOrdered& list, RWCollectable* def) {
    if (!def || held(list, def)) return false;
    list.append(def);
    return true;
}

template <class Def>
void addAll(RWOrdered& into, RWOrdered& list) {
    for (size_t i = 0; i < list.entries(); ++i)
        if (!addOnce(into, list[i]) && !held(into, list[i])) delete static_cast<Def*>(list[i]);
    list.clear();
}

RWCollectable* removeHeld(RWOrdered& list, const RWCollectable* def) {
    for (size_t i = 0; i < list.entries(); ++i)
        if (list[i] == def) return list.removeAt(i);
    return nullptr;
}

template <class Def>
void removeUser(RWOrdered& list) {
    for (size_t i = list.entries(); i-- > 0;)
        if (!static_cast<Def*>(list[i])->readOnly()) delete static_cast<Def*>(list.removeAt(i));
}

// The user definitions follow the read-only ones: the walk from the end stops at the
// first read-only one.
template <class Def, class Match>
Def* lastUserMatch(const RWOrdered& list, Match match) {
    for (size_t i = list.entries(); i-- > 0;) {
        auto* d = static_cast<Def*>(list[i]);
        if (d->readOnly()) break;
        if (match(*d)) return d;
    }
    return nullptr;
}
}  // namespace

bool AttributeFactory::addFilterDefinition(FilterDefinition* def) {
    return addOnce(_filterDefinitions, def);
}

bool AttributeFactory::addLabelDefinition(LabelDefinition* def) {
    return addOnce(_labelDefinitions, def);
}

void AttributeFactory::addFilters(RWOrdered& list) {
    addAll<FilterDefinition>(_filterDefinitions, list);
}

void AttributeFactory::addLabels(RWOrdered& list) {
    addAll<LabelDefinition>(_labelDefinitions, list);
}

FilterDefinition* AttributeFactory::removeFilterDefinition(FilterDefinition* def) {
    return static_cast<FilterDefinition*>(removeHeld(_filterDefinitions, def));
}

LabelDefinition* AttributeFactory::removeLabelDefinition(LabelDefinition* def) {
    return static_cast<LabelDefinition*>(removeHeld(_labelDefinitions, def));
}

void AttributeFactory::removeLabels(RWOrdered& list) {
    for (size_t i = 0; i < list.entries(); ++i) {
        for (size_t j = 0; j < _labelDefinitions.entries(); ++j) {
            if (_labelDefinitions[j]->isEqual(list[i])) {
                delete static_cast<LabelDefinition*>(_labelDefinitions.removeAt(j));
                break;
            }
        }
        delete static_cast<LabelDefinition*>(list[i]);
    }
    list.clear();
}

FilterDefinition* AttributeFactory::findFilterDefinition(const RWEString& name) const {
    return definitionNamed<FilterDefinition>(_filterDefinitions, name);
}

LabelDefinition* AttributeFactory::findLabelDefinition(const RWEString& name) const {
    return definitionNamed<LabelDefinition>(_labelDefinitions, name);
}

void AttributeFactory::removeUserFilters() {
    removeUser<FilterDefinition>(_filterDefinitions);
}

void AttributeFactory::removeUserLabels() {
    removeUser<LabelDefinition>(_labelDefinitions);
}

bool AttributeFactory::updateFilterDefinition(const FilterDefinition& def) {
    auto* target = lastUserMatch<FilterDefinition>(
        _filterDefinitions, [&](const FilterDefinition& d) { return d.name() == def.name(); });
    if (!target) return false;
    if (target != &def) *target = def;
    return true;
}

bool AttributeFactory::updateLabelDefinition(const LabelDefinition& match, const LabelDefinition& def) {
    auto* target = lastUserMatch<LabelDefinition>(
        _labelDefinitions, [&](const LabelDefinition& d) { return d.isEqual(&match); });
    if (!target) return false;
    if (target != &def) {
        const RWEString keep = target->name();
        *target = def;
        target->setName(keep);
    }
    return true;
}

void AttributeFactory::copyDefinitionsOf(const AttributeFactory& other) {
    destroyDefinitions();
    // Each package owns its definitions: the copies belong to this package.
    for (size_t i = 0; i < other._filterDefinitions.entries(); ++i) {
        auto* f = new FilterDefinition(*static_cast<FilterDefinition*>(other._filterDefinitions[i]));
        f->attributeFactory(this);
        _filterDefinitions.append(f);
    }
    for (size_t i = 0; i < other._labelDefinitions.entries(); ++i) {
        auto* l = static_cast<LabelDefinition*>(other._labelDefinitions[i]);
        _labelDefinitions.append(new LabelDefinition(this, l->name().data(), l->asString().data(),
                                                     l->readOnly()));
    }
}

void AttributeFactory::destroyDefinitions() {
    while (_filterDefinitions.entries()) delete static_cast<FilterDefinition*>(_filterDefinitions.removeLast());
    while (_labelDefinitions.entries()) delete static_cast<LabelDefinition*>(_labelDefinitions.removeLast());
}

void AttributeFactory::replayEntry(const FormFileEntry& entry) {
    _replayEntry = std::make_shared<const FormFileEntry>(entry);
}
