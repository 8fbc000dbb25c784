// RWESchemaCache: the parameter schemas of stored procedures by name (letter case counts),
// with a one-entry memo of the last name asked for. Not locked: the connection pool uses
// it under its monitor.
#pragma once

#include <map>

#include "kit/db.h"
#include "kitext/rwestring.h"

class RWESchemaCache {
  public:
    RWESchemaCache();

    bool inSchema(const RWEString& name) const;
    // The entry for the name; an absent name gets an empty schema.
    const RWDBSchema& getSchema(const RWEString& name);
    // Sets the entry to a copy of the schema and forgets the memo.
    void addSchema(const RWEString& name, const RWDBSchema& schema);

  private:
    std::map<RWEString, RWDBSchema> _schemas;  // entries never move
    const RWDBSchema* _lastHit = nullptr;
    RWEString _lastName;
};
