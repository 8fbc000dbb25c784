// The lookup manager: definitions, live instances with their timeouts, contexts, and the
// registration of the lookup functions.
#include "lookups/lookupmanager.h"

#include "formula/functionnode.h"
#include "kitext/exception.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupdef.h"
#include "lookups/lookupfunctions.h"
#include "lookups/lookupinstance.h"
#include "tracelog/trace.h"

namespace {

const CvEnvironment managerTrace("CV_LOOKUP_MANAGER_TRACE");

void trace(const char* function, const RWEString& message) {
    if (managerTrace) CvTraceStatic::output(function, message.data());
}

RWEString defText(const RWEString& name) {
    RWEString text("def name: ");
    text += name;
    return text;
}

}  // namespace

CvLookupManager::CvLookupManager() {
    _instances.reserve(1024);
    trace("CvLookupManager::CvLookupManager()", "");
}

CvLookupManager::~CvLookupManager() {
    _instances.clear();
    _byName.clear();
    _definitions.clear();
}

void CvLookupManager::registerLookupFunctions() {
    trace("CvLookupManager::registerLookupFunctions()", "");
    { CvExpFunctionTable table; }
    auto* threshold = new CvExpThresholdLookupFunctionNode("thresholdLookup");
    if (!CvExpFunctionTable::add(threshold, "Package",
                                 "ATTR thresholdLookUp(STRING T, STRING R, STRING K, ATTR V)",
                                 "Return ATTR of column R in the table T vertically matched by "
                                 "ATTR V for column K of the table."))
        delete threshold;
    auto* match = new CvExpMatchLookupFunctionNode("matchLookup");
    if (!CvExpFunctionTable::add(
            match, "package", "ATTR matchLookUp(STRING T, STRING R, STRING I, ATTR K0 [, ATTR K1, ...] )",
            "Return ATTR of column R in the table T matched by ATTR Kn for Index I of the table."))
        delete match;
}

void CvLookupManager::addLookupDef(CvLookupDef* def) {
    if (!def) return;
    trace("CvLookupManager::addLookupDef()", defText(def->name()));
    RWMutexLock::LockGuard guard(_monitor);
    _definitions.emplace_back(def);
    _byName.emplace(std::string(def->data(), def->length()), def);  // the first one stays
}

CvLookupDef* CvLookupManager::findLookupDef(const RWEString& name) const {
    RWMutexLock::LockGuard guard(_monitor);
    auto it = _byName.find(std::string(name.data(), name.length()));
    return it == _byName.end() ? nullptr : it->second;
}

int CvLookupManager::nLookupDefs() const {
    RWMutexLock::LockGuard guard(_monitor);
    return static_cast<int>(_definitions.size());
}

SmartPtr<CvLookupInstanceBody> CvLookupManager::getLookupInstance(const RWEString& name) {
    const char* const function = "CvLookupManager::getLookupInstance()";
    RWMutexLock::LockGuard guard(_monitor);
    const std::string key(name.data(), name.length());
    auto it = _instances.find(key);
    {
        RWEString text = defText(name);
        text += ", has instance: ";
        text += it == _instances.end() ? "0" : "1";
        trace(function, text);
    }
    if (it != _instances.end()) {
        if (!it->second) {
            RWEString text("Error : instance not created ");
            text += "for def name: ";
            text += name;
            throw CvException(text);
        }
        const int expired = it->second->isTimeout();
        RWEString text = defText(name);
        text += ", instance timeout: ";
        text += expired ? "1" : "0";
        trace(function, text);
        if (!expired) return it->second;
        _instances.erase(it);
        RWEString removed = defText(name);
        removed += ", instance removed";
        trace(function, removed);
    }
    auto def = _byName.find(key);
    if (def == _byName.end()) {
        RWEString text("LookupDef does not exist. ");
        text += defText(name);
        throw CvException(text);
    }
    SmartPtr<CvLookupInstanceBody> instance = def->second->createLookupInstance();
    if (!instance) {
        RWEString text("Error : instance not created ");
        text += "for def name: ";
        text += name;
        throw CvException(text);
    }
    _instances.emplace(key, instance);
    return instance;
}

SmartPtr<CvLookupContextBody> CvLookupManager::createLookupContext() {
    RWMutexLock::LockGuard guard(_monitor);
    trace("CvLookupManager::createLookupContext()", "");
    SmartPtr<CvLookupContextBody> context(new CvLookupContextBody(this));
    for (auto& [name, instance] : _instances)
        if (instance && !instance->isTimeout())
            context->addToInstanceHashTable(RWEString(name.data(), name.size()), instance);
    return context;
}

void CvLookupManager::checkLookupInstanceTimeout() {
    RWMutexLock::LockGuard guard(_monitor);
    for (const auto& def : _definitions) {
        auto it = _instances.find(std::string(def->data(), def->length()));
        if (it == _instances.end() || !it->second || !it->second->isTimeout()) continue;
        _instances.erase(it);
        RWEString text("Lookup instance timeout, def name: ");
        text += def->name();
        trace("CvLookupManager::checkLookupInstanceTimeout()", text);
    }
}
