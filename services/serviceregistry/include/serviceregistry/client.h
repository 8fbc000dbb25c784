// The program side of the service registry: CvServiceClient, one connection to the
// service monitor with one request-answer exchange at a time; CvServiceProvider, a
// service's registration and load reports (shared by threads, every exchange under its
// lock); CvServiceUser, the question for the best provider of a service.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "kit/sync.h"
#include "kitext/rwestring.h"

class ClientSocketStream;
class CvXMLElement;

class CvServiceClient {
  public:
    // The monitor's address, "port@host"; connects, never throws for an absent monitor.
    explicit CvServiceClient(const RWEString& address);
    CvServiceClient(const CvServiceClient&) = delete;
    CvServiceClient& operator=(const CvServiceClient&) = delete;
    virtual ~CvServiceClient();

    void connect();
    bool isConnectionValid() const;
    // Sends the request and waits for its answer: a new element the caller owns, or null
    // when no frame could be read. Throws CvException on every failure. A connection
    // that was lost or closed by the monitor is made again first.
    virtual CvXMLElement* doQuery(const RWEString& request);
    // Waits for the answer. After a time-out the connection is dropped and made again
    // (an answer owed on it would otherwise be taken for the next request's), and
    // reconnected() restores what the monitor knew of this client.
    CvXMLElement* waitForXML();

    // How long an answer is waited for.
    static constexpr int timeoutMillis = 10000;

  protected:
    // Called on a new connection that replaces a lost one, with the exchange's lock held;
    // exchanges through CvServiceClient::doQuery. Nothing by default.
    virtual void reconnected() {}

  private:
    // Drops the connection and makes it again, restoring this client's state.
    void resynchronise();

    RWEString _address;
    std::unique_ptr<ClientSocketStream> _stream;
    bool _lost = false;            // a connection was made once and is gone now
    bool _resynchronising = false;
};

class CvServiceProvider : public CvServiceClient {
  public:
    // Connects and registers; throws when the registration fails.
    CvServiceProvider(const RWEString& address, const RWEString& name, const RWEString& identity,
                      const RWEString& version);
    ~CvServiceProvider() override;

    // The client's exchange under the lock.
    CvXMLElement* doQuery(const RWEString& request) override;
    int addResource();
    int freeResource();
    // The RESOURCE exchange itself; the caller holds the lock.
    int resourceUnsafe(const RWEString& mode);
    int load();
    void suspend();
    void resume();
    bool canBeTerminated();
    int requestPermission(const RWEString& syncId);

    const RWEString& name() const { return _name; }
    const RWEString& identity() const { return _identity; }

  protected:
    // Registers again on the new connection with the load and the suspension it had
    // (synchronised tasks it held are given up with the old connection).
    void reconnected() override;

  private:
    // One element without children, written as text; attributes as name, value pairs.
    static RWEString request(const char* tag,
                             std::initializer_list<std::pair<const char*, RWEString>> attributes);

    RWMutexLock _lock;
    RWEString _name;
    RWEString _identity;
    RWEString _version;
    int _load = 0;
    bool _suspended = false;
};

class CvServiceUser : public CvServiceClient {
  public:
    CvServiceUser(const RWEString& address, const RWEString& serviceName);
    // The chosen provider's identity, or the empty text.
    RWEString bestProvider();

  private:
    RWEString _serviceName;
};
