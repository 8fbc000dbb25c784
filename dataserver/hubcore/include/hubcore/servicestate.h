// The service side of a data server: the connection limit taken from the open-file limit,
// and the states of the main loop (ACTIVE, IDLE, SUSPENDED and the SHUTDOWN transition
// that ends it), timed by a steady clock that tests replace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hubcore {

// Raises the open-file limit to the hard limit and answers the connections served at once:
// a quarter of the new limit, at most `maxConnections`; 128 (within the same cap) when the
// limit cannot be read or raised. Writes its lines under the data server trace.
int raiseOpenFileLimit(int maxConnections);

// The connection count for an open-file limit, without touching the process.
int connectionLimitFor(uint64_t openFileLimit, int maxConnections);

// "ServiceSizeLimitMb" in bytes, 64-bit; 0 (no limit) for 0 or a negative value.
uint64_t sizeLimitBytes(long megabytes);

// Seconds of a monotonic clock; a wall-clock step does not move idle times.
class ServiceClock {
  public:
    virtual ~ServiceClock() = default;
    virtual int64_t steadySeconds();
    // The process-wide clock.
    static ServiceClock& system();
};

class ServiceStateMachine {
  public:
    enum State { ACTIVE = 0, IDLE = 1, SUSPENDED = 2, SHUTDOWN = 3 };

    struct Hooks {
        std::function<uint64_t()> processSize;  // bytes; asked only while idle with a limit
        std::function<bool()> recycleRequested;
        std::function<bool()> canBeTerminated;
        std::function<void()> suspendServices;
    };

    ServiceStateMachine(int baselineLoad, long idleSeconds, uint64_t sizeLimit, Hooks hooks,
                        ServiceClock& clock = ServiceClock::system());

    // One round with the load sampled in it and its status text; false once the loop must
    // end (the SHUTDOWN transition).
    bool step(int load, const std::string& status);
    State state() const { return _state; }

  private:
    bool idleLongEnough() const;

    int _baseline;
    long _idleSeconds;
    uint64_t _sizeLimit;
    Hooks _hooks;
    ServiceClock& _clock;
    State _state = ACTIVE;
    int _lastTraced;
    int64_t _lastChange;
};

}  // namespace hubcore
