// The data-server manager: starts `fx` and the report data servers through the start
// script DSRun (along PATH), refuses to start over a data server it did not start or on a
// port another process holds, judges them ready (`fx`: a logged-in connection that answers
// the test query; a report data server: once it runs), keeps that one connection for the
// process manager's own queries, and stops a data server in two SIGTERM attempts before
// SIGKILL. CvDSController pairs a report data server's manager with its probe.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "procmgr/managedprocess.h"

class CvDSCheck;
class DSConnection;

class CvDataServerManager : public CvManagedChildProcess {
  public:
    // `address`: a port, optionally "@" and a host; may be empty.
    CvDataServerManager(RWEString name, CvProcessManager& pm, RWEString address);
    ~CvDataServerManager() override;

    // 0 when it runs already; throws "Unmanaged DataServer running service: " + address
    // when a data server it did not start answers there, and heldPort() when anything
    // else accepts a connection there (nothing is forked).
    int start() override;
    int stop() override;
    // SIGTERM, five seconds, then SIGKILL when it still runs.
    int kill() override;
    int ready() override;
    int stopAndWait(int seconds) override;
    void requestStop() override { _stopRequested = 1; }
    int stopRequested() override { return _stopRequested; }
    void terminatedWithState(int status) override;
    RWEString program() override { return "DataServer"; }

    int tryConnection();
    void testForUnmanagedDS();
    // "port N is held by another process: pid P (command)" for each process that listens
    // on the address's port (without the pid when none can be seen).
    RWEString heldPort() const;
    // The kept connection to fx, every answer over it waited for keptReplyMillis at most.
    DSConnection* dsConnection() const { return _keptConnection.get(); }
    const RWEString& address() const { return _address; }
    // How long the check for a foreign data server waits for its log-in answer.
    static constexpr int unmanagedCheckMillis = 2000;
    // How long cvpm waits for each answer over the kept connection to fx (its log-in,
    // the test query, the process manager's own queries): at most the data-server
    // time-out. A data server that answers no sooner counts as not answering.
    static constexpr int keptReplyMillis = 2000;
    static const char testQuery[];

  private:
    // The address with "@localhost" when it names no host.
    RWEString fullAddress() const;

    std::unique_ptr<DSConnection> _keptConnection;
    RWEString _address;
    int _stopRequested = 1;
};

class CvDSController : public RWCollectable {
  public:
    explicit CvDSController(CvDataServerManager* manager) : _manager(manager) {}
    CvDataServerManager* dsManager() const { return _manager; }
    CvDSCheck* dsChecker() const { return _probe; }
    void setChecker(CvDSCheck* probe) { _probe = probe; }

  private:
    CvDataServerManager* _manager;
    CvDSCheck* _probe = nullptr;
};
