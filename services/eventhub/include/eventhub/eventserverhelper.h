// What the event server's three helpers (input monitor, distributor, output monitor) share:
// the event-group queue, the parameters, the registrar, and two health flags under the
// helper's own monitor.
#pragma once

#include "eventhub/eventgroup.h"
#include "eventhub/eventserverparams.h"
#include "kit/pcqueue.h"
#include "kit/sync.h"

class EventRegistrar;
class FormFileEntry;

// Unbounded; the input side writes released groups, the distributor thread reads them.
using EventGroupQueue = RWTPCPtrQueue<EventGroup>;

class EventServerHelper : public RWTMonitor<RWMutexLock> {
  public:
    EventServerHelper(EventGroupQueue& queue, EventServerParams& params, EventRegistrar& registrar);
    EventServerHelper(const EventServerHelper&) = delete;
    EventServerHelper& operator=(const EventServerHelper&) = delete;
    virtual ~EventServerHelper();

    virtual void initialise() = 0;
    virtual bool canBeDestroyed() = 0;
    virtual void terminate() = 0;
    // Non-zero for success.
    virtual int readEntry(FormFileEntry& entry) = 0;

    // Whether the helper works; the locked forms take the monitor, the Unsafe ones are for
    // callers that hold it.
    virtual void happy(bool flag);
    virtual void happyUnsafe(bool flag);
    virtual bool happy() const;
    virtual bool happyUnsafe() const;
    // Whether initialise() has been done.
    void initialised(bool flag);
    void initialisedUnsafe(bool flag) { _initialised = flag; }
    bool initialised() const;
    bool initialisedUnsafe() const { return _initialised; }

  protected:
    EventGroupQueue& queue() const { return _queue; }
    EventServerParams& params() const { return _params; }
    EventRegistrar& registrar() const { return _registrar; }
    using RWTMonitor<RWMutexLock>::monitor;

  private:
    bool _happy = false;
    bool _initialised = false;
    EventGroupQueue& _queue;
    EventServerParams& _params;
    EventRegistrar& _registrar;
};
