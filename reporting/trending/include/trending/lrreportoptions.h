// The options of the nested report run that computes trend lines: from the internal
// definition where it has them, else fixed defaults.
#pragma once

#include "trending/reportoptions.h"

class ReportDef;

class LRReportOptions : public ReportOptions {
  public:
    // reportDef is not owned and may be null.
    LRReportOptions(ReportDef* reportDef, RWEString reportId);
    ~LRReportOptions() override;

    RWEString reportId() const override { return _reportId; }
    int store() const override { return 0; }
    int fixExpressions() const override { return _fixExpressions; }
    int telvoraFormat() const override { return _telvoraFormat; }
    // No result socket (0 would be the standard input).
    int resultSocketFD() const override { return -1; }
    int trackTimes() const override { return _trackTimes; }
    int waitForDataLoadTime() const override { return 720; }
    int showBusyHourData() const override { return 0; }
    int dsTimeout() const override;
    RWEString bhDataService() const override;
    // The definition's scenario data server.
    RWEString fxDataService() const override;
    RWEString processManagerService() const override;
    RWEString bhStoreProc() const override { return _bhStoreProc; }
    RWEString nullFiller() const override { return _nullFiller; }
    RWEString entityNameForDepend() const override;
    // The definition's spool file; empty without a definition.
    RWEString spoolFile() const override;
    int timeAlignment() const override;
    void checkStatus() override {}

  private:
    ReportDef* _reportDef;
    RWEString _bhStoreProc;
    RWEString _reportId;
    int _telvoraFormat = 0;
    int _dsTimeout = 600;  // the definition's own default
    int _fixExpressions = 0;
    int _trackTimes = 0;
    int _timeAlignment = 0;
    RWEString _bhDataService;
    RWEString _fxDataService;
    RWEString _processManagerService;
    RWEString _nullFiller;
    RWEString _entityNameForDepend;
};
