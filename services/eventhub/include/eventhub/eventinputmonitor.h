// The input side of the event server: reads INPUTS (one FILE, one PIPE, any number of
// SERVICE addresses "service@host", TIME and DBMS_ALERTS entries) and PREPROCESS, builds
// the catch-all control manager, creates the inputs, and runs one worker thread that
// polls every device, hands each event to the control manager its name selects, and
// checks the devices; a lost device asks for termination. Groups the managers release go
// to the event-group queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "eventhub/eventdispatcher.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhelper.h"
#include "kit/thread.h"
#include "kitext/rwestring.h"

class CvEvent;
class DSEventInputProcessor;
class EventControlManager;
class FormFileEntry;
class RWESortedVector;

class EventInputMonitor : public EventServerHelper, public EventServerDispatcher, public EventGroupListener {
  public:
    static const RWEString FILE_INPUT_IDENTIFIER;         // "FILE"
    static const RWEString PIPE_INPUT_IDENTIFIER;         // "PIPE"
    static const RWEString SOCKET_INPUT_IDENTIFIER;       // "SERVICE"
    static const RWEString TIME_INPUT_IDENTIFIER;         // "TIME"
    static const RWEString DBMS_ALERT_INPUT_IDENTIFIER;   // "DBMS_ALERTS"
    // The control-manager cache holds at most this many names; it is emptied when full.
    static constexpr size_t kLookupCapacity = 4096;

    // Builds the catch-all control manager from the parameters (throws CvException when
    // its settings are refused).
    EventInputMonitor(EventGroupQueue& queue, EventServerParams& params, EventRegistrar& registrar);
    // terminate(), then the control managers go.
    ~EventInputMonitor() override;

    // Reads the INPUTS and PREPROCESS children of the first EVENTS child; 1 on success,
    // 0 on a configuration error (the reason on the error stream at a non-zero trace level).
    int readEntry(FormFileEntry& entry) override;
    // Creates the local, file, pipe and socket inputs and starts the worker; throws
    // CvException when an input cannot be made. A second call does nothing.
    void initialise() override;
    bool canBeDestroyed() override { return true; }
    // Stops the worker, asks the threaded inputs to end and destroys the processor with
    // every device.
    void terminate() override;

    // A released group: onto the event-group queue.
    void processEventGroup(EventGroup& group, const RWBitVec& selection) override;
    // Throws RWTHRClosedException when the queue is closed.
    void putEventGroup(EventGroup* group);

    // Made on first use.
    DSEventInputProcessor* getEventInputProcessor();
    // The manager of the event's name, cached per name.
    EventControlManager* getEventControlManager(const CvEvent& event);
    // Each event to its manager, which takes it; the result for the last event.
    int addEvents(RWESortedVector& events);

    EventControlManager* getDefaultEventControlManager() const { return _defaultManager.get(); }
    size_t cachedNames() const { return _lookup.size(); }

  protected:
    int readInputEntries(FormFileEntry& inputs);
    int readInputEntry(FormFileEntry& entry);
    int readFileInputEntry(FormFileEntry& entry);
    int readPipeInputEntry(FormFileEntry& entry);
    int readServiceInputEntry(FormFileEntry& entry);
    int readTimeInputEntry(FormFileEntry& entry);
    int readDbmsAlertInputEntry(FormFileEntry& entry);
    int setupEventControls(FormFileEntry& preprocess);
    void createDefaultEventControlManagers();
    void initialiseLocalInput(DSEventInputProcessor& processor);
    void initialiseFileInput(DSEventInputProcessor& processor);
    void initialisePipeInput(DSEventInputProcessor& processor);
    void initialiseServiceInput(DSEventInputProcessor& processor);
    void startWorkerThread();
    void stopWorkerThread();
    // The worker's body.
    void monitorInputs();
    void clearEventControlManagerLookup();

  private:
    // The next number standing for a descriptor, counted down from 2147483647.
    static int nextFakeDescriptor();

    std::unordered_map<std::string, EventControlManager*> _lookup;
    std::unique_ptr<EventControlManager> _defaultManager;
    RWThread _thread;
    DSEventInputProcessor* _processor = nullptr;
};
