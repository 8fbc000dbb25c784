// The notification bus: a named, ordered list of subscribers to which a sender passes an
// event number and an untyped datum; the subscribers are asked in order until one claims
// the event. The child bus carries the deaths of child processes.
//
// A bus does not own its clients; a client that is destroyed hops off first. The list is
// locked (recursively), since the child bus is notified from the signal thread: once
// hopOff returns on another thread, that client is not called again, and a client may
// hop on or off from inside its own notification.
#pragma once

#include <memory>
#include <vector>

#include "kit/cstring.h"

class Bus;

class BusClient {
  public:
    virtual ~BusClient();
    // Default: the two are the same object.
    virtual bool operator==(const BusClient& other) const;
    // Non-zero claims the event: no later client is asked.
    virtual int notification(Bus* bus, int event, void* data) = 0;
};

class Bus {
  public:
    // A null name gives an empty name.
    explicit Bus(const char* name = nullptr);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    // Writes "Program Error! Bus::~Bus(). _clientList not empty." to standard error when
    // clients are left; they are not touched.
    virtual ~Bus();

    // Appends the client; a client may be aboard more than once.
    void hopOn(BusClient* client);
    // Removes the first client that compares equal to `client`.
    void hopOff(BusClient* client);
    // 1 when that very object is aboard.
    int isAboard(BusClient* client) const;
    // Asks each client in order; the first non-zero answer, or 0.
    int notify(int event, void* data);

    const RWCString& name() const { return _name; }
    int clientCount() const;

  protected:
    void clearClients();

  private:
    struct Guard;
    std::unique_ptr<Guard> _guard;
    std::vector<BusClient*> _clientList;
    RWCString _name;
};

class ChildBus;

class ChildBusClient : public BusClient {
  public:
    // Calls childHasDied(bus, event, *static_cast<int*>(data)); a null datum gives 0.
    int notification(Bus* bus, int event, void* data) override;
    virtual int childHasDied(Bus* bus, int pid, int status) = 0;
};

class ChildBus : public Bus {
  public:
    explicit ChildBus(const char* name = nullptr);
    // Lets go of any clients left, without a message.
    ~ChildBus() override;

    void getOn(ChildBusClient* client) { hopOn(client); }
    void getOff(ChildBusClient* client) { hopOff(client); }
    // notify(pid, &status).
    int notifyChildDeath(int pid, int status);
};
