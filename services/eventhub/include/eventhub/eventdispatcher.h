// The polling dispatcher of the event server's monitors: each registered device is asked,
// without waiting, whether it has input; ready devices read, and the thread naps only after
// a pass that found nothing. The nap ends early when a registered descriptor has input.
#pragma once

#include <vector>

#include "sockipc/dispatcher.h"

class EventServerDispatcher : public Dispatcher {
  public:
    explicit EventServerDispatcher(int napMillis);
    ~EventServerDispatcher() override;

    // Serves the devices with pending input, pass after pass, until some were served or
    // `timeoutMillis` (compared in whole seconds) has gone by; the number served. A time-out
    // under 1000 ms makes one pass.
    int dispatch(int timeoutMillis) override;

    int napMillis() const { return _napMillis; }

  private:
    // The registered devices, in registration order.
    std::vector<Dispatchable*> registered();
    // Waits at most `millis` for input on the descriptors of the registered devices;
    // whether some came (a device without a descriptor is only served after the wait).
    bool awaitInput(int millis);

    int _napMillis;
};
