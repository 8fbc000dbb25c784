// A small server framework over the socket streams. A MultiServer listens, accepts, and
// asks its subclass for a Server per connection; a Server is the serving side of one
// connection, tied to a process; a NewClient connects to such a server and learns the
// process id it reports (a type-13 frame of decimal text).
#pragma once

#include "sockipc/dispatcher.h"
#include "sockipc/socket.h"
#include "sockipc/socketstream.h"
#include "sysutil/olist.h"
#include "sysutil/plainstring.h"

class Server : public ServerSocketStream {
  public:
    // On an accepted descriptor; the subclass decides whether the stream owns it.
    Server(int fd, Dispatcher* dispatcher, int ownsfd);
    ~Server() override;

    // pid := this process; sends it as a type-13 frame when connected.
    void sendpid();
    // SIGTERM to pid when pid > 0; the connection stays.
    void kill();
    // A cleared header after the receive calls connectionBroken(); any other frame
    // goes to handler() with its text.
    void readable() override;
    void handler(char* message) override;
    virtual void startup();
    virtual void connectionBroken();

    int pid = -1;
    String string1;
    String string2;
    String string3;
};

class MultiServer : public Dispatchable, public ServerSocket {
  public:
    // Listens on the service (one port, the process's bind address) and registers.
    MultiServer(String service, Dispatcher* dispatcher);
    // With `listen` false: nothing listens (the descriptor stays negative), nothing is
    // registered and nothing is reported.
    MultiServer(String service, Dispatcher* dispatcher, bool listen);
    // Frees the list (not the servers), closes the listening socket, unregisters.
    ~MultiServer() override;

    // Accepts on the listening socket at once, without polling first.
    void selected() override;
    // Accepts one connection, asks accept(fd) for its server, lists and starts it.
    void readable() override;
    int fd() const override { return SocketBase::fd; }
    int select(unsigned long milliseconds) const override;
    // The server for an accepted descriptor; null refuses it (the subclass then disposes
    // of the descriptor itself).
    virtual Server* accept(int fd) = 0;
    virtual void addclient(Server* s);

    // Terminates the server's process, then removes and destroys the server.
    void kill(Server* s);
    void killchildren();
    Server* lookfor(int pid);
    int clientCount() const { return clients.count(); }

    String string1;

  protected:
    Olist clients;  // of Server*, in the order accepted
};

class NewClient : public ClientSocketStream {
  public:
    // One connection attempt to service on host; registered when connected.
    NewClient(String& service, String& host, Dispatcher* dispatcher, int unused);

    void addupdatecallback(void (*callback)(void*), void* arg);
    void updatecallback();
    // The hook for a broken connection: calls the callback.
    virtual void processHasTerminated();
    int progress() const { return _progress; }

    // Type 13 stores the process id; a broken connection calls processHasTerminated();
    // other frames go to handler().
    void readable() override;
    void handler(char* message) override;

    int pid = 0;
    String service;
    String host;
    String string1;
    String string2;

  private:
    int _progress = 0;
    void (*_callback)(void*) = nullptr;
    void* _callbackArg = nullptr;
};
