// Lookup contexts and the expression state that carries one.
#include "lookups/lookupcontext.h"

#include "lookups/lookupinstance.h"
#include "lookups/lookupmanager.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment contextTrace("CV_LOOKUP_CONTEXT_BODY_TRACE");
}  // namespace

CvLookupContextBody::CvLookupContextBody(CvLookupManager* manager) : _manager(manager) {
    _instances.reserve(1024);
}

CvLookupContextBody::~CvLookupContextBody() = default;

SmartPtr<CvLookupInstanceBody> CvLookupContextBody::getLookupInstance(const RWEString& name) {
    LockGuard guard(monitor());
    const std::string key(name.data(), name.length());
    auto it = _instances.find(key);
    if (contextTrace) {
        RWEString text("def name: ");
        text += name;
        text += ", Context has instance: ";
        text += it == _instances.end() ? "0" : "1";
        CvTraceStatic::output("CvLookupContextBody::getLookupInstance()", text.data());
    }
    if (it != _instances.end() && it->second) return it->second;
    if (!_manager) return SmartPtr<CvLookupInstanceBody>();
    // The manager's lock is taken inside, after this context's: never the other way round.
    SmartPtr<CvLookupInstanceBody> instance = _manager->getLookupInstance(name);
    if (instance) _instances[key] = instance;
    return instance;
}

void CvLookupContextBody::addToInstanceHashTable(const RWEString& name,
                                                 SmartPtr<CvLookupInstanceBody>& instance) {
    if (contextTrace) {
        RWEString text("def name: ");
        text += name;
        CvTraceStatic::output("CvLookupContextBody::addToInstanceHashTable()", text.data());
    }
    _instances.emplace(std::string(name.data(), name.length()), instance);
}

int CvLookupContextBody::entries() const {
    LockGuard guard(monitor());
    return static_cast<int>(_instances.size());
}

CvLookupContextHolder::~CvLookupContextHolder() = default;

CvExpLookupState::CvExpLookupState(SmartPtr<CvLookupContextBody> context,
                                   CVConfiguration* configuration)
    : CvExpState(configuration) {
    add(holderName, new CvLookupContextHolder(std::move(context)), 1);
}

CvExpLookupState::~CvExpLookupState() = default;
