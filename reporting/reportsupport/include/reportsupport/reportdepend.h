// ReportDependDataMaker: the rows of rg_data_depend that tell cvpm which entity instances,
// from which loader sources and over which time window a report task depends on. Given to
// a BulkInstanceLoader whose sender is the report's ReportPMLink.
#pragma once

#include <vector>

#include "hubclient/bulkinstanceloader.h"
#include "kit/time.h"

class ReportDependDataMaker : public BulkInstanceDataMaker {
  public:
    ReportDependDataMaker(int taskId, RWTime firstTime, RWTime lastTime);
    ~ReportDependDataMaker() override;

    // Each id is kept once, in the order first added.
    void addDataSource(int id);

    RWEString schema() override;
    // One row per data source for the instance (a collectable string, its text copied
    // unchanged), each echoed on standard output as "DATASOURCE: " under the output lock.
    void addObject(DataBuffer& buffer, RWCollectable* instance) override;
    RWEString tableName() override;

  private:
    int _taskId;
    RWTime _firstTime;
    RWTime _lastTime;
    std::vector<int> _dataSources;
};
