// DDDetailFinder: the entity context of an entity id, lent by the report engine to those
// that name instances (the report name finder's FDNs).
#pragma once

class PREntityContext;

class DDDetailFinder {
  public:
    virtual ~DDDetailFinder();
    // Null when the dictionary has no entity context for the id.
    virtual PREntityContext* findEntityContext(int entityId) = 0;
};
