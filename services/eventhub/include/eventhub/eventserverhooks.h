// Hooks through which the data server plugs into the event server.
//
// The terminate handler: the event server calls requestTerminate() where a thread of its
// own meets a failure it cannot recover from. The data server installs its orderly
// shutdown there; until a handler is installed a request writes one line to standard
// error and sends the process SIGTERM, so that a host without a data server still stops
// in order.
//
// Input factories by entry name: an input entry of EVENTS/INPUTS that the event server
// does not build itself (DBMS_ALERTS) is made by the factory registered for its name; the
// input monitor configures the product with its readEntry and hands it to the input
// processor, which owns it.
//
// The informer factory: what the event server's getEventServerInformer() makes on its
// first call; without one that call answers null.
#pragma once

#include <functional>
#include <memory>

#include "kitext/rwestring.h"

class DSEventInputProcessor;
class EventServerInformer;
class EventServerParams;
class ThreadedEventInput;

class EventServerHooks {
  public:
    using TerminateHandler = std::function<void()>;
    // A new input with the given descriptor number, registered with the processor.
    using InputFactory = std::function<ThreadedEventInput*(int descriptor, DSEventInputProcessor& processor)>;
    // The informer of the named event server over its parameters; it is destroyed through
    // the shared pointer's own deleter.
    using InformerFactory =
        std::function<std::shared_ptr<EventServerInformer>(const RWEString& name, EventServerParams& params)>;

    // Installs the handler; an empty one restores the default.
    static void setTerminateHandler(TerminateHandler handler);
    // Asks for an orderly termination of the process and returns at once.
    static void requestTerminate();

    // Registers the factory of an input entry name (compared exactly); an empty one removes it.
    static void registerInputFactory(const RWEString& entryName, InputFactory factory);
    // The factory of the name; empty when none is registered.
    static InputFactory inputFactory(const RWEString& entryName);

    // Installs the informer factory; an empty one removes it.
    static void setInformerFactory(InformerFactory factory);
    static InformerFactory informerFactory();
};
