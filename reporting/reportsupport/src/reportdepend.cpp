#include "reportsupport/reportdepend.h"

#include <algorithm>
#include <iostream>

#include "kit/collectable.h"
#include "kit/sync.h"
#include "kitext/databuffer.h"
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
    const auto* id = static_cast<const RWCollectableString*>(instance);
    const RWCString first = _firstTime.asString(kTimeFormat);
    const RWCString last = _lastTime.asString(kTimeFormat);
    for (const int source : _dataSources) {
        RWTLockGuard<RWMutexLock> guard(CvOutputStreamLock::lock());
        const RWEString row = RWEString(_taskId) + "\t" + *id + "\t" + first + "\t" + last + "\t" +
                              RWEString(source);
        const RWEString wrapped = " <OBJECT> <![CDATA[" + row + "]]> </OBJECT>\n";
        buffer.append(wrapped.data(), static_cast<unsigned>(wrapped.length()));
        std::cout << "DATASOURCE: " << wrapped << std::endl;
    }
}

RWEString ReportDependDataMaker::tableName() {
    return "rg_data_depend";
}
