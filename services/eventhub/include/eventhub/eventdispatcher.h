// The polling dispatcher of the event server's monitors: each registered device is asked,
// without waiting, whether it has input; ready devices read, and the thread naps only after
// a pass that found nothing.
#pragma once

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
    int _napMillis;
};
