#include "paramsets/configmanager.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kit/exceptions.h"
#include "paramnames.h"
#include "paramsets/configuration.h"
#include "paramsets/parameternotify.h"
#include "paramtrace.h"
#include "sysutil/formfile.h"
#include "sysutil/replacefile.h"
#include "tracelog/output.h"

ConfigurationManager* GlobalConfigManager = nullptr;
CVConfiguration* GlobalCurrentConfig = nullptr;
CVConfiguration* GlobalDefaultBaseConfig = nullptr;

namespace {

const paramsets::ClassTrace trace;

const char* const kSyntaxRule =
    "(CONFIGURATIONS 0 0                              (DEFAULT 1 1 0 1)                            "
    " )";

// True when an entry at or below `e` names a sub-file, whose children a plain write
// would leave out (and write to that file).
bool refersToSubFiles(FormFileEntry& e) {
    if (e.isASubFile()) return true;
    for (int i = 0; i < e.numberOfNodes(); ++i)
        if (refersToSubFiles(*e.entry(i))) return true;
    return false;
}

}  // namespace

ConfigurationManager::ConfigurationManager() {
    GlobalConfigManager = this;
    ParameterNotify::startup();
    trace(2, "ConfigurationManager::ConfigurationManager()", paramsets::addressText(this));
}

ConfigurationManager::~ConfigurationManager() {
    trace(2, "ConfigurationManager::~ConfigurationManager()", paramsets::addressText(this));
    if (GlobalConfigManager == this) GlobalConfigManager = nullptr;
    changed(DESTROYING);
    clearAndDestroy();
}

// ---- Reading ----

int ConfigurationManager::readFile(const RWCString& file, int topLevel) {
    trace(1, "ConfigurationManager::readFile(...)", file);
    if (topLevel) topLevelFile_ = file;
    std::ifstream in(file.data(), std::ios::binary);
    if (!in) {
        cvWriteLine(std::cerr, "Warning: Parameter Set file not readable (" + file + ").");
        return 0;
    }
    FormFileEntry entry;
    bool empty = false;
    const int complete = entry.readWhole(in, empty);
    // A file that stops inside an entry or that the reader refuses (nested too deeply) is
    // reported by the reader; the sets read so far are kept, and the result says the file
    // was not read whole. A file without any entry is no failure.
    const int result = readEntry(entry, topLevel, 1);
    return complete || empty ? result : 0;
}

int ConfigurationManager::readEntry(FormFileEntry& entry, int topLevel, int selectDefault) {
    int result = 1;
    if (entry.namedentry("OVERRIDES", 0))
        cvWriteLine(std::cout, "Warning: OVERRIDES not supported...");
    for (RWCollectable* item : entry.entries()) {
        FormFileEntry& child = *static_cast<FormFileEntry*>(item);
        if (child.name() != "CONFIGURATION") continue;
        if (child.numberOfStrings() == 0) {
            cvWriteLine(std::cerr,
                        paramsets::messageWithEntry("ERROR: Parameter Set not named:", child));
            result = 0;
            continue;
        }
        if (CVConfiguration* existing = configuration(child.string(0))) {
            existing->readEntry(child);
            continue;
        }
        auto set = std::make_unique<CVConfiguration>(
            topLevel ? topLevelFile_ : RWEString("NOT_KNOWN"), topLevel);
        set->readEntry(child);
        if (addConfiguration(set.get(), 1)) set.release();
    }
    if (topLevel) {
        resolveParents();
        if (selectDefault) {
            FormFileEntry* def = entry.namedentry("DEFAULT", 0);
            if (def && def->numberOfStrings() > 0) {
                currentConfiguration(def->string(0), 1);
            } else {
                cvWriteLine(std::cerr, "Warning: No default Parameter Set selected.");
                if (!configurations_.empty())
                    currentConfiguration(configurations_.front().get(), 1);
            }
        }
        changed(LOADED);
    }
    return result;
}

void ConfigurationManager::resolveParents() {
    for (const auto& set : configurations_) {
        if (set->baseConfig() || set->baseConfigName().isNull()) continue;
        if (CVConfiguration* base = configuration(set->baseConfigName())) {
            set->baseConfig(base, 1);
            continue;
        }
        cvWriteLine(std::cerr, "ERROR: Parameter Set \"" + set->name() +
                                   "\" attempts to redefine Parameter Set \"" +
                                   set->baseConfigName() + "\" which doesn't exist.");
    }
}

// ---- Writing ----

int ConfigurationManager::writeFile(const char* file) {
    const RWEString target = file ? RWEString(file) : topLevelFile_;
    std::unique_ptr<FormFileEntry> entry(formFileEntry(1));
    std::string text;
    if (refersToSubFiles(*entry)) {
        // Written in place: writing the entry would also write the files it names.
        text = entry->writeToString("  ").str();
    } else {
        std::ostringstream os;
        entry->shallowWrite(os, 1, "  ");
        text = os.str();
    }
    if (target.isNull() || !formfile::replaceFile(target.data(), text)) {
        cvWriteLine(std::cerr, "Warning: can't write to Parameter Set file \"" + target + "\".");
        return 0;
    }
    if (file) {
        for (const auto& set : configurations_)
            if (set->sourceFile() == topLevelFile_) set->sourceFile(target);
        topLevelFile_ = target;
    }
    return 1;
}

FormFileEntry* ConfigurationManager::formFileEntry(int withDefault) {
    auto e = std::make_unique<FormFileEntry>("CONFIGURATIONS", 0,
                                             static_cast<int>(configurations_.size() + 1));
    if (withDefault && current_) e->newentry("DEFAULT", current_->name().data());
    for (const auto& set : configurations_)
        if (set->sourceFile() == topLevelFile_) e->newentry(set->formFileEntry(), -1);
    return e.release();
}

// ---- The sets ----

CVConfiguration* ConfigurationManager::configuration(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= configurations_.size())
        throw RWBoundsErr("ConfigurationManager::configuration: index " + std::to_string(i) +
                          " out of range [0," + std::to_string(configurations_.size()) + ")");
    return configurations_[static_cast<size_t>(i)].get();
}

size_t ConfigurationManager::position(const RWCString& name) const {
    size_t low = 0, high = configurations_.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (configurations_[mid]->name().compareTo(name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

CVConfiguration* ConfigurationManager::configuration(const RWCString& name) const {
    const size_t at = position(name);
    if (at < configurations_.size() && configurations_[at]->name() == name)
        return configurations_[at].get();
    return nullptr;
}

CVConfiguration* ConfigurationManager::currentConfiguration(const RWCString& name, int notify) {
    trace(1, "ConfigurationManager::currentConfiguration(name)", name);
    CVConfiguration* set = configuration(name);
    if (!set) {
        trace(1, "ConfigurationManager::currentConfiguration(name)",
              "configuration name does not exist: " + name);
        return current_;
    }
    return currentConfiguration(set, notify);
}

CVConfiguration* ConfigurationManager::currentConfiguration(CVConfiguration* set, int notify) {
    GlobalCurrentConfig = set;
    if (set != current_) {
        current_ = set;
        if (notify) changed(CHANGED);
    }
    return current_;
}

CVConfiguration* ConfigurationManager::addConfiguration(CVConfiguration* set, int notify) {
    if (!set || configuration(set->name())) return nullptr;
    configurations_.emplace(
        configurations_.begin() + static_cast<std::ptrdiff_t>(position(set->name())), set);
    if (notify) changed(CHANGED);
    return set;
}

CVConfiguration* ConfigurationManager::removeConfiguration(CVConfiguration* set, int notify) {
    for (auto it = configurations_.begin(); it != configurations_.end(); ++it) {
        if (it->get() != set) continue;
        it->release();
        configurations_.erase(it);
        if (current_ == set)
            currentConfiguration(configurations_.empty() ? nullptr : configurations_.front().get(),
                                 0);
        if (notify) changed(CHANGED);
        return set;
    }
    return nullptr;
}

CVConfiguration* ConfigurationManager::newConfiguration(const RWEString& name,
                                                        CVConfiguration* base, int notify) {
    auto set = std::make_unique<CVConfiguration>(topLevelFile_, 1);
    if (base) set->baseConfig(base, notify);
    set->name(name, notify);
    return set.release();
}

void ConfigurationManager::checkBaseConfigs() {
    if (GlobalDefaultBaseConfig) GlobalDefaultBaseConfig->checkBaseConfigs();
    for (const auto& set : configurations_) set->checkBaseConfigs();
}

void ConfigurationManager::clearAndDestroy() {
    trace(2, "ConfigurationManager::clearAndDestroy()", "");
    GlobalCurrentConfig = nullptr;
    current_ = nullptr;
    overrideFiles_.clear();
    topLevelFile_ = RWEString();
    std::vector<std::unique_ptr<CVConfiguration>> sets;
    sets.swap(configurations_);
    // Flat lists and observer links reach into other sets: all of them go before the
    // first set does, whatever the order the sets are destroyed in.
    for (const auto& set : sets) set->unlinkForDestruction();
    sets.clear();
}

RWEString ConfigurationManager::overrideFile(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= overrideFiles_.size())
        throw RWBoundsErr("ConfigurationManager::overrideFile: index " + std::to_string(i) +
                          " out of range [0," + std::to_string(overrideFiles_.size()) + ")");
    return overrideFiles_[static_cast<size_t>(i)];
}

// ---- Syntax ----

FormFileEntry* ConfigurationManager::syntaxFFE() {
    auto rules = std::make_unique<FormFileEntry>();
    rules->readFromString(kSyntaxRule);
    rules->newentry(CVConfiguration::syntaxFFE(), -1);
    return rules.release();
}

int ConfigurationManager::checkSyntax(FormFileEntry& entry) {
    std::unique_ptr<FormFileEntry> rules(syntaxFFE());
    RWEString message;
    FormFileEntry* offending = nullptr;
    const int ok = entry.checkSyntax(*rules, message, &offending);
    if (!ok) {
        const RWCString head = "ERROR: in Parameter Sets syntax: " + RWCString(message);
        cvWriteLine(std::cerr, offending ? paramsets::messageWithEntry(head, *offending) : head);
    }
    return ok;
}
