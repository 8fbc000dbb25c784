// ReportDependDataMaker: the rows of rg_data_depend that tell cvpm which entity instances,
// from which loader sources and over which time window a report task depends on. Sent to
// cvpm over the report's link in batches (sendTo), or made for a BulkInstanceLoader.
#pragma once

#include <functional>
#include <vector>

#include "hubclient/bulkinstanceloader.h"
#include "kit/time.h"

class PMLink;
class RWIterator;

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
    // The rows of every instance from the iterator's position on, as a table of data
    // dependencies in batches (PMDependTable), each answered by cvpm. A refusal or a
    // missing answer raises CvException with its reason and a context line naming the
    // table; what was sent before it stays with cvpm until the link closes.
    void sendTo(PMLink& link, RWIterator& instances);

  private:
    // Each of the instance's rows as an OBJECT element's text, echoed as addObject says.
    void eachRow(RWCollectable* instance, const std::function<void(const RWEString&)>& take);

    int _taskId;
    RWTime _firstTime;
    RWTime _lastTime;
    std::vector<int> _dataSources;
};
