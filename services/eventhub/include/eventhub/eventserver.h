// The event server inside the data server: it owns the parameters, the event-group queue
// and the three helpers that share it (input monitor, distributor, output monitor); it
// reads, starts and stops them in that order, prints the parameter summary on
// "Events.print", and destroys the helpers once all three agree.
#pragma once

#include <memory>

#include "eventhub/eventserverhelper.h"
#include "eventhub/eventserverparams.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"

class EventRegistrar;
class EventServerInformer;
class FormFileEntry;

// "EventServer": the informer's name.
extern const RWEString EventServerPackageName;

class EventServer {
  public:
    // Reads the parameters from the current configuration (CvException for a value out
    // of range) and takes the process-wide registrar.
    EventServer();
    EventServer(const EventServer&) = delete;
    EventServer& operator=(const EventServer&) = delete;
    // tidy(), then the informer, and the groups still queued.
    virtual ~EventServer();

    // The data server's configuration entry (the one holding EVENTS): the input monitor,
    // the distributor and the output monitor read it in turn; 0 at the first that fails
    // (the later ones are not read). Prints the summary when "Events.print" is true.
    int readEntry(FormFileEntry& entry);
    // Starts the three helpers once; 1.
    int initialise();
    // initialise(); 1.
    int start();
    // tidy(); 1.
    int terminate();
    // Stops the helpers, waits (polling once a second) until all agree to be destroyed,
    // destroys them and closes the queue.
    void tidy();

    // Each made on first use.
    EventServerHelper* getEventInputMonitor();
    EventServerHelper* getEventDistributor();
    EventServerHelper* getEventOutputMonitor();
    // Made on first call through the registered informer factory; null without one.
    EventServerInformer* getEventServerInformer();
    // The parameter summary on standard output, a line end and a flush.
    void printArgs();

    EventServerParams& params() { return _params; }
    EventGroupQueue& queue() { return _queue; }
    bool isInitialised() const;

  private:
    mutable RWMutexLock _monitor;
    bool _initialised = false;
    EventServerParams _params;
    std::unique_ptr<EventServerHelper> _eventInputMonitor;
    std::unique_ptr<EventServerHelper> _eventDistributor;
    std::unique_ptr<EventServerHelper> _eventOutputMonitor;
    EventGroupQueue _queue;
    std::shared_ptr<EventServerInformer> _informer;
    EventRegistrar& _registrar;
};
