// The named filters and labels a package owns.
#include "oldgateway/appgateway.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/attributefactorylist.h"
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

// A definition equal to a held one (a filter of the same name, a label of the same name
// and parts) is refused like the same object.
bool addOnce(RWOrdered& list, RWCollectable* def) {
    if (!def) return false;
    for (size_t i = 0; i < list.entries(); ++i)
        if (list[i] == def || list[i]->isEqual(def)) return false;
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

void AttributeFactory::notifyFilter(int notify, FilterDefinition* def) {
    if (AppGateWay* g = notify ? appGateWay() : nullptr) g->gateFilterEvents(this, def);
}

void AttributeFactory::notifyLabel(int notify, LabelDefinition* def) {
    if (AppGateWay* g = notify ? appGateWay() : nullptr) g->gateLabelEvents(this, def);
}

bool AttributeFactory::addFilterDefinition(FilterDefinition* def, int notify) {
    if (!addOnce(_filterDefinitions, def)) return false;
    notifyFilter(notify, def);
    return true;
}

bool AttributeFactory::addLabelDefinition(LabelDefinition* def, int notify) {
    if (!addOnce(_labelDefinitions, def)) return false;
    notifyLabel(notify, def);
    return true;
}

void AttributeFactory::addFilters(RWOrdered& list, int notify) {
    const auto* last = list.entries() ? static_cast<FilterDefinition*>(list.last()) : nullptr;
    addAll<FilterDefinition>(_filterDefinitions, list);
    if (last && held(_filterDefinitions, last)) notifyFilter(notify, const_cast<FilterDefinition*>(last));
}

void AttributeFactory::addLabels(RWOrdered& list, int notify) {
    const auto* last = list.entries() ? static_cast<LabelDefinition*>(list.last()) : nullptr;
    addAll<LabelDefinition>(_labelDefinitions, list);
    if (last && held(_labelDefinitions, last)) notifyLabel(notify, const_cast<LabelDefinition*>(last));
}

FilterDefinition* AttributeFactory::removeFilterDefinition(FilterDefinition* def) {
    return static_cast<FilterDefinition*>(removeHeld(_filterDefinitions, def));
}

LabelDefinition* AttributeFactory::removeLabelDefinition(LabelDefinition* def, int notify) {
    auto* out = static_cast<LabelDefinition*>(removeHeld(_labelDefinitions, def));
    if (out) notifyLabel(notify, nullptr);
    return out;
}

void AttributeFactory::removeLabels(RWOrdered& list, int notify) {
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
    notifyLabel(notify, nullptr);
}

FilterDefinition* AttributeFactory::findFilterDefinition(const RWEString& name) const {
    return definitionNamed<FilterDefinition>(_filterDefinitions, name);
}

LabelDefinition* AttributeFactory::findLabelDefinition(const RWEString& name) const {
    return definitionNamed<LabelDefinition>(_labelDefinitions, name);
}

void AttributeFactory::removeUserFilters(int notify) {
    removeUser<FilterDefinition>(_filterDefinitions);
    notifyFilter(notify, nullptr);
}

void AttributeFactory::removeUserLabels(int notify) {
    removeUser<LabelDefinition>(_labelDefinitions);
    notifyLabel(notify, nullptr);
}

bool AttributeFactory::updateFilterDefinition(const FilterDefinition& def, int notify) {
    auto* target = lastUserMatch<FilterDefinition>(
        _filterDefinitions, [&](const FilterDefinition& d) { return d.name() == def.name(); });
    if (!target) return false;
    if (target != &def) *target = def;
    notifyFilter(notify, target);
    return true;
}

bool AttributeFactory::updateLabelDefinition(const LabelDefinition& match, const LabelDefinition& def,
                                             int notify) {
    auto* target = lastUserMatch<LabelDefinition>(
        _labelDefinitions, [&](const LabelDefinition& d) { return d.isEqual(&match); });
    if (!target) return false;
    if (target != &def) {
        const RWEString keep = target->name();
        *target = def;
        target->setName(keep);
    }
    notifyLabel(notify, target);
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

AppGateWay* AttributeFactory::appGateWay() const {
    return _factoryList ? _factoryList->owner() : nullptr;
}
