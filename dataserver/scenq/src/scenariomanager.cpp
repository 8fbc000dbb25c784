#include "scenq/scenariomanager.h"

#include <algorithm>
#include <memory>
#include <set>

#include "gwinputs/eventinternal.h"
#include "gwinputs/messagefactory.h"
#include "gwmodel/events.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "scenariotrace.h"
#include "sysutil/timeval.h"
#include "threadkit/fifolock.h"

namespace {

CvXMLElement eventFor(const RWEString& eventId, const RWEString& queryId) {
    CvXMLElement event(nullptr, "EVENT");
    event.setAttribute("Id", eventId, 1);
    event.appendElement("QUERY")->setAttribute("QueryId", queryId, 1);
    return event;
}

}  // namespace

// ---- ScenarioQueryRef

ScenarioQueryRef::ScenarioQueryRef(const RWEString& id, const RWEString& eventId,
                                   SmartPtr<ScenarioQuery> query)
    : _id(id), _eventId(eventId), _event(eventFor(eventId, id)), _query(query) {}

ScenarioQueryRef::ScenarioQueryRef(const RWEString& id, ScenarioQueryRef& source) : _id(id) {
    LockGuard guard(source.monitor());
    _eventId = source._eventId;
    _event = source._event;
    _query = source._query;
    _lastResult = source._lastResult;
    _pendingUpdate = source._pendingUpdate;
}

ScenarioQueryRef::~ScenarioQueryRef() = default;

bool ScenarioQueryRef::pendingUpdate() const {
    LockGuard guard(monitor());
    return _pendingUpdate;
}

SmartPtr<DataSetCreator> ScenarioQueryRef::lastResult() const {
    LockGuard guard(monitor());
    return _lastResult;
}

CvXMLElement ScenarioQueryRef::eventElement() const {
    LockGuard guard(monitor());
    return _event;
}

SmartPtr<DataSetCreator> ScenarioQueryRef::run(CvGateway& gateway, int diffWanted) {
    if (!_query->run(gateway)) throw CvException(_query->errorText());
    SmartPtr<DataSetCreator> answer;
    {
        LockGuard guard(monitor());
        // The result this client now stands at: the latest complete one.
        SmartPtr<DataSetCreator> latest = _query->latestResult();
        if (!latest) throw CvException(_query->errorText());
        if (latest->failed()) throw CvException(latest->failureText());
        SmartPtr<DataSetCreator> previous = _lastResult;
        _lastResult = latest;
        _pendingUpdate = false;
        // The difference runs to exactly the result just recorded, whatever another
        // thread has made the latest meanwhile.
        answer = diffWanted && previous ? _query->resultDiff(previous, latest) : latest;
    }
    _query->trim();
    return answer;
}

void ScenarioQueryRef::evaluateNewResult() {
    LockGuard guard(monitor());
    if (_pendingUpdate || !_lastResult) return;
    const size_t n = _lastResult->objectCount();
    SmartPtr<DataSetCreator> latest = _query->latestResult();
    SmartPtr<DataSetCreator> diff = _query->resultDiff(_lastResult, latest);
    if (!diff || diff->isNull()) return;
    if (scenq::traceLevel()) {
        const RWEString text = RWEString::format("Data has changed for query %s, eventId %s",
                                                 kitext::loggedText(_id).data(), kitext::loggedText(_eventId).data());
        scenq::trace("ScenarioQueryRef::evaluateNewResult()", text.data());
    }
    _pendingUpdate = true;
    const auto* changes = dynamic_cast<const ScenarioResultDiff*>(diff.get());
    const double changed =
        static_cast<double>(changes ? changes->changedObjectCount() : diff->objectCount());
    const double ratio = n == 0 ? 1000000.0 : changed / static_cast<double>(n);
    _event.setAttribute("validTime", RWEString(diff->validTime().asString("%Y/%m/%d %H:%M:%S")), 1);
    _event.setAttribute("objectChangeRatio", RWEString::format("%1.14G", ratio), 1);
    const std::unique_ptr<CvEvent> event(CvMessageFactory::makeEventMessage(_event));
    if (event) EventLocal::submitEvent(*event);
    scenq::trace("ScenarioQueryRef::evaluateNewResult()", "event submitted");
}

// ---- ScenarioQueryManager

ScenarioQueryManager::ScenarioQueryManager() = default;
ScenarioQueryManager::~ScenarioQueryManager() = default;

SmartPtr<ScenarioQuery> ScenarioQueryManager::queryFromList(SmartPtr<ScenarioQuery> query) {
    for (const SmartPtr<ScenarioQuery>& listed : _queries) {
        if (listed->sharesWith(*query)) {
            scenq::trace("ScenarioQueryManager::queryFromList()", "found query in list");
            return listed;
        }
    }
    scenq::trace("ScenarioQueryManager::queryFromList()", "new query");
    _queries.push_back(query);
    return query;
}

SmartPtr<ScenarioQueryRef> ScenarioQueryManager::newQueryRef(const RWEString& id,
                                                             const RWEString& eventId,
                                                             SmartPtr<ScenarioQuery> query) {
    LockGuard guard(monitor());
    SmartPtr<ScenarioQueryRef> ref(new ScenarioQueryRef(id, eventId, queryFromList(query)));
    _refs.push_back(ref);
    return ref;
}

SmartPtr<ScenarioQueryRef> ScenarioQueryManager::newQueryRef(const RWEString& id,
                                                             SmartPtr<ScenarioQueryRef> existing) {
    LockGuard guard(monitor());
    SmartPtr<ScenarioQueryRef> ref(new ScenarioQueryRef(id, *existing));
    _refs.push_back(ref);
    return ref;
}

void ScenarioQueryManager::trim() {
    std::vector<SmartPtr<ScenarioQueryRef>> goneRefs;
    std::vector<SmartPtr<ScenarioQuery>> goneQueries;
    LockGuard guard(monitor());
    for (size_t i = _refs.size(); i-- > 0;) {
        if (_refs[i].references() == 1) {
            goneRefs.push_back(_refs[i]);
            _refs.erase(_refs.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Released here, so that queries they held count as held by the list alone.
    const size_t refsTaken = goneRefs.size();
    goneRefs.clear();
    for (size_t i = _queries.size(); i-- > 0;) {
        if (_queries[i].references() == 1) {
            goneQueries.push_back(_queries[i]);
            _queries.erase(_queries.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    const size_t queriesTaken = goneQueries.size();
    goneQueries.clear();
    for (const SmartPtr<ScenarioQuery>& q : _queries) q->trim();
    if (scenq::traceLevel()) {
        const RWEString text =
            RWEString::format("trim/remain: queryRefs(%d/%d) queries(%d/%d)",
                              static_cast<int>(refsTaken), static_cast<int>(_refs.size()),
                              static_cast<int>(queriesTaken), static_cast<int>(_queries.size()));
        scenq::trace("ScenarioQueryManager::trim()", text.data());
    }
}

void ScenarioQueryManager::evaluateScenarioQueries(FiFoRWMultiLock& lock, CvGateway& gateway) {
    const char* const function = "ScenarioQueryManager::evaluateScenarioQueries()";
    scenq::trace(function, "starting");
    std::vector<SmartPtr<ScenarioQueryRef>> refs;
    {
        LockGuard guard(monitor());
        refs = _refs;
    }
    std::vector<SmartPtr<ScenarioQuery>> queries;
    for (const SmartPtr<ScenarioQueryRef>& ref : refs) {
        if (ref->pendingUpdate()) continue;
        SmartPtr<ScenarioQuery> q = ref->scenarioQuery();
        if (std::none_of(queries.begin(), queries.end(),
                         [&](const auto& x) { return x.get() == q.get(); }))
            queries.push_back(q);
    }
    if (queries.empty()) {
        scenq::trace(function, "finished");
        return;
    }
    Stopwatch watch(1);
    scenq::trace(function, "have queries to evaluate");
    std::set<std::string> names;
    for (const SmartPtr<ScenarioQuery>& q : queries)
        for (const RWEString& n : q->packageNames()) names.insert(n.str());
    std::vector<RWEString> sorted;
    for (const std::string& n : names) sorted.emplace_back(n.c_str());
    std::unique_ptr<QueueLockGuard<QueueLock>> packages(lock.lockGuard(sorted, 0, 0));
    for (const SmartPtr<ScenarioQuery>& q : queries) {
        try {
            // A failed evaluation leaves no result to notify from; the next update or the
            // client's own run tries again.
            if (!q->run(gateway)) scenq::trace(function, kitext::loggedText(q->errorText()).data());
        } catch (const std::exception& e) {
            scenq::trace(function, kitext::loggedText(RWEString(e.what())).data());
        }
    }
    for (const SmartPtr<ScenarioQueryRef>& ref : refs) {
        try {
            ref->evaluateNewResult();
        } catch (const std::exception& e) {
            scenq::trace(function, kitext::loggedText(RWEString(e.what())).data());
        }
    }
    refs.clear();
    queries.clear();
    trim();
    if (scenq::traceLevel()) {
        const RWEString text = RWEString::format("queries evaluated in %.5lfs", watch.stop());
        scenq::trace(function, text.data());
    }
    packages.reset();
    scenq::trace(function, "finished");
}

size_t ScenarioQueryManager::queryCount() const {
    LockGuard guard(monitor());
    return _queries.size();
}

size_t ScenarioQueryManager::refCount() const {
    LockGuard guard(monitor());
    return _refs.size();
}

// ---- ScenarioContextItem

ScenarioContextItem::ScenarioContextItem(ScenarioQueryManager& manager) : _manager(manager) {}

ScenarioContextItem::~ScenarioContextItem() {
    bool held = false;
    {
        RWMutexLock::LockGuard guard(_lock);
        held = !_refs.empty();
        _refs.clear();
    }
    if (held) _manager.trim();
}

void ScenarioContextItem::addRef(SmartPtr<ScenarioQueryRef> ref) {
    SmartPtr<ScenarioQueryRef> replaced;
    {
        RWMutexLock::LockGuard guard(_lock);
        auto it =
            std::find_if(_refs.begin(), _refs.end(), [&](const auto& r) { return *r == *ref; });
        if (it != _refs.end()) {
            // A registration under an id held already takes the old one's place.
            replaced = *it;
            *it = ref;
        } else {
            _refs.push_back(ref);
        }
    }
    if (replaced) {
        replaced = SmartPtr<ScenarioQueryRef>();
        _manager.trim();
    }
}

void ScenarioContextItem::admit(const RWEString& id, size_t most) const {
    RWMutexLock::LockGuard guard(_lock);
    if (_refs.size() < most) return;
    for (const SmartPtr<ScenarioQueryRef>& r : _refs)
        if (r->id() == id) return;
    throw CvException("Too many registrations on this connection: at most " + std::to_string(most));
}

void ScenarioContextItem::removeRef(SmartPtr<ScenarioQueryRef> ref) {
    if (ref) removeRefById(ref->id());
}

SmartPtr<ScenarioQueryRef> ScenarioContextItem::refById(const RWEString& id) const {
    RWMutexLock::LockGuard guard(_lock);
    for (const SmartPtr<ScenarioQueryRef>& r : _refs)
        if (r->id() == id) return r;
    return SmartPtr<ScenarioQueryRef>();
}

void ScenarioContextItem::removeRefById(const RWEString& id) {
    RWMutexLock::LockGuard guard(_lock);
    auto it =
        std::find_if(_refs.begin(), _refs.end(), [&](const auto& r) { return r->id() == id; });
    if (it != _refs.end()) _refs.erase(it);
}

size_t ScenarioContextItem::refCount() const {
    RWMutexLock::LockGuard guard(_lock);
    return _refs.size();
}
