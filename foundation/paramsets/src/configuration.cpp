#include "paramsets/configuration.h"

#include <algorithm>
#include <iostream>

#include "paramnames.h"
#include "paramsets/configmanager.h"
#include "paramsets/parameter.h"
#include "paramsets/parameterlist.h"
#include "paramtrace.h"
#include "sysutil/formfile.h"
#include "tracelog/output.h"

namespace {

const paramsets::ClassTrace trace;

const char* const kSyntaxRule =
    "(CONFIGURATION 0 1                               (REDEFINES 1 1 0 1)            "
    "                 (VALUES 0 0 1 1                                   (STRING 2 2  "
    "                                     (DESCRIPTION 1 -1 0 1)                     "
    "     (EDITABLE 1 1 0 1)                              (OVERRIDABLE 1 1 0 1)      "
    "                     (HIDDEN 1 1 0 1)                              )            "
    "                                   (DATE 2 2                                    "
    "     (DESCRIPTION 1 -1 0 1)                          (EDITABLE 1 1 0 1)         "
    "                     (OVERRIDABLE 1 1 0 1)                           (HIDDEN 1 1"
    " 0 1)                              )                                            "
    "   (TIME 2 2                                         (DESCRIPTION 1 -1 0 1)     "
    "                     (EDITABLE 1 1 0 1)                              (OVERRIDABL"
    "E 1 1 0 1)                           (HIDDEN 1 1 0 1)                           "
    "   )                                               (\"DATE RANGE\" 2 2          "
    "                     (DESCRIPTION 1 -1 0 1)                          (EDITABLE 1"
    " 1 0 1)                              (OVERRIDABLE 1 1 0 1)                      "
    "     (HIDDEN 1 1 0 1)                              )                            "
    "                   (\"TIME RANGE\" 2 2                               (DESCRIPTIO"
    "N 1 -1 0 1)                          (EDITABLE 1 1 0 1)                         "
    "     (OVERRIDABLE 1 1 0 1)                           (HIDDEN 1 1 0 1)           "
    "                   )                                               (\"TIME SLICE"
    "\" 2 2                               (DESCRIPTION 1 -1 0 1)                     "
    "     (EDITABLE 1 1 0 1)                              (OVERRIDABLE 1 1 0 1)      "
    "                     (HIDDEN 1 1 0 1)                              )            "
    "                                   (REAL 2 2                                    "
    "     (DESCRIPTION 1 -1 0 1)                          (EDITABLE 1 1 0 1)         "
    "                     (OVERRIDABLE 1 1 0 1)                           (HIDDEN 1 1"
    " 0 1)                                (RANGE 0 0 0 1                             "
    "       (LOW 1 1 0 1)                                   (HIGH 1 1 0 1)           "
    "                     )                                             )            "
    "                                   (.* 0 0 0 -1 recurse)                        "
    " )                                             )";

// The name without the first qualifier (":" and what follows up to the next ':' or '.').
RWCString withoutQualifier(const RWCString& name) {
    const size_t colon = name.first(':');
    if (colon == RW_NPOS) return name;
    size_t end = colon + 1;
    while (end < name.length() && name.data()[end] != ':' && name.data()[end] != '.') ++end;
    std::string s = name.str();
    s.erase(colon, end - colon);
    return RWCString(std::move(s));
}

RWCString parentPath(const RWCString& path) {
    const size_t dot = path.last('.');
    return dot == RW_NPOS ? RWCString() : RWCString(path.str().substr(0, dot));
}

RWCString lastComponent(const RWCString& path) {
    const size_t dot = path.last('.');
    return dot == RW_NPOS ? path : RWCString(path.str().substr(dot + 1));
}

}  // namespace

// ---- Construction ----

void CVConfiguration::initialise(const char* function) {
    values_ = std::make_unique<ParameterList>(*this, "", "VALUES");
    if (GlobalDefaultBaseConfig) baseConfig(GlobalDefaultBaseConfig, 1);
    trace(2, function, "this = " + paramsets::addressText(this));
}

CVConfiguration::CVConfiguration(const RWEString& sourceFile, int editable)
    : sourceFile_(sourceFile), editable_(editable) {
    initialise("CVConfiguration::CVConfiguration(sourceFile)");
}

CVConfiguration::CVConfiguration(const RWEString& name) : name_(name) {
    initialise("CVConfiguration::CVConfiguration(name)");
}

CVConfiguration::CVConfiguration(const CVConfiguration& other)
    : RWEModel(),
      RWEModelClient(),
      name_(other.name_),
      sourceFile_(other.sourceFile_),
      baseConfigName_(other.baseConfigName_),
      baseConfig_(other.baseConfig_),
      editable_(other.editable_),
      values_(std::make_unique<ParameterList>(*other.values_)) {
    values_->owningConfiguration(this, 1);
    trace(2, "CVConfiguration::CVConfiguration(const CVConfiguration)",
          "this = " + paramsets::addressText(this));
}

CVConfiguration::~CVConfiguration() {
    trace(2, "CONFIG TRACE: CVConfiguration::~CVConfiguration()",
          "this = " + paramsets::addressText(this) + " " + name_);
    if (GlobalCurrentConfig == this) GlobalCurrentConfig = nullptr;
    if (GlobalDefaultBaseConfig == this) GlobalDefaultBaseConfig = nullptr;
    // Sets of the manager built on this one must not keep its parameters or point at it.
    if (GlobalConfigManager) {
        for (int i = 0; i < GlobalConfigManager->configurationCount(); ++i) {
            CVConfiguration* other = GlobalConfigManager->configuration(i);
            if (other == this || !other->isDerivedFrom(this)) continue;
            other->clearFlatList();
            if (other->baseConfig_ == this) other->baseConfig_ = nullptr;
        }
    }
    deregisterAll();
    changed(DESTROYING);
    flat_.reset();
    values_->clearAndDestroy();
}

void CVConfiguration::unlinkForDestruction() {
    deregisterAll();
    flat_.reset();
    baseConfig_ = nullptr;
}

CVConfiguration* CVConfiguration::copy() const {
    return new CVConfiguration(*this);
}

// ---- Names and base ----

void CVConfiguration::name(const RWEString& s, int notify) {
    name_ = s;
    if (notify) changed(CHANGED);
}

void CVConfiguration::sourceFile(const RWEString& s) {
    sourceFile_ = s;
    changed(CHANGED);
}

void CVConfiguration::baseConfigName(const RWEString& s) {
    baseConfigName_ = s;
    changed(CHANGED);
}

void CVConfiguration::baseConfig(CVConfiguration* base, int notify) {
    if (base && (base == this || base->isDerivedFrom(this))) {
        trace(1, "CVConfiguration::baseConfig(val)", "loop detected");
        base = nullptr;
    }
    if (base == baseConfig_) return;
    baseConfig_ = base;
    if (base) baseConfigName_ = base->name_;
    generateFlatList();  // the flat list follows the new chain
    if (notify) changed(CHANGED);
}

void CVConfiguration::baseChain(std::vector<CVConfiguration*>& chain) const {
    for (CVConfiguration* s = baseConfig_; s && s != this; s = s->baseConfig_) {
        if (std::find(chain.begin(), chain.end(), s) != chain.end()) break;
        chain.push_back(s);
    }
}

int CVConfiguration::isDerivedFrom(const CVConfiguration* c) const {
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    return c && std::find(chain.begin(), chain.end(), c) != chain.end();
}

int CVConfiguration::inBaseChain(const RWEModel* model) const {
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    for (CVConfiguration* s : chain)
        if (static_cast<const RWEModel*>(s) == model) return 1;
    return 0;
}

void CVConfiguration::checkBaseConfigs() {
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    for (CVConfiguration* s : chain) {
        if (s->baseConfig_ != this) continue;
        trace(1, "CVConfiguration::checkBaseConfigs()", "had loop in base config list");
        s->baseConfig(nullptr, 1);
    }
}

// ---- Look-ups ----

ParameterList* CVConfiguration::parameterList(const RWCString& path) {
    return values_->subList(path, 0);
}

ParameterList* CVConfiguration::owningSubList(const RWEString& fullName) {
    return values_->owningSubList(fullName, 0);
}

Parameter* CVConfiguration::parameter(const RWCString& name, int makeOverride, int warn) {
    const RWCString plain = withoutQualifier(name);
    const size_t dot = plain.last('.');
    ParameterList* list = dot == RW_NPOS ? values_.get() : parameterList(parentPath(plain));
    Parameter* found = list ? list->parameter(RWEString(lastComponent(plain))) : nullptr;
    if (found || !baseConfig_) return found;
    found = baseConfig_->parameter(name, 0, 1);
    if (found && makeOverride) found = this->makeOverride(found, warn, 1);
    return found;
}

RWEString CVConfiguration::parameterValueAsString(const RWCString& name, const char* format) {
    RWEString out;
    if (parameterValueAsString(name, out, format)) return out;
    return "XXX parameter " + name + " unset XXX";
}

int CVConfiguration::parameterValueAsString(const RWCString& name, RWEString& out,
                                            const char* format) {
    Parameter* p = parameter(name, 0, 1);
    if (!p) return 0;
    const char* qualifier = paramsets::qualifierOf(name);
    out = format ? p->valueAsString(qualifier, format) : p->valueAsString(qualifier);
    return 1;
}

int CVConfiguration::parameterValueAsInt(const RWCString& name) {
    Parameter* p = parameter(name, 0, 1);
    return p ? p->valueAsInt() : 0;
}

double CVConfiguration::parameterValueAsDouble(const RWCString& name) {
    Parameter* p = parameter(name, 0, 1);
    return p ? p->valueAsDouble() : 0.0;
}

int CVConfiguration::parameterValueAsBoolean(const RWCString& name) {
    Parameter* p = parameter(name, 0, 1);
    return p ? p->valueAsBoolean() : 0;
}

// ---- Changes ----

Parameter* CVConfiguration::createParameter(const RWEString& typeName, const RWEString& fullName,
                                            int notify) {
    Parameter* result = nullptr;
    if (ParameterList* own = values_->owningSubList(fullName, 0))
        result = own->parameter(RWEString(lastComponent(fullName)));
    if (!result) {
        ParameterList* list = values_->owningSubList(fullName, 1);
        std::unique_ptr<Parameter> made(
            list ? list->createParameter(typeName, lastComponent(fullName)) : nullptr);
        if (!made) return nullptr;
        result = addParameter(made.get(), notify);
        if (result == made.get()) made.release();
    }
    return result && result->typeName() == typeName ? result : nullptr;
}

int CVConfiguration::setParameterFromString(const RWCString& name, const RWEString& text,
                                            int notify, int create) {
    Parameter* p = parameter(name, 0, 1);
    int created = 0;
    if (!p && create) {
        p = createParameter("STRING", name, 1);
        created = p != nullptr;
    }
    const int result = p ? setParameterFromString(p, text, notify) : 0;
    if (created && notify) changed(CHANGED);
    return result;
}

int CVConfiguration::setParameterFromString(Parameter* p, const RWEString& text, int notify) {
    if (!p) return 0;
    const bool inherited = p->owningConfiguration() != this;
    if (inherited) p = makeOverride(p, notify, 1);
    if (!p) return 0;
    p->valueFromString(text, notify);
    // Watchers of the set learn that a parameter of its own now stands for the base's.
    if (inherited && notify) changed(CHANGED);
    return 1;
}

Parameter* CVConfiguration::addParameter(Parameter* p, int notify) {
    if (!p) return nullptr;
    ParameterList* list = values_->owningSubList(p->fullName(), 1);
    if (!list) return nullptr;
    p->owningConfiguration(*this);
    Parameter* added = list->addParameter(p, notify);
    if (added != p || !flat_) return added;
    ParameterList* flat = flat_->owningSubList(p->fullName(), 0);
    if (!flat) {
        trace(1, "CVConfiguration::addParameter(...)", "invalid list name when adding parameter");
        generateFlatList();
    } else if (Parameter* shown = flat->find(p)) {
        flat->exchangeParameters(shown, p, notify);
    } else {
        flat->addParameter(p, notify);
    }
    return added;
}

Parameter* CVConfiguration::removeParameter(Parameter* p, int notify) {
    if (!p || p->owningConfiguration() != this) {
        trace(1, "CVConfiguration::removeParameter(..)",
              "attempting to remove parameter which doesn't belong to this config.");
        return nullptr;
    }
    ParameterList* list = values_->owningSubList(p->fullName(), 0);
    Parameter* removed = list ? list->removeParameter(p, notify) : nullptr;
    if (!removed || !flat_) return removed;
    ParameterList* flat = flat_->owningSubList(removed->fullName(), 0);
    if (!flat) {
        trace(1, "CVConfiguration::removeParameter(..)",
              "invalid list name when removing parameter");
        return removed;
    }
    // An inherited parameter of that name shows again in its place.
    Parameter* inherited =
        baseConfig_ ? baseConfig_->parameter(removed->fullName(), 0, 1) : nullptr;
    if (!inherited || !flat->exchangeParameters(removed, inherited, notify))
        flat->removeParameter(removed, notify);
    return removed;
}

Parameter* CVConfiguration::removeOverride(Parameter* p, int notify) {
    if (!p || p->owningConfiguration() != this || !baseConfig_) return nullptr;
    if (!baseConfig_->parameter(p->fullName(), 0, 1)) return nullptr;
    return removeParameter(p, notify);
}

ParameterList* CVConfiguration::addList(ParameterList* list, int notify) {
    if (!list) return nullptr;
    ParameterList* owner = values_->owningSubList(list->fullName(), 1);
    if (!owner) return nullptr;
    ParameterList* added = owner->addList(list, 0);
    if (added != list) return added;
    list->owningConfiguration(this, 1);
    if (flat_) {
        ParameterList* flatOwner = flat_->owningSubList(list->fullName(), 0);
        if (!flatOwner) {
            trace(1, "CVConfiguration::addList(..)", "invalid list name when adding list.");
        } else {
            auto shown = std::make_unique<ParameterList>(*this, list->fullName(), list->name());
            shown->overlay(*list);
            if (flatOwner->addList(shown.get(), notify) == shown.get()) shown.release();
        }
    }
    if (notify) changed(CHANGED);
    return added;
}

ParameterList* CVConfiguration::removeList(ParameterList* list, int notify) {
    if (!list) return nullptr;
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    for (CVConfiguration* base : chain)
        if (base->parameterList(list->fullName())) return nullptr;
    ParameterList* owner = values_->owningSubList(list->fullName(), 0);
    ParameterList* removed = owner ? owner->removeList(list, 0) : nullptr;
    if (!removed) return nullptr;
    if (flat_) {
        ParameterList* flatOwner = flat_->owningSubList(removed->fullName(), 0);
        std::unique_ptr<ParameterList> shown(flatOwner ? flatOwner->removeList(removed, 0)
                                                       : nullptr);
        if (!shown) trace(1, "CVConfiguration::removeList(...)", "ERROR");
    }
    if (notify) changed(CHANGED);
    return removed;
}

Parameter* CVConfiguration::makeOverride(Parameter* p, int notify, int warn) {
    if (!p) return nullptr;
    ParameterList* own = values_->owningSubList(p->fullName(), 0);
    if (Parameter* present =
            own ? own->parameter(RWEString(lastComponent(p->fullName()))) : nullptr) {
        if (warn)
            trace(1, "CVConfiguration::makeOverride(...)",
                  "inappropriately trying to override parameter already overridden.");
        return present;
    }
    ParameterList* list = values_->owningSubList(p->fullName(), 1);
    if (!list) return nullptr;
    std::unique_ptr<Parameter> copy(p->copy());
    copy->owningConfiguration(*this);
    if (list->addParameter(copy.get(), notify) != copy.get()) return nullptr;
    Parameter* made = copy.release();
    if (flat_) {
        if (ParameterList* flat = flat_->owningSubList(made->fullName(), 0))
            if (!flat->exchangeParameters(p, made, notify)) flat->addParameter(made, notify);
    }
    return made;
}

void CVConfiguration::makeOverrides(ParameterList& list) {
    std::vector<Parameter*> parameters;
    for (int i = 0; i < list.parameterCount(); ++i) parameters.push_back(list.parameter(i));
    for (Parameter* p : parameters) makeOverride(p, 1, 1);
    std::vector<ParameterList*> subLists;
    for (int i = 0; i < list.subListCount(); ++i) subLists.push_back(list.subList(i));
    for (ParameterList* sub : subLists) makeOverrides(*sub);
}

void CVConfiguration::flattenSelf() {
    changed(PRE_CHANGE);
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    for (CVConfiguration* base : chain) {
        if (base == GlobalDefaultBaseConfig) break;
        makeOverrides(*base->values_);
    }
    if (baseConfig_ != GlobalDefaultBaseConfig) baseConfig(GlobalDefaultBaseConfig, 1);
    changed(CHANGED);
}

void CVConfiguration::replicate(const CVConfiguration& other) {
    if (&other == this) return;
    trace(1, "CVConfiguration::duplicate(other)", other.name_);
    changed(PRE_CHANGE);
    deregisterAll();
    values_->clearAndDestroy();
    if (flat_) flat_->clear();
    changed(CLEARED);
    baseConfig(other.baseConfig_, 0);
    values_->replicate(*other.values_);
    values_->owningConfiguration(this, 1);
    if (flat_) generateFlatList();
    changed(CHANGED);
}

// ---- The flat list ----

ParameterList* CVConfiguration::flatList() {
    if (!flat_) {
        flat_ = std::make_unique<ParameterList>(*this, "", "VALUES");
        generateFlatList();
    }
    return flat_.get();
}

void CVConfiguration::generateFlatList() {
    if (!flat_) return;
    deregisterAll();
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    ParameterList merged(*this, "", "VALUES");
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) merged.overlay(*(*it)->values_);
    merged.overlay(*values_);
    const int changedSomething = meldList(*flat_, merged);
    registerFlatList(*flat_);
    for (CVConfiguration* base : chain) registerWith(base);
    if (changedSomething) flat_->changed(CHANGED);
}

int CVConfiguration::meldList(ParameterList& target, ParameterList& source) {
    int changedSomething = 0;
    auto namedSubList = [](ParameterList& list, const RWEString& name) -> ParameterList* {
        for (int i = 0; i < list.subListCount(); ++i)
            if (list.subList(i)->name() == name) return list.subList(i);
        return nullptr;
    };
    for (int i = 0; i < source.subListCount(); ++i) {
        ParameterList& s = *source.subList(i);
        ParameterList* t = namedSubList(target, s.name());
        if (!t) {
            t = target.addList(new ParameterList(*this, s.fullName(), s.name()), 0);
            changedSomething = 1;
        }
        if (meldList(*t, s)) changedSomething = 1;
    }
    for (int i = target.subListCount() - 1; i >= 0; --i) {
        if (namedSubList(source, target.subList(i)->name())) continue;
        delete target.removeList(i, 0);
        changedSomething = 1;
    }
    for (int i = 0; i < source.parameterCount(); ++i) {
        Parameter* q = source.parameter(i);
        Parameter* shown = target.find(q);
        if (!shown) {
            target.insertParameter(q, i, 0);
            changedSomething = 1;
        } else if (shown != q) {
            // Same name, another object: the nearer set's parameter replaces it.
            target.exchangeParameters(shown, q, 0);
            changedSomething = 1;
        }
    }
    for (int i = target.parameterCount() - 1; i >= 0; --i) {
        if (source.find(target.parameter(i))) continue;
        target.removeParameter(i, 0);
        changedSomething = 1;
    }
    return changedSomething;
}

void CVConfiguration::registerFlatList(ParameterList& list) {
    for (int i = 0; i < list.subListCount(); ++i) registerFlatList(*list.subList(i));
    std::vector<CVConfiguration*> chain;
    baseChain(chain);
    for (CVConfiguration* base : chain) {
        RWCString path = list.fullName();
        ParameterList* watched = nullptr;
        while (!watched && !path.isNull()) {
            watched = base->values_->subList(path, 0);
            if (!watched) path = parentPath(path);
        }
        if (!watched) watched = base->values_.get();
        registerWith(watched);
        if (watched != base->values_.get())
            registerWith(base->values_->owningSubList(watched->fullName(), 0));
    }
}

void CVConfiguration::clearFlatList() {
    if (!flat_) return;
    flat_->changed(PRE_CLEAR);
    if (flat_->dependentCount() > 0)
        flat_->clear();
    else
        flat_.reset();
}

void CVConfiguration::dropFlatList() {
    if (!flat_) return;
    if (flat_->dependentCount() > 0) {
        trace(1, "CVConfiguration::dropFlatList()", "not dropped");
        return;
    }
    deregisterAll();
    flat_.reset();
    trace(1, "CVConfiguration::dropFlatList()", "dropped");
}

void CVConfiguration::updateFrom(RWEModel* model, RWEModelChangeType type) {
    if (inBaseChain(model)) {
        if (type == PRE_CHANGE) {
            baseChanging_ = 1;
            deregisterAll();
            clearFlatList();
            registerWith(model);
        } else if (baseChanging_) {
            if (type == POST_CHANGE) {
                generateFlatList();
                baseChanging_ = 0;
            } else if (type == DESTROYING) {
                trace(1, "CVConfiguration::updateFrom(...)", "internal error");
            }
        } else if (type == CHANGED) {
            generateFlatList();
        }
        // A base that goes takes its parameters with it.
        if (type == DESTROYING) {
            clearFlatList();
            if (static_cast<RWEModel*>(baseConfig_) == model) baseConfig_ = nullptr;
        }
    } else if (type == CHANGED || type == POST_CHANGE) {
        generateFlatList();
    }
    RWEModelClient::updateFrom(model, type);
}

// ---- Reading and writing ----

int CVConfiguration::readEntry(FormFileEntry& entry) {
    if (name_.isNull())
        name_ = entry.numberOfStrings() > 0 ? RWEString(entry.string(0)) : "anonymous";
    for (RWCollectable* item : entry.entries()) {
        FormFileEntry& child = *static_cast<FormFileEntry*>(item);
        if (child.name() == "REDEFINES" && child.numberOfStrings() > 0) {
            baseConfig_ = nullptr;
            baseConfigName(child.string(0));
        } else if (child.name() == "VALUES") {
            values_->readEntry(child);
            values_->changed(LOADED);
        } else {
            cvWriteLine(std::cerr, paramsets::messageWithEntry(
                                       "ERROR: unrecognised entry in Parameter Set:", child));
        }
    }
    generateFlatList();
    changed(LOADED);
    return name_.isNull() ? 0 : 1;
}

FormFileEntry* CVConfiguration::formFileEntry() const {
    auto e = std::make_unique<FormFileEntry>("CONFIGURATION", 1, 2);
    e->addvalue(name_);
    if (baseConfig_) e->newentry("REDEFINES", baseConfig_->name_.data());
    if (values_->writeList()) e->newentry(values_->formFileEntry(), -1);
    return e.release();
}

const char* CVConfiguration::syntaxRule() {
    return kSyntaxRule;
}

FormFileEntry* CVConfiguration::syntaxFFE() {
    auto rule = std::make_unique<FormFileEntry>();
    rule->readFromString(kSyntaxRule);
    return rule.release();
}

int CVConfiguration::compareTo(const RWCollectable* other) const {
    const auto* c = dynamic_cast<const CVConfiguration*>(other);
    return c ? name_.compareTo(c->name_) : RWCollectable::compareTo(other);
}

unsigned CVConfiguration::hash() const {
    return name_.hash();
}

bool CVConfiguration::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const CVConfiguration*>(other) && compareTo(other) == 0;
}
