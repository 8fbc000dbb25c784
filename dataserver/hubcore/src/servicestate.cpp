#include "hubcore/servicestate.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "hubtrace.h"

namespace hubcore {

namespace {

constexpr int kFallbackConnections = 128;
constexpr int64_t kSuspendSeconds = 10;

void stateLine(const char* transition, const std::string& status, bool always = false) {
    if (!always && !dataServerTrace().on()) return;
    trace("DataServer::monitorSocket()", std::string("ServiceState transition: ") + transition);
    trace("DataServer::monitorSocket()", status);
}

}  // namespace

int connectionLimitFor(uint64_t openFileLimit, int maxConnections) {
    const uint64_t quarter = openFileLimit / 4;
    const uint64_t cap = maxConnections > 0 ? static_cast<uint64_t>(maxConnections) : 1;
    return static_cast<int>(std::min(quarter, cap));
}

int raiseOpenFileLimit(int maxConnections) {
    const char* where = "DataServer::DataServer()";
    const int fallback = std::min(kFallbackConnections, std::max(maxConnections, 1));
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (dataServerTrace().on()) trace(where, "couldn't get fd limits");
        return fallback;
    }
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (dataServerTrace().on()) trace(where, "couldn't set fd limits");
        return fallback;
    }
    const uint64_t hard = limit.rlim_max == RLIM_INFINITY ? UINT64_MAX : limit.rlim_max;
    if (dataServerTrace().on()) {
        trace(where, "fd max set to OS hard limit of: " + std::to_string(hard));
        if (hard / 4 < static_cast<uint64_t>(kFallbackConnections))
            trace(where,
                  "WARNING: could not set open file limit to 256 or more.  Consider "
                  "reconfiguring kernel if server may be heavily loaded");
    }
    return connectionLimitFor(hard, maxConnections);
}

uint64_t sizeLimitBytes(long megabytes) {
    return megabytes > 0 ? static_cast<uint64_t>(megabytes) << 20 : 0;
}

int64_t ServiceClock::steadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ServiceClock& ServiceClock::system() {
    static ServiceClock clock;
    return clock;
}

ServiceStateMachine::ServiceStateMachine(int baselineLoad, long idleSeconds, uint64_t sizeLimit,
                                         Hooks hooks, ServiceClock& clock)
    : _baseline(baselineLoad),
      _idleSeconds(idleSeconds),
      _sizeLimit(sizeLimit),
      _hooks(std::move(hooks)),
      _clock(clock),
      _lastTraced(baselineLoad),
      _lastChange(clock.steadySeconds()) {}

bool ServiceStateMachine::idleLongEnough() const {
    return _clock.steadySeconds() - _lastChange > _idleSeconds;
}

bool ServiceStateMachine::step(int load, const std::string& status) {
    switch (_state) {
        case ACTIVE:
            if (load == _baseline) {
                stateLine("ACTIVE -> IDLE", status);
                _lastChange = _clock.steadySeconds();
                _state = IDLE;
            } else if (load != _lastTraced) {
                _lastTraced = load;
                if (dataServerTrace().on()) trace("DataServer::monitorSocket()", status);
            }
            return true;
        case IDLE: {
            if (load != _baseline) {
                stateLine("IDLE -> ACTIVE", status);
                _lastTraced = load;
                _state = ACTIVE;
                return true;
            }
            if (!idleLongEnough()) return true;
            const bool oversized =
                _sizeLimit != 0 && _hooks.processSize && _hooks.processSize() > _sizeLimit;
            const bool recycle = _hooks.recycleRequested && _hooks.recycleRequested();
            if ((oversized || recycle) && (!_hooks.canBeTerminated || _hooks.canBeTerminated())) {
                stateLine("IDLE -> SUSPENDED", status);
                if (_hooks.suspendServices) _hooks.suspendServices();
                _lastChange = _clock.steadySeconds();
                _state = SUSPENDED;
            }
            return true;
        }
        case SUSPENDED:
            if (_clock.steadySeconds() - _lastChange > kSuspendSeconds) {
                stateLine("SUSPENDED -> SHUTDOWN", status, true);
                _state = SHUTDOWN;
                return false;
            }
            return true;
        case SHUTDOWN:
            return false;
    }
    trace("DataServer::monitorSocket()", "unexpected ServiceState. Shutting down");
    return false;
}

}  // namespace hubcore
