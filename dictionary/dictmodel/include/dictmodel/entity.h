// An entity: one kind of network element, defined once and shared by all contexts. An
// entity named "nts" + X is the non-time-series twin (shadow) of the entity named X.
#pragma once

#include "dictmodel/entitycontextlist.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

// The string is the entity id: entities compare, sort and hash by it.
class PREntity : public RWCollectableString {
  public:
    enum EntityType { Plain = 0, Table = 2 };

    // The argument order differs from the field order.
    PREntity(const RWEString& id, const RWEString& name, int scenario, const RWEString& defaultNameExpr,
             const RWEString& fullNameAttr, const RWEString& reportNameExpr, const RWEString& reportNameHeader,
             const RWEString& baseEntityId, int last);
    // A lookup probe: only the id.
    explicit PREntity(const RWEString& id);
    PREntity(const PREntity&) = delete;
    PREntity& operator=(const PREntity&) = delete;
    ~PREntity() override;

    virtual EntityType entityType() const { return Plain; }
    // 0 when the name has at least three characters and begins with "nts" (case counts).
    int isTimeSeries() const;
    // "id|name|scenario|reportNameExpr|reportNameHeader|baseEntityId".
    RWEString cData() const;

    RWEString id() const { return *this; }
    const RWEString& name() const { return _name; }
    int scenario() const { return _scenario; }
    int last() const { return _last; }
    const RWEString& defaultNameExpr() const { return _defaultNameExpr; }
    const RWEString& reportNameExpr() const { return _reportNameExpr; }
    const RWEString& reportNameHeader() const { return _reportNameHeader; }
    const RWEString& baseEntityId() const { return _baseEntityId; }
    const RWEString& fullNameAttr() const { return _fullNameAttr; }
    // The entity's entity contexts in all contexts (not owned).
    PREntityContextList& entityContexts() { return _entityContexts; }
    const PREntityContextList& entityContexts() const { return _entityContexts; }

  private:
    int _scenario = 0;
    int _last = 0;
    RWEString _name;
    RWEString _defaultNameExpr;
    RWEString _reportNameExpr;
    RWEString _reportNameHeader;
    RWEString _baseEntityId;
    RWEString _fullNameAttr;
    PREntityContextList _entityContexts;
};
