#include "dbext/schemacache.h"

RWESchemaCache::RWESchemaCache() = default;

bool RWESchemaCache::inSchema(const RWEString& name) const {
    return _schemas.find(name) != _schemas.end();
}

const RWDBSchema& RWESchemaCache::getSchema(const RWEString& name) {
    if (_lastHit && _lastName == name) return *_lastHit;
    _lastHit = &_schemas[name];
    _lastName = name;
    return *_lastHit;
}

void RWESchemaCache::addSchema(const RWEString& name, const RWDBSchema& schema) {
    _schemas[name] = schema;
    _lastHit = nullptr;
}
