// PMRegistration: a task program's registration with the process manager as a transient
// client: the address given with -cvpm, the link and the activity that the manager's
// status table shows while the program runs. The link closes with the object.
#pragma once
#include <memory>

#include "kitext/rwestring.h"

class PMLink;

class PMRegistration {
  public:
    PMRegistration();
    PMRegistration(const PMRegistration&) = delete;
    PMRegistration& operator=(const PMRegistration&) = delete;
    ~PMRegistration();

    // The process manager's port, optionally "@" and a host; empty: no registration.
    void setAddress(const RWEString& address) { _address = address; }
    const RWEString& address() const { return _address; }
    // With an address: connects as the transient client `program` and shows `activity`;
    // raises when the manager cannot be reached. Without one: nothing.
    void connect(const char* program, const RWEString& activity);
    // Shown in the manager's table (nothing while unregistered or for an empty text).
    void setActivity(const RWEString& activity);
    bool registered() const { return static_cast<bool>(_link); }

  private:
    RWEString _address;
    std::unique_ptr<PMLink> _link;
};
