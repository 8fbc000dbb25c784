// Package updates by trigger: update lines ("package [FORCE|NOFORCE|word]") arriving on a
// trigger pipe or from an event server socket become package update infos; after every
// dispatch cycle the sorted pending infos, with the packages that depend on them, are
// offered to the host's gateway updater and cleared once it has applied them. AfTrigger
// builds the trigger inputs from the environment and tells the host whether it must poll.
#pragma once

#include <string>

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/fileinputs.h"
#include "sockipc/dispatcher.h"

class CvGateway;
class RWOrderedIterator;
class Stringlist;

// The host's side: applies offered updates and names the gateway they are for.
class GatewayUpdater {
  public:
    virtual ~GatewayUpdater();
    // The iterator reaches clones, valid only during the call; non-zero when applied.
    virtual int applyUpdates(RWOrderedIterator& updates) = 0;
    // The gateway being updated, or null.
    virtual CvGateway* gateway() = 0;
};

class PackageUpdateProcessor : public EventInputProcessor, public DispatcherClient {
  public:
    // Becomes the dispatcher's client; the heartbeat time-out is HEARTBEAT_TIMEOUT (at
    // least 5) or 180.
    PackageUpdateProcessor(GatewayUpdater* updater, Dispatcher& dispatcher, int ioTimeout);
    ~PackageUpdateProcessor() override;

    void setupHeartbeatTimeout();
    // Gives the device the processor's heartbeat time-out.
    void addDevice(EventDevice* device) override;
    // Never null. Words are cut at 255 characters.
    CvEvent* createInfo(char* text) override;
    virtual CvEvent* createInfo(const CvXMLElement* element);

    void preDispatch(Dispatcher&) override {}
    // Offers the pending updates to the updater; clears them when it applied them.
    void postDispatch(Dispatcher& dispatcher) override;
    // Adds infos for the packages that depend on `events`; the number of new members.
    int checkEvents(RWHashTable& table, RWTPtrOrderedVector<CvEvent>& events);

    int heartbeatTimeout() const { return _heartbeatTimeout; }

  private:
    GatewayUpdater* _updater;
    int _heartbeatTimeout = 180;
};

class AfTrigger {
  public:
    AfTrigger(GatewayUpdater* updater, Dispatcher& dispatcher);
    AfTrigger(const AfTrigger&) = delete;
    AfTrigger& operator=(const AfTrigger&) = delete;
    virtual ~AfTrigger();

    virtual void tidy();
    // 1 when every trigger input is connected with valid heartbeats; each change of the
    // polling advice is written once.
    virtual int checkConnections();
    virtual void updateReceived(char* text);
    // Applies pending updates now.
    virtual void doUpdates();
    // Creates the inputs that AF_TRIGGER and AF_TRIGGER_SOCKET ask for.
    virtual void startup();
    virtual void updatePackage(char* package, int force, int now);
    virtual void updatePackages(Stringlist& packages, int force);

    int pollingEnabled() const { return _pollingEnabled; }
    PackageUpdateProcessor& processor() { return _processor; }

  private:
    Dispatcher* _dispatcher;
    PackageUpdateProcessor _processor;
    int _pollingEnabled = 1;
};

// The trigger pipe: a new owner-only pipe with a random name in the directory AF_TRIGGER
// names (announced back in AF_TRIGGER for child processes), or an existing pipe of this
// user named by AF_TRIGGER. Only a pipe this object created is removed at its end.
class AfTriggerPipe : public EventInputPipe {
  public:
    AfTriggerPipe(int attempts, int napSeconds, EventInputProcessor& processor, int heartbeatsEnabled);
    ~AfTriggerPipe() override;

    // 1 when a pipe path is set.
    int setup();
    int created() const { return _created; }

  private:
    int _created = 0;
};
