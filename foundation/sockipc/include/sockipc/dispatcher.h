// The dispatcher loop: objects with a descriptor register with a dispatcher, and each
// pass of a Selector waits (poll) until some are readable, lets each ready object read
// once, in registration order, and reaps ended child processes.
//
// A dispatcher and its objects belong to the one thread that calls dispatch().
#pragma once

#include <cstdint>

#include "sysutil/olist.h"

class Dispatcher;

class Dispatchable {
  public:
    // Does not register: subclasses call enregister() once their descriptor exists.
    explicit Dispatchable(Dispatcher* dispatcher = nullptr);
    Dispatchable(const Dispatchable&) = delete;
    Dispatchable& operator=(const Dispatchable&) = delete;
    // Unregisters.
    virtual ~Dispatchable();

    // Polls the descriptor; readable (or a failed poll) calls readable(), anything else
    // reports the object and unregisters it.
    virtual void selected();
    virtual void readable();
    virtual void handler(char* message);
    // The descriptor to poll; negative when there is none.
    virtual int fd() const = 0;
    // Waits at most that long for readability: 1, 0 on time-out, -1 on error.
    virtual int select(unsigned long milliseconds) const = 0;
    // Called by a Selector before readable() when the descriptor is readable or the
    // object is due: takes what has arrived without blocking and answers whether
    // readable() has something to act on now. By default always.
    virtual bool gather();
    // Milliseconds until the object must be served even without input (a partial frame
    // running out of time); -1 when never. A Selector waits no longer than that.
    virtual int64_t dueIn() const;

    // Registers with the dispatcher when there is one and fd() is 0 or more.
    void enregister();
    void unregister();
    int ok() const { return fd() >= 0 ? 1 : 0; }
    Dispatcher* dispatcher() const { return _dispatcher; }

  private:
    friend class Dispatcher;
    Dispatcher* _dispatcher;
};

// One registration: the object and the descriptor captured when it registered.
struct Dispee {
    Dispatchable* dispatchable;
    int fd;
};

class DispatcherClient {
  public:
    virtual ~DispatcherClient();
    // Around the serving of the ready objects of a pass that found some.
    virtual void preDispatch(Dispatcher& dispatcher) = 0;
    virtual void postDispatch(Dispatcher& dispatcher) = 0;
};

class Dispatcher {
  public:
    explicit Dispatcher(DispatcherClient* client = nullptr);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    // Unregisters every object (they stay alive and forget this dispatcher).
    virtual ~Dispatcher();

    // One pass; this base does nothing and returns 0.
    virtual int dispatch(int milliseconds);
    // Appends a registration (no duplicate check) with the object's descriptor now.
    virtual void enregister(Dispatchable* d);
    void enregister(Dispatchable* d, int fd);
    // Removes the first registration of d, if any.
    virtual void unregister(Dispatchable* d);
    virtual void change(Dispatchable* d, int a, int b);

    void throwaway(Dispatchable* d);
    Dispee* dispee(Dispatchable* d);
    DispatcherClient* client() const { return _client; }
    void client(DispatcherClient* c) { _client = c; }

  protected:
    Olist list;  // of Dispee*, owned by the dispatcher

  private:
    DispatcherClient* _client;
};

class Selector : public Dispatcher {
  public:
    explicit Selector(DispatcherClient* client = nullptr);
    ~Selector() override;

    // Waits up to `milliseconds` for registered descriptors, serves the ready ones and
    // reaps children: the number of ready descriptors, 0 on time-out, -1 on failure.
    int dispatch(int milliseconds) override;
    // Reaps every ended child without blocking.
    virtual void dowait();
    // One reaped child; writes "Terminated: " and the pid to standard output.
    virtual void terminated(int pid, int status);
    virtual void preselect();
    virtual void postselect();
};
