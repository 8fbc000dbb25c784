#include "rgz/reporttask.h"

#include <cmath>
#include <utility>

#include "rgz/reportgroupdata.h"
#include "sysutil/uniquename.h"

ReportGroupData::~ReportGroupData() = default;

ReportTask::ReportTask(ReportGroupData& group, ReportTaskData data)
    : RWCollectableInt(data.taskId),
      _group(group),
      _reportId(data.reportId),
      _maxRunDuration(data.maxRunDuration),
      _maxProcessSize(data.maxProcessSize),
      _program(std::move(data.program)),
      _logFile(group.logFilename()) {
    generateSpoolFile("RGZ");
}

ReportTask::~ReportTask() = default;

void ReportTask::setDsString(RWEString) {}
RWEString ReportTask::dsString() {
    return RWEString();
}
void ReportTask::terminate() {}
void ReportTask::configure(DSConnection&) {}
void ReportTask::processTaskTermination(int) {}
int ReportTask::status() {
    return -1;
}
int ReportTask::pid() {
    return -1;
}
int ReportTask::maxProcessSize() {
    return _maxProcessSize;
}
int ReportTask::maxRunDuration() {
    return _maxRunDuration;
}
void ReportTask::run() {}
int ReportTask::monitor() {
    return 0;
}
int ReportTask::usesServer() {
    return 0;
}

void ReportTask::generateSpoolFile(const RWEString& prefix) {
    _spoolFile = UniqueFilename(_group.spoolDirectory(), prefix).filename();
}

void ReportTask::startProcessClock() {
    _clockStart = std::chrono::steady_clock::now();
    _clockRunning = true;
}

void ReportTask::resetProcessClock() {
    _clockRunning = false;
    _clockStart = {};
}

int ReportTask::processDuration() const {
    if (!_clockRunning) return 0;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - _clockStart;
    return roundedSeconds(elapsed.count());
}

int ReportTask::roundedSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    return static_cast<int>(seconds > 0 ? seconds + 0.5 : seconds - 0.5);
}

int ReportTask::dataLoadWait() {
    const int wait = waitForDataLoadTime();
    return _runCount > 0 ? 5 * wait : wait;
}

int ReportTask::waitForDataLoadTime() {
    return _group.waitForDataLoadTime();
}
LogUser& ReportTask::logUser() {
    return _group.logUser();
}
int ReportTask::dsTimeout() {
    return _group.dsTimeout();
}
RWEString ReportTask::fxService() {
    return _group.fxService();
}
RWEString ReportTask::rsService() {
    return _group.rsService();
}
RWEString ReportTask::ddsqlService() {
    return _group.ddsqlService();
}
RWEString ReportTask::cvpmService() {
    return _group.cvpmService();
}
int ReportTask::timeAlignment() {
    return _group.timeAlignment();
}
RWEString ReportTask::entityNameForDepend() {
    return _group.entityNameForDepend();
}
DSConnection& ReportTask::fxDSConnection() {
    return _group.fxDSConnection();
}
