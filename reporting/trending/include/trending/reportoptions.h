// The option set a report engine reads for one run. Its answers come from the run's
// definition and the program's options; an internal run answers from its definition.
#pragma once

#include "kitext/rwestring.h"

class ReportOptions {
  public:
    virtual ~ReportOptions();

    virtual RWEString reportId() const = 0;
    virtual int store() const = 0;
    virtual int fixExpressions() const = 0;
    virtual int telvoraFormat() const = 0;
    // -1: no result socket.
    virtual int resultSocketFD() const = 0;
    virtual int trackTimes() const = 0;
    virtual int waitForDataLoadTime() const = 0;
    virtual int showBusyHourData() const = 0;
    virtual int dsTimeout() const = 0;
    // Data-server addresses: port "@" host.
    virtual RWEString bhDataService() const = 0;
    virtual RWEString fxDataService() const = 0;
    virtual RWEString processManagerService() const = 0;
    virtual RWEString bhStoreProc() const = 0;
    virtual RWEString nullFiller() const = 0;
    virtual RWEString entityNameForDepend() const = 0;
    virtual RWEString spoolFile() const = 0;
    virtual int timeAlignment() const = 0;
    virtual void checkStatus() = 0;
};
