// The parameter base and the text and real parameters.
#include "paramsets/parameter.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "paramnames.h"
#include "paramsets/configuration.h"
#include "paramsets/typedparameters.h"
#include "safeformat.h"
#include "sysutil/formfile.h"
#include "tracelog/output.h"
#include "kit/leadingnumber.h"

namespace {

const char* const kYes = "YES";

// A flag child: 1 exactly when its first value is "YES".
void readFlag(FormFileEntry& entry, const char* label, Parameter& p,
              void (Parameter::*set)(int, int)) {
    FormFileEntry* child = entry.namedentry(label, 0);
    if (!child) return;
    const int on = child->numberOfStrings() > 0 && child->string(0) == kYes;
    (p.*set)(on, 1);
}

int clampToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

int textToInt(const RWCString& text) {
    return rwLeadingInt(text.data());
}

}  // namespace

// ---- Parameter ----

Parameter::Parameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name)
    : owningConfiguration_(&cfg), name_(name), fullName_(fullName) {}

Parameter::Parameter(const Parameter& other)
    : RWCollectable(other),
      RWEModel(),
      owningConfiguration_(other.owningConfiguration_),
      typeName_(other.typeName_),
      name_(other.name_),
      fullName_(other.fullName_),
      description_(other.description_),
      editable_(other.editable_),
      overridable_(other.overridable_),
      hidden_(other.hidden_),
      edited_(other.edited_) {}

Parameter::~Parameter() {
    announceDestroying();
}

void Parameter::announceDestroying() {
    if (destroyAnnounced_) return;
    destroyAnnounced_ = true;
    changed(DESTROYING);
}

Parameter* Parameter::copy() const {
    std::cerr << "ERROR: Parameter::copy() should never be called" << std::endl;
    return new Parameter(*this);
}

int Parameter::compareTo(const RWCollectable* other) const {
    const auto* p = dynamic_cast<const Parameter*>(other);
    if (!p) return RWCollectable::compareTo(other);
    const int byName = fullName_.compareTo(p->fullName_);
    if (byName != 0 || p->typeName_.isNull()) return byName;
    return typeName_.compareTo(p->typeName_);
}

unsigned Parameter::hash() const {
    return fullName_.hash();
}

bool Parameter::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const Parameter*>(other) && compareTo(other) == 0;
}

int Parameter::readEntry(FormFileEntry& entry) {
    if (entry.numberOfStrings() < 2) {
        cvWriteLine(std::cerr,
                    paramsets::messageWithEntry(
                        "ERROR: reading parameter - parameter must have a name:", entry));
        return 0;
    }
    if (typeName_.isNull()) typeName_ = entry.name();
    valueFromString(entry.string(1), 1);
    readFlag(entry, "EDITABLE", *this, &Parameter::editable);
    readFlag(entry, "OVERRIDABLE", *this, &Parameter::overridable);
    readFlag(entry, "HIDDEN", *this, &Parameter::hidden);
    if (FormFileEntry* d = entry.namedentry("DESCRIPTION", 0))
        description(paramsets::joinedValues(*d), 1);
    return 1;
}

FormFileEntry* Parameter::formFileEntry() const {
    auto e = std::make_unique<FormFileEntry>(typeName_.data(), 2, 4);
    e->addvalue(name_);
    e->addvalue(editValueAsString());
    const Parameter* base = overrides();
    if (!description_.isNull() || (base && base->description_ != description_))
        e->newentry("DESCRIPTION", description_.data());
    auto yesNo = [](int v) { return v ? "YES" : "NO"; };
    if (!editable_ || (base && base->editable_ != editable_))
        e->newentry("EDITABLE", yesNo(editable_));
    if (!overridable_ || (base && base->overridable_ != overridable_))
        e->newentry("OVERRIDABLE", yesNo(overridable_));
    if (hidden_ || (base && base->hidden_ != hidden_)) e->newentry("HIDDEN", yesNo(hidden_));
    return e.release();
}

int Parameter::isValid() const {
    return !name_.isNull() && !fullName_.isNull() && !typeName_.isNull();
}

RWEString Parameter::editValueAsString() const {
    return valueAsString(nullptr);
}

RWEString Parameter::valueAsString(const char*) const {
    std::cerr << "ERROR: Parameter::valueAsString() should never be called" << std::endl;
    return RWEString();
}

RWEString Parameter::valueAsString(const char*, const char*) const {
    std::cerr << "ERROR: Parameter::valueAsString(char* format) "
              << "should never be called" << std::endl;
    return RWEString();
}

int Parameter::valueAsInt() const {
    return 0;
}

double Parameter::valueAsDouble() const {
    return 0.0;
}

int Parameter::valueAsBoolean() const {
    return 1;
}

void Parameter::valueFromString(const RWEString&, int) {
    std::cerr << "ERROR: Parameter::valueFromString(...) should never be called" << std::endl;
}

int Parameter::valueCompareTo(Parameter*) const {
    std::cerr << "ERROR: Parameter::valueCompareTo(..) called" << std::endl;
    return -1;
}

void Parameter::name(const RWEString& s, int notify) {
    name_ = s;
    notifyIf(notify);
}

void Parameter::fullName(const RWEString& s, int notify) {
    fullName_ = s;
    notifyIf(notify);
}

void Parameter::description(const RWEString& s, int notify) {
    description_ = s;
    notifyIf(notify);
}

void Parameter::editable(int v, int notify) {
    editable_ = v ? 1 : 0;
    notifyIf(notify);
}

void Parameter::overridable(int v, int notify) {
    overridable_ = v ? 1 : 0;
    notifyIf(notify);
}

void Parameter::hidden(int v, int notify) {
    hidden_ = v ? 1 : 0;
    notifyIf(notify);
}

Parameter* Parameter::overrides() const {
    CVConfiguration* base = owningConfiguration_ ? owningConfiguration_->baseConfig() : nullptr;
    return base ? base->parameter(fullName_, 0, 1) : nullptr;
}

// ---- StringParameter ----

StringParameter::StringParameter(CVConfiguration& cfg, const RWCString& fullName,
                                 const RWCString& name)
    : Parameter(cfg, fullName, name) {
    typeName("STRING");
}

StringParameter::~StringParameter() {
    announceDestroying();
}

StringParameter* StringParameter::copy() const {
    return new StringParameter(*this);
}

RWEString StringParameter::editValueAsString() const {
    return value_;
}

RWEString StringParameter::valueAsString(const char*) const {
    return value_;
}

RWEString StringParameter::valueAsString(const char*, const char* format) const {
    RWEString out;
    if (format && paramsets::formatText(format, value_, out)) return out;
    return value_;
}

int StringParameter::valueAsInt() const {
    return textToInt(value_);
}

double StringParameter::valueAsDouble() const {
    return std::strtod(value_.data(), nullptr);
}

int StringParameter::valueAsBoolean() const {
    if (value_.isNull() || value_ == "0") return 0;
    return value_.compareTo("NO", RWCString::ignoreCase) == 0 ? 0 : 1;
}

void StringParameter::valueFromString(const RWEString& text, int notify) {
    value(text, notify);
}

void StringParameter::value(const RWEString& v, int notify) {
    const bool differs = v != value_;
    value_ = v;
    if (differs) notifyIf(notify);
}

// ---- RealParameter ----

RealParameter::RealParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name)
    : Parameter(cfg, fullName, name), rangeLow_(-DBL_MAX), rangeHigh_(DBL_MAX) {
    typeName("REAL");
}

RealParameter::~RealParameter() {
    announceDestroying();
}

RealParameter* RealParameter::copy() const {
    return new RealParameter(*this);
}

int RealParameter::readEntry(FormFileEntry& entry) {
    double bound = 0.0;
    if (entry.getvalue(bound, 0, "RANGE.LOW")) rangeLow_ = bound;
    if (entry.getvalue(bound, 0, "RANGE.HIGH")) rangeHigh_ = bound;
    return Parameter::readEntry(entry);
}

FormFileEntry* RealParameter::formFileEntry() const {
    FormFileEntry* e = Parameter::formFileEntry();
    if (rangeApplies()) {
        FormFileEntry* range = e->newentry("RANGE", nullptr);
        if (rangeLow_ != -DBL_MAX) range->newentry("LOW", RWEString::format("%g", rangeLow_));
        if (rangeHigh_ != DBL_MAX) range->newentry("HIGH", RWEString::format("%g", rangeHigh_));
    }
    return e;
}

int RealParameter::isValid() const {
    return Parameter::isValid() && value_ != DBL_MAX && rangeLow_ <= value_ && value_ <= rangeHigh_;
}

RWEString RealParameter::editValueAsString() const {
    return RWEString::format("%g", value_);
}

RWEString RealParameter::valueAsString(const char*) const {
    return editValueAsString();
}

RWEString RealParameter::valueAsString(const char*, const char* format) const {
    RWEString out;
    if (format && paramsets::formatReal(format, value_, out)) return out;
    return editValueAsString();
}

int RealParameter::valueAsInt() const {
    return clampToInt(value_);
}

void RealParameter::valueFromString(const RWEString& text, int notify) {
    value(std::strtod(text.data(), nullptr), notify);
    notifyIf(notify);
}

void RealParameter::value(double v, int notify) {
    if (rangeApplies()) {
        if (v < rangeLow_) v = rangeLow_;
        if (v > rangeHigh_) v = rangeHigh_;
    }
    const bool differs = v != value_;
    value_ = v;
    if (differs) notifyIf(notify);
}

void RealParameter::rangeLow(double v, int notify) {
    const bool differs = v != rangeLow_;
    rangeLow_ = v;
    if (differs) notifyIf(notify);
    value(value_, notify);
}

void RealParameter::rangeHigh(double v, int notify) {
    const bool differs = v != rangeHigh_;
    rangeHigh_ = v;
    if (differs) notifyIf(notify);
    value(value_, notify);
}

int RealParameter::rangeApplies() const {
    return rangeHigh_ != DBL_MAX || rangeLow_ != -DBL_MAX;
}
