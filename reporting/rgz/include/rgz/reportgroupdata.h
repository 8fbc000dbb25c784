// ReportGroupData: the job's ids and the settings and services through which every report
// task of a report-group job reaches the processor that runs it.
#pragma once

#include "kitext/rwestring.h"

class DSConnection;
class LogUser;

class ReportGroupData {
  public:
    ReportGroupData() = default;
    ReportGroupData(const ReportGroupData&) = delete;
    ReportGroupData& operator=(const ReportGroupData&) = delete;
    virtual ~ReportGroupData();

    // The data-load wait handed to report programs, in seconds.
    virtual int waitForDataLoadTime() = 0;
    virtual RWEString spoolDirectory() = 0;
    // The processor's own log file: every task's log file.
    virtual RWEString logFilename() = 0;
    virtual RWEString logDirectory() = 0;
    virtual LogUser& logUser() = 0;
    // Milliseconds.
    virtual int dsTimeout() = 0;
    virtual int timeAlignment() = 0;
    // Addresses ("port@host"); empty when unknown.
    virtual RWEString fxService() = 0;
    virtual RWEString rsService() = 0;
    virtual RWEString ddsqlService() = 0;
    virtual RWEString cvpmService() = 0;
    virtual DSConnection& fxDSConnection() = 0;
    virtual RWEString entityNameForDepend() = 0;

    int scheduleId = -1;
    int jobId = -1;
};
