// The traffic matrix's time-stamp vocabulary: integer time-stamp ids with their times, the
// time table that knows them, the order of two ids, the manager interface through which
// matrix keys compare ids, and the matrix key itself (a gateway key).
#pragma once

#include <map>
#include <memory>

#include "gwmodel/indexes.h"
#include "kit/time.h"

// One time stamp of a report's matrix: its integer id and the time it stands for.
class CvTstampId {
  public:
    explicit CvTstampId(int id, const RWTime& time = RWTime(0UL)) : _id(id), _time(time) {}
    int id() const { return _id; }
    const RWTime& time() const { return _time; }

  private:
    int _id;
    RWTime _time;
};

// Orders two time-stamp ids by their integer id; a null id sorts first.
class CvCompareTstamp {
  public:
    virtual ~CvCompareTstamp();
    virtual int compare(const CvTstampId* a, const CvTstampId* b) const;
};

// The time stamps a report knows, by id; owns its id objects.
class CvTimeTable {
  public:
    CvTimeTable();
    CvTimeTable(const CvTimeTable&) = delete;
    CvTimeTable& operator=(const CvTimeTable&) = delete;
    virtual ~CvTimeTable();

    // Adds (or replaces the time of) an id; answers its object.
    CvTstampId* add(int id, const RWTime& time = RWTime(0UL));
    // The id object, or null when the table does not know the id.
    CvTstampId* get(int id) const;
    size_t entries() const { return _ids.size(); }

  private:
    std::map<int, std::unique_ptr<CvTstampId>> _ids;
};

// What the matrix's keys, indexes and relations ask of the manager that owns the time
// table. Keys compare through it, so they order exactly as the manager's order says.
class MatrixGatewayManager {
  public:
    MatrixGatewayManager() = default;
    virtual ~MatrixGatewayManager();
    virtual void compareTstamp(CvCompareTstamp* comparer) = 0;
    virtual void timeTable(CvTimeTable* table) = 0;
    virtual int trafficMatrixIsEqual(CvTstampId* a, CvTstampId* b) const = 0;
    virtual int trafficMatrixCompareTo(CvTstampId* a, CvTstampId* b) const = 0;
    // The id object of an integer time-stamp id; null when unknown or without a table.
    virtual CvTstampId* findTstampId(int id) = 0;
};

// A key of the matrix: a time-stamp id (not owned), the row it stands for (null for a
// probe) and the manager that orders ids (not owned). Null without an id.
class CvTrafficMatrixKey : public CvKey {
  public:
    CvTrafficMatrixKey(CvTstampId* id, CvObjectBody* object, MatrixGatewayManager* manager);
    ~CvTrafficMatrixKey() override;

    RWEString stringValue() const override;
    int isNull() const override;
    unsigned hash() const override;
    // Keys of other kinds order by kind; null ids first; otherwise the manager's order.
    int compareTo(const RWCollectable* other) const override;
    CvTstampId* tstampId() const { return _id; }

  private:
    CvTstampId* _id;
    MatrixGatewayManager* _manager;
};
