#include "paramsets/parameternotify.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

#include "kit/exceptions.h"
#include "paramnames.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "kit/leadingnumber.h"

ParameterUser::~ParameterUser() = default;

ParameterNotify::ParameterNotify(const char* name1, const char* name2, const char* name3,
                                 ParameterUser* user)
    : user_(user) {
    for (const char* name : {name1, name2, name3})
        if (name) registerInterest(name);
    instances().push_back(this);
}

ParameterNotify::~ParameterNotify() {
    std::vector<ParameterNotify*>& all = instances();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    deregisterAll();
}

std::vector<ParameterNotify*>& ParameterNotify::instances() {
    // Never destroyed: static notifiers of other libraries leave it while the process ends.
    static auto* all = new std::vector<ParameterNotify*>;
    return *all;
}

void ParameterNotify::registerInterest(const char* name) {
    names_.emplace_back(name ? name : "");
    doRegistration();
}

void ParameterNotify::doRegistration() {
    deregisterAll();
    if (!GlobalConfigManager) return;
    registerWith(GlobalConfigManager);
    configuration_ = GlobalCurrentConfig;
    if (!configuration_) return;
    registerWith(configuration_);
    for (int i = 0; i < parameterCount(); ++i)
        if (Parameter* p = resolve(i)) registerWith(p);
}

void ParameterNotify::startup() {
    // A copy: notifiers may come and go while others read their values.
    const std::vector<ParameterNotify*> all = instances();
    for (ParameterNotify* n : all) {
        const auto& live = instances();
        if (std::find(live.begin(), live.end(), n) == live.end()) continue;
        n->doRegistration();
        n->getValue();
    }
}

const RWEString& ParameterNotify::parameter(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= names_.size())
        throw RWBoundsErr("ParameterNotify::parameter: index " + std::to_string(i) +
                          " out of range [0," + std::to_string(names_.size()) + ")");
    return names_[static_cast<size_t>(i)];
}

Parameter* ParameterNotify::resolve(int i) const {
    return configuration_ ? configuration_->parameter(names_[static_cast<size_t>(i)], 0, 1)
                          : nullptr;
}

RWEString ParameterNotify::textOf(int i, const Parameter& p) const {
    return p.valueAsString(paramsets::qualifierOf(names_[static_cast<size_t>(i)]));
}

void ParameterNotify::getValue() {
    if (!user_) return;
    for (int i = 0; i < parameterCount(); ++i) {
        if (Parameter* p = resolve(i)) {
            user_->parameterChanged(p);
            return;
        }
    }
}

void ParameterNotify::updateFrom(RWEModel* model, RWEModelChangeType type) {
    const bool fromManager = GlobalConfigManager && model == GlobalConfigManager;
    const bool fromSet = configuration_ && model == configuration_;
    switch (type) {
        case LOADED:
        case CHANGED:
        case POST_CHANGE:
            if (fromManager) {
                if (GlobalCurrentConfig != configuration_) {
                    doRegistration();
                    getValue();
                }
            } else if (fromSet) {
                doRegistration();
                getValue();
            } else {
                getValue();
            }
            break;
        case DESTROYING:
            if (fromSet) {
                deregisterAll();
                if (GlobalConfigManager) registerWith(GlobalConfigManager);
                configuration_ = nullptr;
            } else if (GlobalConfigManager) {
                doRegistration();
                getValue();
            }
            break;
        case PRE_CHANGE:
            if (fromSet) {
                deregisterAll();
                registerWith(configuration_);
            }
            break;
        default:
            break;
    }
    RWEModelClient::updateFrom(model, type);
}

int ParameterNotify::current(int& variable) {
    return std::atomic_ref<int>(variable).load(std::memory_order_relaxed);
}

// ---- IntParameterNotify ----

IntParameterNotify::IntParameterNotify(int& variable, const char* name1, const char* name2,
                                       const char* name3, ParameterUser* user)
    : ParameterNotify(name1, name2, name3, user), variable_(&variable) {}

int IntParameterNotify::textValue(const RWCString& text) {
    const int n = rwLeadingInt(text.data());
    if (n != 0) return n;
    if (text.isNull() || text.compareTo("no", RWCString::ignoreCase) == 0) return 0;
    return text.view().find_first_not_of(" 0") != std::string_view::npos ? 1 : 0;
}

void IntParameterNotify::getValue() {
    if (!configuration_) return;
    int best = 0;
    bool resolved = false;
    Parameter* winner = nullptr;
    for (int i = 0; i < parameterCount(); ++i) {
        Parameter* p = resolve(i);
        if (!p) continue;
        resolved = true;
        const int v = textValue(textOf(i, *p));
        if (v > best || (v == best && !winner)) {
            best = v;
            winner = p;
        }
    }
    // Other threads read the variable while notifications run on the editing thread.
    std::atomic_ref<int> variable(*variable_);
    if (!resolved || best == variable.load(std::memory_order_relaxed)) return;
    variable.store(best, std::memory_order_relaxed);
    if (user_ && winner) user_->parameterChanged(winner);
}

// ---- BooleanParameterNotify ----

BooleanParameterNotify::BooleanParameterNotify(int& variable, const char* name1, const char* name2,
                                               const char* name3, ParameterUser* user)
    : ParameterNotify(name1, name2, name3, user), variable_(&variable) {}

void BooleanParameterNotify::getValue() {
    if (!configuration_) return;
    std::atomic_ref<int> variable(*variable_);
    const int old = variable.load(std::memory_order_relaxed);
    int result = 0;
    bool resolved = false;
    Parameter* remembered = nullptr;
    for (int i = 0; i < parameterCount(); ++i) {
        Parameter* p = resolve(i);
        if (!p) continue;
        resolved = true;
        const RWEString text = textOf(i, *p);
        const bool off =
            text.isNull() || text == "0" || text.compareTo("no", RWCString::ignoreCase) == 0;
        result = result || !off;
        if (result != old) remembered = p;
    }
    if (!resolved || result == old) return;
    variable.store(result, std::memory_order_relaxed);
    if (user_ && remembered) user_->parameterChanged(remembered);
}
