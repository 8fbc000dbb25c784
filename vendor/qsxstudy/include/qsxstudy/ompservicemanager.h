// QSXOMPServiceManager: the tested connections of one study, one per ECP (keyed by its full
// key) or per stored stop command (keyed by its id). Each distinct host is tested once with
// "date > /dev/null"; hosts that cannot be reached go into the caller's failed-host set and
// are never tried again while they are in it.
//
// A failed ssh test falls back to rsh only when CV_QSX_ALLOW_RSH allows rsh (the fallback
// is then remembered for the later entries of the same host in the same call); otherwise
// the host fails.
//
//   std::set<RWEString> failed;
//   QSXOMPServiceManager manager(dataService, dsTimeout, log);
//   if (manager.configureOMPServices(ecps, failed) == 0)
//       QSXConnection* c = manager.findService(RWCollectableString(ecp->fullKey()));
#pragma once

#include <map>
#include <set>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class LogUser;
class QSXCommands;
class QSXConnection;

class QSXOMPServiceManager {
  public:
    using HostSet = std::set<RWEString>;
    using FallbackMap = std::map<RWEString, RWEString>;

    QSXOMPServiceManager(RWEString dataService, int dsTimeout, LogUser& log);
    // Destroys every connection (with its command set) and the tested-host names.
    virtual ~QSXOMPServiceManager();
    QSXOMPServiceManager(const QSXOMPServiceManager&) = delete;
    QSXOMPServiceManager& operator=(const QSXOMPServiceManager&) = delete;

    // One connection per ECP of the list. An empty list answers 1 and logs nothing;
    // otherwise 1 only when a configuration failed in this call and no ECP got a
    // connection, else 0. An ECP on a host reached only by the rsh fallback, after the
    // first one there, has its connection type rewritten to "rsh".
    int configureOMPServices(RWOrdered& ecps, HostSet& failedHosts);
    // The same over stored stop commands (StopCommand), keyed by their ids; always logs
    // its heading, and an empty list answers 0.
    int configureOMPAdminServices(RWOrdered& stopCommands, HostSet& failedHosts);

    // Makes and tests one connection: 0 when it is now in the service list, 1 when not.
    int configureConnection(RWEString serviceKey, RWEString connectionType, RWEString host,
                            FallbackMap& fallbackTypes);
    // Tests the host unless it was tested before, then keeps the connection; takes over
    // the connection and the command set in every case. 0 on success, 1 on failure.
    int testConnection(RWEString serviceKey, QSXConnection* connection, QSXCommands* commands,
                       RWEString connectionType, RWEString host, FallbackMap& fallbackTypes);
    // Appends the connection and hands it the command set.
    void addService(QSXConnection* connection, QSXCommands* commands);
    // The first connection of that key (case-sensitive), or null; the manager keeps it.
    QSXConnection* findService(RWCollectableString serviceKey);

    // As given to the constructor; the connections do not use them.
    RWEString dataService() const { return _dataService; }
    int dsTimeout() const { return _dsTimeout; }
    // The service list in the order of configuration.
    const RWOrdered& services() const { return _services; }

  private:
    int configure(RWOrdered& entries, HostSet& failedHosts, bool admin);
    bool tested(const RWEString& host) const;

    RWEString _dataService;
    int _dsTimeout;
    LogUser& _log;
    RWOrdered _services;     // QSXConnection, owned
    RWOrdered _testedHosts;  // RWCollectableString, owned
};
