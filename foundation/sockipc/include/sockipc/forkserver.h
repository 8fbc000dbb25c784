// The fork server: a process that listens on a TCP service and, for each client that
// asks, starts a program joined to that client's connection. The started program gets
// the connection as "-socket N" (and the listening descriptor's number as "-ms M"); the
// client and the program then talk directly in framed messages.
//
// Only programs of the configured program folder run: a request names a program inside
// it (absolute, or relative to it); a path with a ".." component, a program outside the
// folder, or any request while no folder is set is refused, and that connection is
// closed with a message. The listening address is SocketSettings::bindAddress().
//
// Forkms serves everything on the thread that calls its dispatch(); tidy() may come from
// the signal thread of its Errorhandler and waits until the loop is between passes.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "kitext/rwestring.h"
#include "sockipc/dispatcher.h"
#include "sockipc/server.h"
#include "sysutil/errorhandler.h"
#include "sysutil/olist.h"

class Forkms;

// Serves one connection until its fork request.
class Forkserver : public Server {
  public:
    // A server owning the connection; fork message type 11; `owner` may be null.
    Forkserver(int descriptor, Dispatcher* dispatcher, Forkms* owner);

    void forkMessageType(int type) { _forkType = type; }
    void programFolder(const RWEString& folder) { _folder = folder; }

    // Reads the next frame; a frame read is passed to handler(). A connection that
    // ended is left for the owner to discard.
    void readable() override;
    // Type 10: admin hand-over; 1: nothing; the fork type: start the program; any other:
    // "Forkserver::error! Unsupported message type <n>" on standard error.
    void handler(char* text) override;
    // Starts the requested program (string1) with the words of string2 after the
    // standard arguments; the child's pid, or -1 (the connection is then closed).
    int fork();
    // Adds each word of `text` (separated by blanks, tabs and newlines) to `list`.
    static void makeargs(const char* text, Stringlist& list);
    void admin();

  private:
    // The program path a request word stands for; empty (with `why`) when refused.
    RWEString allowedProgram(const RWEString& word, RWEString& why) const;
    void refuse(const RWEString& why);

    int _forkType = MT_FORK_REQUEST;
    Forkms* _owner;
    RWEString _folder;
};

// A connection turned into an administration connection.
class Adminserver : public Server {
  public:
    Adminserver(int descriptor, Dispatcher* dispatcher, MultiServer* server);

    // Type 12 reports; other frames are dropped.
    void readable() override;
    // "Adminserver::report()" on standard output.
    void report();

  private:
    MultiServer* _server;
};

class Forkms : public Selector, public MultiServer, public Errorhandler {
  public:
    // Listens on the service, routes SIGQUIT, SIGILL, SIGINT and SIGTERM to tidy(), and
    // ignores SIGPIPE.
    explicit Forkms(String& service);
    ~Forkms() override;

    // One pass of the loop, then discards the servers whose connection ended without a
    // running child. After tidy() it serves nothing: it waits `milliseconds` and returns -1.
    int dispatch(int milliseconds) override;
    Server* accept(int descriptor) override;
    // Replaces the server of a connection by an Adminserver on the same descriptor.
    void newadmin(Server* server);
    // A reaped child: its server is discarded; nobody is signalled.
    void terminated(int pid, int status) override;
    // Ends every started child (SIGTERM), reaps those that ended and closes the
    // listening socket. The signal operations end the process afterwards.
    void tidy() override;
    // The default reactions, run while the loop is held between passes, so that it
    // stays there while the process ends.
    void catch_quit() override;
    void catch_ill() override;
    void catch_int() override;
    void catch_term() override;

    void forkMessageType(int type) { _forkType = type; }
    // The folder whose programs may be started; servers created afterwards use it.
    void programFolder(const RWEString& folder) { _folder = folder; }
    int listeningDescriptor() const { return MultiServer::fd(); }

  protected:
    void preselect() override;
    void postselect() override;

  private:
    void discardEnded();

    int _forkType = MT_FORK_REQUEST;
    RWEString _folder;
    struct Loop;
    std::unique_ptr<Loop> _loop;
    std::vector<std::unique_ptr<Server>> _retired;
    std::atomic<bool> _tidied{false};
};

// An owner list of client connections.
class Clientmanager {
  public:
    explicit Clientmanager(int ownsClients);
    Clientmanager(const Clientmanager&) = delete;
    Clientmanager& operator=(const Clientmanager&) = delete;
    // shutdown() when it owns its clients.
    virtual ~Clientmanager();

    // Adds the client unless it is already listed.
    void manage(NewClient* client);
    // Removes it from the list; does not delete it.
    void unmanage(NewClient* client);
    int isclient(NewClient* client) const;
    // Deletes every listed client, in order, and empties the list.
    void shutdown();

  private:
    int _owns;
    Olist _clients;
};
