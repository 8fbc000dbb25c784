// One client connection of the service monitor and its action: the first element on a
// connection makes it a provider's (REGISTER: CvServiceRegistration) or a user's (QUERY:
// CvServiceQuery). The actions answer every request of the registry protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/sync.h"
#include "kitext/clienttext.h"
#include "kitext/rwestring.h"
#include "sockipc/socketstream.h"

class CvService;
class CvServiceConnection;
class CvServiceMonitor;
class CvServiceTask;
class CvXMLElement;

class CvServiceAction {
  public:
    explicit CvServiceAction(CvServiceConnection& connection);
    CvServiceAction(const CvServiceAction&) = delete;
    CvServiceAction& operator=(const CvServiceAction&) = delete;
    virtual ~CvServiceAction();

    virtual void processMessage(CvXMLElement* element);
    virtual CvService* service();
    virtual int load() const;
    virtual RWEString identity() const;
    // A new SERVICE description the caller owns, or null.
    virtual CvXMLElement* createXML();
    // Usable: not pending termination and the connection still alive.
    virtual bool ok();
    virtual void addPotentialLoad();
    virtual int potentialLoad() const;

    // Actions are equal exactly when their identities are.
    int compareTo(const CvServiceAction& other) const;
    unsigned hash() const;
    bool isEqual(const CvServiceAction& other) const { return compareTo(other) == 0; }

    bool pendingTermination();
    void pendingTermination(bool flag);
    std::shared_ptr<CvServiceTask> getTask(const RWEString& name) const;
    void setTask(std::shared_ptr<CvServiceTask> task);

    // Milliseconds of the kit's clock when last chosen (at first, when made).
    int64_t lastUsed() const { return _lastUsed; }
    void lastUsed(int64_t millis) { _lastUsed = millis; }

  protected:
    CvServiceConnection& connection() { return _connection; }
    RWMutexLock& lock() { return _lock; }

  private:
    int64_t _lastUsed;
    CvServiceConnection& _connection;
    bool _pendingTermination = false;
    RWMutexLock _lock;
    std::vector<std::shared_ptr<CvServiceTask>> _tasks;
};

// The action of a provider connection.
class CvServiceRegistration : public CvServiceAction {
  public:
    explicit CvServiceRegistration(CvServiceConnection& connection);
    // Leaves its service and gives up its tasks.
    ~CvServiceRegistration() override;

    void processMessage(CvXMLElement* element) override;
    CvService* service() override { return _service; }
    int load() const override { return _load; }
    RWEString identity() const override { return _identity; }
    CvXMLElement* createXML() override;
    void addPotentialLoad() override { ++_potentialLoad; }
    int potentialLoad() const override { return _potentialLoad; }

    bool okToTerminate();
    void removeProvider();
    const RWEString& version() const { return _version; }

  private:
    CvService* _service = nullptr;
    RWEString _version;
    RWEString _identity;
    int _load = 0;
    int _potentialLoad = 0;
};

// The action of a user's connection.
class CvServiceQuery : public CvServiceAction {
  public:
    using CvServiceAction::CvServiceAction;
    void processMessage(CvXMLElement* element) override;
};

// Keeps nothing; findService() answers the empty text.
class CvServiceAgent {
  public:
    explicit CvServiceAgent(const RWEString&) {}
    RWEString findService() { return RWEString(); }
};

class CvServiceConnection : public ServerSocketStream {
  public:
    // The largest frame payload and the largest inflated text a connection accepts; a
    // text also holds at most kitext::kPmCommandNodes XML nodes.
    static constexpr int64_t maxText = kitext::kCommandTextBytes;

    CvServiceConnection(int descriptor, Dispatcher* dispatcher, CvServiceMonitor& monitor);
    ~CvServiceConnection() override;

    // Handles one whole frame (the selector gathers it across passes).
    void readable() override;
    // The first element: REGISTER or QUERY chooses the action; anything else fails.
    void processMessage(CvXMLElement* element);
    CvService* establishService(const RWEString& name);
    CvXMLElement* findProvider(const RWEString& name);
    CvXMLElement* listServices();
    // 0 once the peer has closed or the stream is no longer usable, else 1.
    int checkConnection();
    bool okToTerminate();

    // Sends the text, or the element written as text, as one type-4 frame.
    void send(const RWEString& text);
    void send(const CvXMLElement& element);

    CvServiceAction* action() const { return _action.get(); }
    // When it was accepted, in milliseconds of the steady clock.
    long long openedAt() const { return _openedAt; }

    // How much of a frame that is not XML the log shows.
    static constexpr size_t loggedTextLength = 80;

  private:
    CvServiceMonitor& _monitor;
    long long _openedAt;
    bool _junkLogged = false;
    std::unique_ptr<CvServiceAction> _action;
};
