// The entity instances of a dataset on their own (without a whole dictionary), and the
// resolver of entity contexts of one context through a dictionary handle.
#pragma once

#include "dictmodel/contextmanager.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class LogUser;
class Tokenizer;

class EntityInstanceTable {
  public:
    explicit EntityInstanceTable(LogUser& log);
    EntityInstanceTable(const EntityInstanceTable&) = delete;
    EntityInstanceTable& operator=(const EntityInstanceTable&) = delete;
    // Destroys the instances.
    virtual ~EntityInstanceTable();

    // Loads the records of one class at DATASET.DATA.OBJECT and logs the table's count; 1.
    int configure(CvXMLElement* document, const RWEString& className);
    // "id|entity|parent|full key|local key"; a parent not read yet becomes a placeholder.
    void addEntityInstance(Tokenizer& record);
    PREntityInstance* entityInstance(const RWEString& id) const;
    int entries() const { return static_cast<int>(_instances.entries()); }

  private:
    RWEResizeHashTable _instances{61, 2};
    LogUser& _log;
};

class EntityContextResolver {
  public:
    EntityContextResolver(const PRContextManagerHandle& dictionary, const RWEString& contextId);
    virtual ~EntityContextResolver();

    void setContextId(const RWEString& contextId) { _contextId = contextId; }
    virtual PREntityContext* entityContext(const RWEString& entityId);
    // The entity to use in place of the one a field names; the base keeps it.
    virtual RWEString morphFieldEntity(const RWEString& entity) const { return entity; }
    PREntityContext* morphEntityContext(const RWEString& entity);

  private:
    RWEString _contextId;
    PRContextManagerHandle _dictionary;
};
