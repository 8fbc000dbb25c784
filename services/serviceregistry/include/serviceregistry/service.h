// Services of the service monitor: the providers of one named service, the choice of the
// provider a user is sent to, and the synchronised tasks the providers claim.
#pragma once

#include <memory>
#include <vector>

#include "kit/sync.h"
#include "kitext/rwestring.h"

class CvServiceAction;
class CvXMLElement;

// One synchronised task: its name (a TASK request's SyncId) and the provider that owns it.
class CvServiceTask {
  public:
    CvServiceTask(const RWEString& name, const RWEString& identity)
        : _name(name), _identity(identity) {}
    const RWEString& name() const { return _name; }
    const RWEString& identity() const { return _identity; }

  private:
    RWEString _name;
    RWEString _identity;
};

class CvService {
  public:
    explicit CvService(const RWEString& name);
    CvService(const CvService&) = delete;
    CvService& operator=(const CvService&) = delete;
    // Releases the tasks; the providers belong to their connections.
    ~CvService();

    const RWEString& name() const { return _name; }

    // The usable provider with the lowest load plus provisional load, among equals the
    // one idle longest; it is marked used and its provisional load raised. Null when none.
    CvServiceAction* bestResource();
    // Appends a SERVICE child (Name, then one description per provider) to parent.
    void listProviders(CvXMLElement* parent);
    // Appends the provider unless one of the same identity is listed already.
    void addProvider(CvServiceAction* provider);
    // Removes the first provider of the same identity and every task of that identity.
    void removeProvider(CvServiceAction* provider);
    // Removes exactly this provider object (not another of the same identity) and, when it
    // was listed, the tasks of its identity; also any other entry of this object.
    void leave(CvServiceAction* provider);
    // 1 when the task is free (it is then claimed) or owned by the identity, else 0.
    int getPermissionForTask(const RWEString& name, const RWEString& identity);

    // The listed providers, for inspection.
    std::vector<CvServiceAction*> providers();

  private:
    void dropTasksOf(const RWEString& identity);

    RWEString _name;
    RWMutexLock _lock;
    std::vector<CvServiceAction*> _providers;
    std::vector<std::shared_ptr<CvServiceTask>> _tasks;
};
