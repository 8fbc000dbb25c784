#include "paramsets/parameterlist.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "kit/exceptions.h"
#include "paramnames.h"
#include "paramsets/configuration.h"
#include "paramsets/typedparameters.h"
#include "paramtrace.h"
#include "sysutil/formfile.h"
#include "tracelog/output.h"

namespace {

const paramsets::ClassTrace trace;

const char* const kTypeNames[] = {"STRING",     "REAL",       "DATE",      "TIME",
                                  "DATE RANGE", "TIME RANGE", "TIME SLICE"};
constexpr int kTypeCount = 7;

template <class T>
Parameter* make(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name) {
    return new T(cfg, fullName, name);
}

using Maker = Parameter* (*)(CVConfiguration&, const RWCString&, const RWCString&);
const Maker kMakers[kTypeCount] = {make<StringParameter>,    make<RealParameter>,
                                   make<DateParameter>,      make<TimeParameter>,
                                   make<DateRangeParameter>, make<TimeRangeParameter>,
                                   make<TimeSliceParameter>};

[[noreturn]] void indexError(const char* where, int i, size_t n) {
    throw RWBoundsErr(std::string(where) + ": index " + std::to_string(i) + " out of range [0," +
                      std::to_string(n) + ")");
}

// The full name without its last component (the part "\.?[^.]+$"); the whole name when
// it ends in a dot.
RWCString withoutLastComponent(const RWCString& fullName) {
    if (fullName.isNull() || fullName.data()[fullName.length() - 1] == '.') return fullName;
    const size_t dot = fullName.last('.');
    return dot == RW_NPOS ? RWCString() : RWCString(fullName.str().substr(0, dot));
}

}  // namespace

ParameterList::ParameterList(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name)
    : owningConfiguration_(&cfg), name_(name), fullName_(fullName) {}

ParameterList::ParameterList(const ParameterList& other)
    : RWCollectable(other),
      RWEModel(),
      owningConfiguration_(other.owningConfiguration_),
      name_(other.name_),
      fullName_(other.fullName_),
      writeList_(other.writeList_) {
    replicate(other);
}

ParameterList::~ParameterList() {
    changed(DESTROYING);
}

ParameterList* ParameterList::copy() const {
    return new ParameterList(*this);
}

int ParameterList::compareTo(const RWCollectable* other) const {
    const auto* l = dynamic_cast<const ParameterList*>(other);
    return l ? name_.compareTo(l->name_) : RWCollectable::compareTo(other);
}

unsigned ParameterList::hash() const {
    return name_.hash();
}

bool ParameterList::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const ParameterList*>(other) && compareTo(other) == 0;
}

int ParameterList::readEntry(FormFileEntry& entry) {
    for (RWCollectable* item : entry.entries()) {
        FormFileEntry& child = *static_cast<FormFileEntry*>(item);
        std::unique_ptr<Parameter> fresh;
        if (child.numberOfStrings() >= 2)
            fresh.reset(createParameter(child.name(), child.string(0)));
        if (fresh) {
            // A repeated definition in this set updates the first one. A parameter found
            // in a base set is left alone: this set gets its own.
            Parameter* existing = owningConfiguration_
                                      ? owningConfiguration_->parameter(fresh->fullName(), 0, 1)
                                      : nullptr;
            if (existing && existing->owningConfiguration() == owningConfiguration_) {
                existing->readEntry(child);
                existing->changed(LOADED);
                continue;
            }
            fresh->readEntry(child);
            fresh->changed(LOADED);
            if (fresh->isValid())
                append(fresh.release());
            else
                cvWriteLine(std::cerr,
                            paramsets::messageWithEntry("ERROR: parameter invalid:", child));
            continue;
        }
        if (child.numberOfStrings() >= 1)
            cvWriteLine(std::cerr,
                        paramsets::messageWithEntry(
                            "Warning: Configuration Parameter subsection " + child.name() +
                                "has ignored strings after name.  Possible typo?",
                            child));
        if (ParameterList* sub = subList(child.name(), 1)) {
            sub->readEntry(child);
            sub->changed(LOADED);
        }
    }
    return 1;
}

FormFileEntry* ParameterList::formFileEntry() const {
    auto e = std::make_unique<FormFileEntry>(
        name_.data(), 0, static_cast<int>(parameters_.size() + subLists_.size()));
    for (const Parameter* p : parameters_) e->newentry(p->formFileEntry(), -1);
    for (const auto& sub : subLists_)
        if (sub->writeList()) e->newentry(sub->formFileEntry(), -1);
    return e.release();
}

void ParameterList::name(const RWEString& s, int notify) {
    name_ = s;
    if (notify) changed(CHANGED);
}

void ParameterList::fullName(const RWEString& s, int notify) {
    fullName_ = s;
    if (notify) changed(CHANGED);
}

RWEString ParameterList::makeFullName(const RWCString& n) const {
    return fullName_.isNull() ? RWEString(n) : fullName_ + "." + n;
}

void ParameterList::owningConfiguration(CVConfiguration* cfg, int recursive) {
    owningConfiguration_ = cfg;
    if (!recursive || !cfg) return;
    for (Parameter* p : parameters_) p->owningConfiguration(*cfg);
    for (auto& sub : subLists_) sub->owningConfiguration(cfg, 1);
}

Parameter* ParameterList::parameter(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= parameters_.size())
        indexError("ParameterList::parameter", i, parameters_.size());
    return parameters_[static_cast<size_t>(i)];
}

Parameter* ParameterList::parameter(const RWEString& name) {
    ParameterList* list = owningSubList(name, 1);
    if (!list) return nullptr;
    const size_t i = list->positionOf(makeFullName(name));
    return i == RW_NPOS ? nullptr : list->parameters_[i];
}

namespace {
// Below this many parameters a plain scan is as quick as the index.
constexpr size_t kIndexedFrom = 32;
}  // namespace

size_t ParameterList::positionOf(const RWEString& fullName) const {
    if (parameters_.size() < kIndexedFrom) {
        for (size_t i = 0; i < parameters_.size(); ++i)
            if (parameters_[i]->fullName() == fullName) return i;
        return RW_NPOS;
    }
    if (!indexClean_) {
        byName_.clear();
        byName_.reserve(parameters_.size() * 2);
        for (size_t i = 0; i < parameters_.size(); ++i) byName_.emplace(parameters_[i]->fullName().str(), i);
        indexClean_ = true;
    }
    const auto found = byName_.find(fullName.str());
    return found == byName_.end() ? RW_NPOS : found->second;
}

void ParameterList::append(Parameter* p) {
    parameters_.push_back(p);
    if (indexClean_) byName_.emplace(p->fullName().str(), parameters_.size() - 1);
}

size_t ParameterList::indexOf(const Parameter* p) const {
    if (!p) return RW_NPOS;
    // Equal parameters have equal full names: only a parameter of that name can match.
    const size_t first = positionOf(p->fullName());
    if (first == RW_NPOS) return RW_NPOS;
    for (size_t i = first; i < parameters_.size(); ++i)
        if (parameters_[i]->compareTo(p) == 0) return i;
    return RW_NPOS;
}

Parameter* ParameterList::find(const Parameter* p) const {
    const size_t i = indexOf(p);
    return i == RW_NPOS ? nullptr : parameters_[i];
}

Parameter* ParameterList::findParamPtr(const RWEModel* m) const {
    for (Parameter* p : parameters_)
        if (static_cast<const RWEModel*>(p) == m) return p;
    for (const auto& sub : subLists_)
        if (Parameter* p = sub->findParamPtr(m)) return p;
    return nullptr;
}

Parameter* ParameterList::addParameter(Parameter* p, int notify) {
    if (!p) return nullptr;
    if (Parameter* present = find(p)) return present;
    append(p);
    if (notify) changed(CHANGED);
    return p;
}

Parameter* ParameterList::insertParameter(Parameter* p, int pos, int notify) {
    if (!p) return nullptr;
    const size_t at = pos < 0 ? 0 : std::min(static_cast<size_t>(pos), parameters_.size());
    parameters_.insert(parameters_.begin() + static_cast<std::ptrdiff_t>(at), p);
    indexClean_ = false;
    if (notify) changed(CHANGED);
    return p;
}

Parameter* ParameterList::removeParameter(const Parameter* p, int notify) {
    const size_t i = indexOf(p);
    return i == RW_NPOS ? nullptr : removeParameter(static_cast<int>(i), notify);
}

Parameter* ParameterList::removeParameter(int pos, int notify) {
    if (pos < 0 || static_cast<size_t>(pos) >= parameters_.size()) return nullptr;
    Parameter* removed = parameters_[static_cast<size_t>(pos)];
    parameters_.erase(parameters_.begin() + pos);
    indexClean_ = false;
    if (notify) changed(CHANGED);
    return removed;
}

Parameter* ParameterList::exchangeParameters(const Parameter* old, Parameter* newParameter,
                                             int notify) {
    const size_t i = indexOf(old);
    if (i == RW_NPOS || !newParameter) return nullptr;
    Parameter* replaced = parameters_[i];
    parameters_[i] = newParameter;
    indexClean_ = false;
    if (notify) changed(CHANGED);
    return replaced;
}

ParameterList* ParameterList::subList(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= subLists_.size())
        indexError("ParameterList::subList", i, subLists_.size());
    return subLists_[static_cast<size_t>(i)].get();
}

size_t ParameterList::subListIndex(const RWCString& name) const {
    for (size_t i = 0; i < subLists_.size(); ++i)
        if (subLists_[i]->name() == name) return i;
    return RW_NPOS;
}

ParameterList* ParameterList::subList(const RWEString& path, int create) {
    const size_t dot = path.first('.');
    const RWCString first = dot == RW_NPOS ? RWCString(path) : RWCString(path.str().substr(0, dot));
    if (first.isNull()) {
        trace(1, "ParameterList::subList(...)", "invalid list name " + path);
        return nullptr;
    }
    ParameterList* list = nullptr;
    const size_t i = subListIndex(first);
    if (i != RW_NPOS) {
        list = subLists_[i].get();
    } else if (create && owningConfiguration_) {
        subLists_.push_back(
            std::make_unique<ParameterList>(*owningConfiguration_, makeFullName(first), first));
        list = subLists_.back().get();
    }
    if (!list || dot == RW_NPOS) return list;
    return list->subList(RWEString(path.str().substr(dot + 1)), create);
}

ParameterList* ParameterList::owningSubList(const RWEString& fullName, int create) {
    const RWCString rest = withoutLastComponent(fullName);
    return rest.isNull() ? this : subList(rest, create);
}

ParameterList* ParameterList::deepestSubList(const RWEString& path) {
    RWCString at = path;
    while (!at.isNull()) {
        if (ParameterList* list = subList(at, 0)) return list;
        const size_t dot = at.last('.');
        at = dot == RW_NPOS ? RWCString() : RWCString(at.str().substr(0, dot));
    }
    return this;
}

ParameterList* ParameterList::addList(ParameterList* l, int notify) {
    if (!l) return nullptr;
    const size_t i = subListIndex(l->name());
    if (i != RW_NPOS) return subLists_[i].get();
    subLists_.emplace_back(l);
    if (notify) changed(CHANGED);
    return l;
}

ParameterList* ParameterList::removeList(const ParameterList* l, int notify) {
    const size_t i = l ? subListIndex(l->name()) : RW_NPOS;
    return i == RW_NPOS ? nullptr : removeList(static_cast<int>(i), notify);
}

ParameterList* ParameterList::removeList(int pos, int notify) {
    if (pos < 0 || static_cast<size_t>(pos) >= subLists_.size()) return nullptr;
    ParameterList* removed = subLists_[static_cast<size_t>(pos)].release();
    subLists_.erase(subLists_.begin() + pos);
    if (notify) changed(CHANGED);
    return removed;
}

Parameter* ParameterList::createParameter(const RWCString& typeName, const RWCString& name) {
    if (!owningConfiguration_) return nullptr;
    for (int i = 0; i < kTypeCount; ++i)
        if (typeName == kTypeNames[i])
            return kMakers[i](*owningConfiguration_, makeFullName(name), name);
    return nullptr;
}

void ParameterList::overlay(ParameterList& other) {
    for (Parameter* q : other.parameters_) {
        Parameter* found = nullptr;
        for (Parameter* p : parameters_)
            if (p->name() == q->name()) {
                found = p;
                break;
            }
        if (found)
            exchangeParameters(found, q, 1);
        else
            addParameter(q, 1);
    }
    for (const auto& s : other.subLists_)
        if (ParameterList* mine = subList(s->name(), 1)) mine->overlay(*s);
}

void ParameterList::replicate(const ParameterList& other) {
    for (const Parameter* p : other.parameters_) append(p->copy());
    for (const auto& sub : other.subLists_) subLists_.emplace_back(sub->copy());
    owningConfiguration(owningConfiguration_, 1);
}

int ParameterList::allHidden() const {
    for (const Parameter* p : parameters_)
        if (!p->hidden()) return 0;
    for (const auto& sub : subLists_)
        if (!sub->allHidden()) return 0;
    return 1;
}

void ParameterList::clear() {
    parameters_.clear();
    indexClean_ = false;
    for (auto& sub : subLists_) sub->clearParameters();
    std::vector<std::unique_ptr<ParameterList>> gone;
    gone.swap(subLists_);
    gone.clear();
    changed(CLEARED);
}

void ParameterList::clearAndDestroy() {
    // Taken out before they go, so that nobody finds them here while they are destroyed.
    std::vector<Parameter*> parameters;
    parameters.swap(parameters_);
    indexClean_ = false;
    for (Parameter* p : parameters) delete p;
    std::vector<std::unique_ptr<ParameterList>> subLists;
    subLists.swap(subLists_);
    for (auto& sub : subLists) sub->clearAndDestroy();
    subLists.clear();
    changed(CLEARED);
}

int ParameterList::parameterTypeCount() {
    return kTypeCount;
}

const char* const* ParameterList::parameterTypeNames() {
    return kTypeNames;
}

int ParameterList::isTypeName(const RWCString& s) {
    for (const char* t : kTypeNames)
        if (s == t) return 1;
    return 0;
}
