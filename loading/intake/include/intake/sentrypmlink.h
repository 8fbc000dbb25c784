// The sentry's link to the process manager: the managed process "sn", which between polls
// waits a bounded time for one COMMAND and turns it into a code for the monitor.
#pragma once

#include "pmlink/pmlink.h"

class SentryPMLink : public PMLink {
  public:
    explicit SentryPMLink(const RWEString& address);

    // Connects (raises as PMLink::connect does); the link's descriptor is close-on-exec,
    // so a commander never holds the link open.
    int connect();
    // Waits up to `millis` ms for one command: 1 suspend, 2 halt, 3 resume, 0 when nothing
    // came or there is no connection. Anything else raises CvException.
    int commandAction(int millis);
};
