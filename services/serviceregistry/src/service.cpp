#include "serviceregistry/service.h"

#include <algorithm>
#include <climits>

#include "domtree/xmlelement.h"
#include "kit/time.h"
#include "registrytrace.h"
#include "serviceregistry/connection.h"

namespace serviceregistry {
CvEnvironment& traceSwitch() {
    static CvEnvironment sw("CV_SERVICE_TRACE");
    return sw;
}
}  // namespace serviceregistry

namespace {
const char bestFunction[] = "CvService::bestResource()";

int64_t nowMillis() {
    return rwClockMicros() / 1000;
}
}  // namespace

CvService::CvService(const RWEString& name) : _name(name) {}
CvService::~CvService() = default;

CvServiceAction* CvService::bestResource() {
    const int64_t now = nowMillis();
    const bool traced = serviceregistry::traceLevel() >= 2;
    RWMutexLock::LockGuard guard(_lock);
    CvServiceAction* best = nullptr;
    int bestSum = INT_MAX;
    int64_t bestIdle = 0;
    for (CvServiceAction* p : _providers) {
        if (!p->ok()) {
            if (traced)
                CvTraceStatic::output(bestFunction,
                                      ("Service " + p->identity() + " is not ok, rejecting.").data());
            continue;
        }
        const int sum = p->load() + p->potentialLoad();
        const int64_t idle = now - p->lastUsed();
        if (traced)
            CvTraceStatic::output(
                bestFunction, ("Service " + p->identity() +
                               RWEString::format(" load = %d,", p->load()) +
                               RWEString::format(" potentialLoad = %d", p->potentialLoad()) +
                               RWEString::format(", used %.3fs ago", idle * 0.001))
                                  .data());
        if (sum < bestSum || (sum == bestSum && idle > bestIdle)) {
            best = p;
            bestSum = sum;
            bestIdle = idle;
        }
    }
    if (best) {
        if (traced) CvTraceStatic::output(bestFunction, ("Using " + best->identity()).data());
        best->lastUsed(nowMillis());
        best->addPotentialLoad();
    }
    return best;
}

void CvService::listProviders(CvXMLElement* parent) {
    CvXMLElement* child = parent->appendElement("SERVICE");
    child->setAttribute("Name", _name, 1);
    RWMutexLock::LockGuard guard(_lock);
    for (CvServiceAction* p : _providers)
        if (CvXMLElement* e = p->createXML()) child->appendChild(e);
}

void CvService::addProvider(CvServiceAction* provider) {
    RWMutexLock::LockGuard guard(_lock);
    for (CvServiceAction* p : _providers)
        if (p->isEqual(*provider)) {
            CvTraceStatic::output(
                "CvService::addProvider",
                ("Provider '" + provider->identity() + "' already registered.").data());
            return;
        }
    _providers.push_back(provider);
}

void CvService::removeProvider(CvServiceAction* provider) {
    RWMutexLock::LockGuard guard(_lock);
    auto it = std::find_if(_providers.begin(), _providers.end(),
                           [&](CvServiceAction* p) { return p->isEqual(*provider); });
    if (it != _providers.end()) _providers.erase(it);
    dropTasksOf(provider->identity());
}

void CvService::leave(CvServiceAction* provider) {
    RWMutexLock::LockGuard guard(_lock);
    const auto was = _providers.size();
    std::erase(_providers, provider);
    if (_providers.size() != was) dropTasksOf(provider->identity());
}

void CvService::dropTasksOf(const RWEString& identity) {
    std::erase_if(_tasks, [&](const std::shared_ptr<CvServiceTask>& t) {
        return t->identity() == identity;
    });
}

int CvService::getPermissionForTask(const RWEString& name, const RWEString& identity) {
    RWMutexLock::LockGuard guard(_lock);
    for (const auto& t : _tasks)
        if (t->name() == name) return t->identity() == identity ? 1 : 0;
    _tasks.push_back(std::make_shared<CvServiceTask>(name, identity));
    return 1;
}

std::vector<CvServiceAction*> CvService::providers() {
    RWMutexLock::LockGuard guard(_lock);
    return _providers;
}
