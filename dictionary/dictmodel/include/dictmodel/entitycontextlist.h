// The ordered list of entity contexts that contexts, entities and entity contexts keep.
#pragma once

#include <iosfwd>

#include "kit/collections.h"
#include "kitext/rwestring.h"

class PRContext;
class PREntity;
class PREntityContext;

// An ordered list of entity contexts, duplicates allowed; it owns them only when told to
// destroy them. Lookups compare texts exactly and answer the first match.
class PREntityContextList {
  public:
    PREntityContextList() = default;
    PREntityContextList(const PREntityContextList&) = delete;
    PREntityContextList& operator=(const PREntityContextList&) = delete;
    virtual ~PREntityContextList();

    PREntityContext* index(int i) const;  // 0 <= i < entries()
    int entries() const { return static_cast<int>(_list.entries()); }
    void addEntityContext(PREntityContext* ec);
    // Removes the first member equal to it (same entity id and context id).
    void removeEntityContext(PREntityContext* ec);
    void clear() { _list.clear(); }
    void clearAndDestroy();

    PREntityContext* findEntityContext(const PRContext* context, const PREntity* entity) const;
    PREntityContext* findByName(const RWEString& entityName) const { return firstByEntityName(entityName); }
    PREntityContext* firstByEntityName(const RWEString& entityName) const;
    PREntityContext* findById(const RWEString& entityId) const { return firstByEntityId(entityId); }
    PREntityContext* firstByEntityId(const RWEString& entityId) const;
    PREntityContext* firstByContextName(const RWEString& name) const;
    PREntityContext* firstByContextUse(const RWEString& use) const;
    PREntityContext* firstByContextId(const RWEString& id) const;
    int indexEntityContext(PRContext* context, PREntity* entity) const;
    int indexByName(const RWEString& entityName) const;
    int indexById(const RWEString& entityId) const;

    void show(std::ostream& out) const;
    void deepShow(std::ostream& out, int depth) const;

  private:
    friend class PREntityContext;
    RWOrdered _list;
};
