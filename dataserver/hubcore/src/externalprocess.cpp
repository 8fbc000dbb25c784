#include "hubcore/externalprocess.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "hubcore/stdiomessageforker.h"
#include "hubtrace.h"
#include "sysutil/timers.h"

namespace {

hubcore::TraceLevel processLevel("Trace.ExternalProcess");
hubcore::TraceLevel managerLevel("Trace.ExternalProcessManager");

bool idle(const ExternalProcessManager::ConnectionObj& entry) {
    return entry.process.references() == 1;
}

}  // namespace

ExternalProcessDef::~ExternalProcessDef() = default;

ExternalProcess::ExternalProcess(const ExternalProcessDef& definition)
    : _forker(std::make_unique<StdioMessageForker>(300, definition.command)),
      _command(definition.command) {}

ExternalProcess::~ExternalProcess() = default;

bool ExternalProcess::initialise() {
    if (!_tried) {
        _tried = true;
        _initialised = _forker->initialise();
    }
    return _initialised;
}

bool ExternalProcess::isValid() const {
    return _initialised && _forker && _forker->isValid();
}

int ExternalProcess::communicate(const RWEString& request, RWEString& response, RWEString& error) {
    if (!_initialised) {
        error = "Invalid Message Communicator Object";
        if (!_forker->startError().isNull()) error += " - " + _forker->startError();
        return 0;
    }
    if (!isValid()) return 0;
    if (processLevel.level() >= 1) {
        char line[64];
        std::snprintf(line, sizeof line, "sending message to StdioMessageForker 0x%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(_forker.get())));
        hubcore::trace("ExternalProcess::communicate()", line);
    }
    return _forker->communicate(request, response, error);
}

RWEString ExternalProcess::getDescription() const {
    return _command;
}

void ExternalProcess::setTimeout(int seconds) {
    if (seconds >= 1) {
        _timeout = seconds;
        _forker->setTimeout(seconds);
    } else if (processLevel.level() >= 1) {
        std::fprintf(stderr, "ERROR: invalid timeout specified - %d. Not set\n", seconds);
    }
}

int ExternalProcess::childPid() const {
    return _forker ? _forker->childPid() : -1;
}

// ---- ExternalProcessManager

ExternalProcessManager::ExternalProcessManager()
    : _purgeTimer(std::make_unique<IntervalTimer>(300.0, 1, this, 1)) {}

// The timers are made and dropped outside the pool lock: dropping one waits for a purge
// in progress, which waits for the lock.

ExternalProcessManager::~ExternalProcessManager() {
    _purgeTimer.reset();
    LockGuard hold(monitor());
    _idle.clear();
    _active.clear();
}

int ExternalProcessManager::findProcessInList(std::vector<ConnectionObj>& list,
                                              const ExternalProcessDef& definition, ConnectionObj& found) {
    for (ConnectionObj& entry : list) {
        if (!idle(entry) || !(entry.definition == definition)) continue;
        if (!entry.process->isValid()) continue;
        found = entry;
        return 1;
    }
    return 0;
}

ExternalProcess* ExternalProcessManager::createProcess(const ExternalProcessDef& definition) {
    auto* process = new ExternalProcess(definition);
    process->initialise();
    return process;
}

SmartPtr<ExternalProcess> ExternalProcessManager::getExternalProcess(const ExternalProcessDef& definition) {
    static const char* const where = "ExternalProcessManager::getExternalProcess(...)";
    if (managerLevel.level() >= 1) hubcore::trace(where, "started");
    LockGuard hold(monitor());
    ConnectionObj found;
    if (!findProcessInList(_active, definition, found)) {
        if (findProcessInList(_idle, definition, found)) {
            auto at = std::find_if(_idle.begin(), _idle.end(),
                                   [&](const ConnectionObj& e) { return e.process.get() == found.process.get(); });
            _active.push_back(*at);
            _idle.erase(at);
        } else {
            found.definition = definition;
            found.process = createProcess(definition);
            _active.push_back(found);
        }
    }
    if (managerLevel.level() >= 1) hubcore::trace(where, "finished");
    return found.process;
}

void ExternalProcessManager::setPurgeInterval(int secs) {
    if (secs <= 0) return;
    auto fresh = std::make_unique<IntervalTimer>(static_cast<double>(secs), 1, this, 1);
    std::unique_ptr<IntervalTimer> old;
    {
        LockGuard hold(monitor());
        old = std::move(_purgeTimer);
        _purgeTimer = std::move(fresh);
    }
}

std::vector<ExternalProcessManager::ConnectionObj> ExternalProcessManager::newlyIdle() {
    std::vector<ConnectionObj> out;
    for (const ConnectionObj& entry : _active)
        if (idle(entry)) out.push_back(entry);
    return out;
}

void ExternalProcessManager::expired(Timer&) {
    LockGuard hold(monitor());
    if (managerLevel.level() >= 1)
        hubcore::trace("ExternalProcessManager::expired()",
                       "ending " + std::to_string(_idle.size()) + ", idle now " + std::to_string(newlyIdle().size()));
    _idle.clear();
    // The very entries found idle, not others of the same definition.
    std::vector<ConnectionObj> keep;
    for (ConnectionObj& entry : _active) {
        if (idle(entry))
            _idle.push_back(entry);
        else
            keep.push_back(entry);
    }
    _active.swap(keep);
}

size_t ExternalProcessManager::activeCount() {
    LockGuard hold(monitor());
    return _active.size();
}

size_t ExternalProcessManager::idleCount() {
    LockGuard hold(monitor());
    return _idle.size();
}
