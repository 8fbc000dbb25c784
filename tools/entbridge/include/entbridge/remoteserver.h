// The remote servers of an enterprise server group, read from the local database through
// the local data server, and the connection that forwards a query to one of them. The
// local data server forwards to its configured peers with its own credential: nothing
// here holds or sends a password.
#pragma once
#include "hubclient/dsconnection.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class LogUser;

// One remote server of a group. Its string is the remote server id (ea_remote_server.id):
// equality, hash and order are those of that text.
class CvRemoteServerConnection : public RWCollectableString {
  public:
    CvRemoteServerConnection(const RWEString& id, const RWEString& host, const RWEString& port,
                             const RWEString& timeout, const RWEString& userName,
                             const RWEString& scenarioId, const RWEString& name = RWEString(),
                             const RWEString& userField = RWEString());
    ~CvRemoteServerConnection() override;

    RWEString id() const { return RWEString(*this); }
    // The name shown in messages (ea_remote_server.name; the host name where none is stored).
    const RWEString& name() const { return _name; }
    const RWEString& host() const { return _host; }
    const RWEString& port() const { return _port; }
    // The reply time-out of forwarded queries as stored (seconds).
    const RWEString& timeout() const { return _timeout; }
    const RWEString& defaultScenarioId() const { return _scenarioId; }
    const RWEString& userName() const { return _userName; }
    // The second user field: the display text of the user (ea_remote_server.userdesc),
    // never a password.
    const RWEString& userField() const { return _userField; }
    // The task id of this server's share of a job; empty until set.
    void taskId(const RWEString& id) { _taskId = id; }
    const RWEString& taskId() const { return _taskId; }
    // "port@host", the system's address form, for trace and error lines.
    RWEString address() const;

  private:
    RWEString _host;
    RWEString _name;
    RWEString _port;
    RWEString _timeout;
    RWEString _userName;
    RWEString _scenarioId;
    RWEString _userField;
    RWEString _taskId;
};

// The servers of one group, in member order; owns them.
class CvRemoteServerGroup {
  public:
    CvRemoteServerGroup() = default;
    virtual ~CvRemoteServerGroup();
    CvRemoteServerGroup(const CvRemoteServerGroup&) = delete;
    CvRemoteServerGroup& operator=(const CvRemoteServerGroup&) = delete;

    const RWEString& id() const { return _id; }
    RWOrdered& getRemoteServerConnections() { return _servers; }

  private:
    friend class CvRemoteServerFactory;
    RWEString _id;
    RWOrdered _servers;
};

class CvRemoteServerFactory {
  public:
    CvRemoteServerFactory() = default;
    virtual ~CvRemoteServerFactory() = default;
    CvRemoteServerFactory(const CvRemoteServerFactory&) = delete;
    CvRemoteServerFactory& operator=(const CvRemoteServerFactory&) = delete;

    // Reads the members of the group (one select through the local data server) and makes
    // their connections, once: later calls for the same group keep the list. A group id
    // other than a decimal number, or a failing query, raises CvException.
    void createRemoteServers(RWEString groupId, DSConnection* local);
    CvRemoteServerGroup& getRemoteServerGroup() { return _group; }

  private:
    CvRemoteServerGroup _group;
    bool _made = false;
};

// A connection to the local data server through which queries reach a remote server.
class CvRemoteServerDSConnection : public DSConnection {
  public:
    CvRemoteServerDSConnection(const RWEString& address, int timeout, LogUser& log, int keep);
    ~CvRemoteServerDSConnection() override;

    // Sends a copy of the query carrying RemoteHost, RemotePort and RemoteTimeout of the
    // server; the reply element (owned by the caller) or null. The flag changes nothing
    // here. Failures are CvException. Virtual so that a caller's test can count the queries.
    virtual CvXMLElement* runRSQuery(CvXMLElement& query, const CvRemoteServerConnection& server,
                             int flag);
};
