// The output side of the event server: reads the OUTPUTS entry (at most one pipe
// directory, at most one client service), makes the output processor, listens for every
// post-processing group and hands it to the processor, and runs one thread that serves
// the client sockets, purges dead outputs and gives heartbeats every "Events.heartbeat"
// seconds.
#pragma once

#include "eventhub/eventdispatcher.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhelper.h"
#include "kit/thread.h"
#include "kitext/rwestring.h"

class EventOutputProcessor;
class FormFileEntry;

class EventOutputMonitor : public EventServerHelper, public EventServerDispatcher, public EventGroupListener {
  public:
    static const RWEString PIPEDIR_OUTPUT_IDENTIFIER;  // "PIPEDIR"
    static const RWEString SERVICE_OUTPUT_IDENTIFIER;  // "SERVICE"

    EventOutputMonitor(EventGroupQueue& queue, EventServerParams& params, EventRegistrar& registrar);
    // Ends what terminate() would end, when the owner has not called it.
    ~EventOutputMonitor() override;

    // Reads the OUTPUTS children of the first EVENTS child; 0 on a configuration error
    // (the reason on standard error at a non-zero trace level). An entry without a value
    // throws the entry's index error.
    int readEntry(FormFileEntry& entry) override;
    // Makes the processor, the pipe directory output and the thread, then registers for
    // the post-processing stage with ".*". Throws CvException when the service cannot
    // listen or the pipe directory is unusable (unless the parameters are read-only) and
    // when the registration fails.
    void initialise() override;
    bool canBeDestroyed() override { return true; }
    // Unregisters, stops the thread, destroys the processor with all its outputs.
    void terminate() override;

    void processEventGroup(EventGroup& group, const RWBitVec& selection) override;

    // The processor, made on first use (under the monitor).
    EventOutputProcessor* getEventOutputProcessor();

  protected:
    int readOutputEntries(FormFileEntry& outputs);
    int readOutputEntry(FormFileEntry& entry);
    int readPipeDirectoryEntry(FormFileEntry& entry);
    int readServiceEntry(FormFileEntry& entry);
    void initialiseServiceOutput(EventOutputProcessor& processor);
    void initialisePipeOutput(EventOutputProcessor& processor);
    void initialiseMonitorThread();
    void stopMonitorThread();
    // The thread's body.
    void monitorOutputs();
    // Purges; false when the configured outputs are gone.
    bool checkOutputProcessor();
    // Heartbeats to every output when the period has passed.
    void sendHeartbeat();

  private:
    EventOutputProcessor* _processor = nullptr;
    RWThread _thread;
};
