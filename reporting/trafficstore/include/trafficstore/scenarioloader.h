// Writers of scenario instance rows (entity id, instance id):
//
// ScenarioLoader collects one report task's rows and, at flush, replaces the task's rows of
// rg_scenario by them in one transaction (a savepoint inside the caller's transaction), so
// a loader destroyed or failing before its flush leaves the task's earlier rows as they were.
//
// ScenarioInstanceDataMaker describes the session table hrx_cfg_scenario_tmp for the data
// server's bulk instance loader and turns each instance id into one row for its entity.
#pragma once

#include <memory>

#include "hubclient/bulkinstanceloader.h"
#include "kit/db.h"
#include "kitext/rwestring.h"

class BulkColumn;
class RWEBulkInserter;

class ScenarioLoader {
  public:
    // columnSize: the capacity each bulk column starts with.
    ScenarioLoader(int taskId, RWDBConnection connection, int columnSize);
    ScenarioLoader(const ScenarioLoader&) = delete;
    ScenarioLoader& operator=(const ScenarioLoader&) = delete;
    // Drops rows not flushed; writes nothing.
    virtual ~ScenarioLoader();

    // Appends one row to the pending rows; nothing is written before flush.
    virtual void addInstance(int entityId, int instanceId);
    // Replaces the task's rows by the pending ones (no SQL when there are none) and forgets
    // them. A failure (CvDBException) rolls the replacement back and keeps the pending rows.
    void flush();

  private:
    RWDBConnection _connection;
    std::unique_ptr<RWEBulkInserter> _inserter;
    int _taskId;
    int _columnSize;
    BulkColumn* _taskColumn = nullptr;
    BulkColumn* _entityColumn = nullptr;
    BulkColumn* _instanceColumn = nullptr;
};

class ScenarioInstanceDataMaker : public BulkInstanceDataMaker {
  public:
    explicit ScenarioInstanceDataMaker(RWEString entityId);
    ~ScenarioInstanceDataMaker() override;

    RWEString schema() override;
    // One row of the entity and the instance (an RWCollectableString holding its id). Ids
    // that are not decimal integers throw CvException, so no text can leave the row.
    void addObject(DataBuffer& rows, RWCollectable* instance) override;
    // "hrx_cfg_scenario_tmp".
    RWEString tableName() override;

  private:
    RWEString _entityId;
};
