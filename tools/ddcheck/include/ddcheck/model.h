// The validator's documentation model: the entities with their fields, the database tables
// with the stored fields kept in them, and the used-by relation from a referenced field to
// the calculations whose expressions refer to it. Each object orders, compares and hashes
// as its name does (case-sensitive bytes); a sorted list keeps one object per name.
#pragma once

#include "dictmodel/aggregation.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvExpCalcDef;

namespace ddcheck {

// One field of an entity: stored in a table column, or computed by a calculation (table
// and column "0"). The calculation is not owned.
class Field : public RWCollectableString {
  public:
    Field();
    Field(const RWEString& name, const RWEString& entity, int pdc);
    Field(const RWEString& name, const RWEString& entity, const RWEString& table, const RWEString& column,
          PRAggregationType aggrType, PRAggregationType timeAggrType, PRAggregationType emitsAggrType,
          const RWEString& heading1, const RWEString& heading2, int pdc);
    Field(const RWEString& name, const RWEString& entity, PRAggregationType aggrType,
          PRAggregationType timeAggrType, PRAggregationType emitsAggrType, CvExpCalcDef* calcDef,
          const RWEString& heading1, const RWEString& heading2, int pdc);

    RWEString getEntity() const { return _entity; }
    RWEString getTable() const { return _table; }
    RWEString getColumn() const { return _column; }
    RWEString getHeading1() const { return _heading1; }
    RWEString getHeading2() const { return _heading2; }
    int isPdc() const { return _pdc; }
    void setPdc(int pdc) { _pdc = pdc; }
    PRAggregationType getAggrType() const { return _aggrType; }
    PRAggregationType getTimeAggrType() const { return _timeAggrType; }
    PRAggregationType getEmitsAggrType() const { return _emitsAggrType; }
    CvExpCalcDef* getCalcDef() const { return _calcDef; }

  private:
    RWEString _entity;
    RWEString _table;
    RWEString _column;
    int _pdc;
    PRAggregationType _aggrType;
    PRAggregationType _timeAggrType;
    PRAggregationType _emitsAggrType;
    CvExpCalcDef* _calcDef;
    RWEString _heading1;
    RWEString _heading2;
};

// One entity and its fields, sorted by name, one per name; the fields are the caller's
// to delete.
class Entity : public RWCollectableString {
  public:
    Entity() : _fields(64) {}
    explicit Entity(const RWEString& name) : RWCollectableString(name), _fields(64) {}
    ~Entity() override;
    // Inserts unless a field of that name is listed; a refused field stays the caller's.
    void insertField(RWCollectable* field) { _fields.insertunique(field); }
    RWESortedVector& getFields() { return _fields; }
    size_t fieldEntries() const { return _fields.entries(); }

  private:
    RWESortedVector _fields;
};

// One database table, the stored fields kept in it (not owned) and the entity whose
// field first named it.
class DataBaseTable : public RWCollectableString {
  public:
    DataBaseTable(const RWEString& name, const RWEString& entity)
        : RWCollectableString(name), _rawFields(64), _entity(entity) {}
    ~DataBaseTable() override;
    void insertRawField(RWCollectable* field) { _rawFields.insertunique(field); }
    RWESortedVector& getRawFields() { return _rawFields; }
    RWEString getEntity() const { return _entity; }

  private:
    RWESortedVector _rawFields;
    RWEString _entity;
};

// Entity name immediately followed by field name -> the calculations (RWEOrdered, first
// seen first, each once) that refer to it. Keys and lists are deleted by the holder of the
// copy from getUsedByDictionary.
class DependencyDictionary {
  public:
    DependencyDictionary() = default;
    DependencyDictionary(const DependencyDictionary&) = delete;
    DependencyDictionary& operator=(const DependencyDictionary&) = delete;
    // Owns key from now on: a later key equal to a listed one is deleted.
    void insertKeyValue(RWCollectableString* key, CvExpCalcDef* calc);
    RWHashDictionary getUsedByDictionary() const { return _usedBy; }

  private:
    RWHashDictionary _usedBy;
};

}  // namespace ddcheck
