#include "reportsupport/reportdepend.h"

#include <algorithm>
#include <iostream>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "pmlink/dependtable.h"
#include "tracelog/trace.h"

namespace {

// The schema of the rows as cvpm stores it (the layout, blanks included, is its own).
const char kSchema[] =
    "  <SCHEMA>\n"
    "   <CLASS Name=\"rg_data_depend\">\n"
    "    <DATAMEMBER Type=\"INT\" Name=\"TASKID\"/>\n"
    "    <DATAMEMBER Type=\"INT\" Name=\"INSTANCE_ID\"/>\n"
    "    <DATAMEMBER Type=\"DATE\" Name=\"FIRSTTIME\"/>\n"
    "    <DATAMEMBER Type=\"DATE\" Name=\"LASTTIME\"/>\n"
    "    <DATAMEMBER Type=\"INT\"  Name=\"LOADERSOURCE_ID\"/>\n"
    "   </CLASS>\n"
    "  </SCHEMA>\n";

const char kTimeFormat[] = "%Y/%m/%d %H:%M:%S";

}  // namespace

ReportDependDataMaker::ReportDependDataMaker(int taskId, RWTime firstTime, RWTime lastTime)
    : _taskId(taskId), _firstTime(firstTime), _lastTime(lastTime) {}

ReportDependDataMaker::~ReportDependDataMaker() = default;

void ReportDependDataMaker::addDataSource(int id) {
    if (std::find(_dataSources.begin(), _dataSources.end(), id) == _dataSources.end())
        _dataSources.push_back(id);
}

RWEString ReportDependDataMaker::schema() {
    return kSchema;
}

void ReportDependDataMaker::addObject(DataBuffer& buffer, RWCollectable* instance) {
    eachRow(instance, [&buffer](const RWEString& wrapped) {
        buffer.append(wrapped.data(), static_cast<unsigned>(wrapped.length()));
    });
}

void ReportDependDataMaker::eachRow(RWCollectable* instance,
                                    const std::function<void(const RWEString&)>& take) {
    const auto* id = static_cast<const RWCollectableString*>(instance);
    const RWCString first = _firstTime.asString(kTimeFormat);
    const RWCString last = _lastTime.asString(kTimeFormat);
    for (const int source : _dataSources) {
        const RWEString row = RWEString(_taskId) + "\t" + *id + "\t" + first + "\t" + last + "\t" +
                              RWEString(source);
        const RWEString wrapped = " <OBJECT> <![CDATA[" + row + "]]> </OBJECT>\n";
        // Taking a row may send a batch and wait for its answer: not under the lock.
        take(wrapped);
        RWTLockGuard<RWMutexLock> guard(CvOutputStreamLock::lock());
        std::cout << "DATASOURCE: " << wrapped << std::endl;
    }
}

void ReportDependDataMaker::sendTo(PMLink& link, RWIterator& instances) {
    try {
        PMDependTable table(link, "QUERY", " Type=\"DB\"",
                            "\n <BULKINSERT>\n" + schema() + "  <DATA>\n",
                            "  </DATA>\n </BULKINSERT>\n");
        while (RWCollectable* instance = instances())
            eachRow(instance, [&table](const RWEString& wrapped) { table.add(wrapped); });
        table.finish();
    } catch (CvException& e) {
        e.context("Bulk-inserting data into \"" + tableName() + "\"");
        throw;
    }
}

RWEString ReportDependDataMaker::tableName() {
    return "rg_data_depend";
}
