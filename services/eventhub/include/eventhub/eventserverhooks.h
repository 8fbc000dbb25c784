// Hooks through which the data server plugs into the event server. The first is the
// terminate handler: the event server calls requestTerminate() where a thread of its own
// meets a failure it cannot recover from. The data server installs its orderly shutdown
// there; until a handler is installed a request writes one line to standard error and
// sends the process SIGTERM, so that a host without a data server still stops in order.
#pragma once

#include <functional>

class EventServerHooks {
  public:
    using TerminateHandler = std::function<void()>;

    // Installs the handler; an empty one restores the default.
    static void setTerminateHandler(TerminateHandler handler);
    // Asks for an orderly termination of the process and returns at once.
    static void requestTerminate();
};
