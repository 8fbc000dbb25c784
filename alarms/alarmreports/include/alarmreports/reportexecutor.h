// CvSaReportExecutor: runs alarm report definitions on a named pool of report threads. Each
// run fills a report definition, sends it as one TRG request to the report data server
// (the registry's best "RS" provider when CvServiceMonitorPort is set, else the configured
// one), reads the answer into packages and wraps them, or the failure, in a
// CvSaReportResult. Every step is written into the logs of the definition's tasks, and the
// report generator's own log is copied into them.
#pragma once

#include <atomic>
#include <thread>

#include "alarmcore/reportresult.h"
#include "kit/runnable.h"
#include "kitext/rwestring.h"

class CvGateway;
class CvSaReportDef;
class CvXMLElement;
class DSConnection;
class LogUser;
class ReportDef;

class CvSaReportExecutor {
  public:
    // rgTimeout in milliseconds; poolSize below 1 counts as 1.
    CvSaReportExecutor(LogUser& log, RWEString rgdsService, RWEString fxdsService,
                       RWEString rgLogFileDir, RWEString reportContextId, int rgTimeout,
                       int poolSize, int loaderWaitTime, RWEString entityNameForDepend);
    CvSaReportExecutor(const CvSaReportExecutor&) = delete;
    CvSaReportExecutor& operator=(const CvSaReportExecutor&) = delete;
    // Stops the pool and waits for its running reports.
    virtual ~CvSaReportExecutor();

    void startup();
    // Stops the pool: running reports finish, queued ones end with a failed future.
    // timeout < 0 waits without limit, otherwise at most `timeout` ms.
    void shutdown(int timeout);

    // Queues the report and returns the future of its result. The definition belongs to the
    // result from then on. CvException before startup.
    RWTIOUResult<CvSaReportResult> runReport(CvSaReportDef* def);
    // One report run; never throws: a failure is the result's exception.
    CvSaReportResult doReport(CvSaReportDef* def);

    void reportDefAsXML(ReportDef& reportDef, CvXMLElement& query);
    DSConnection* createRSConnection();
    CvGateway* getGateway(CvXMLElement* answer);
    CvXMLElement* extractResponse(CvXMLElement* answer);
    void writeToTaskLog(CvSaReportDef* def, const RWEString& function, const RWEString& message);
    void writeReportDefToTaskLog(CvSaReportDef* def, const RWEString& fileName);

    // The pool's name in CvServerPoolManager::common().
    const RWEString& poolName() const { return _poolName; }
    // The log file copy stops after this many bytes, with a line "[truncated]".
    static constexpr size_t maxLogCopy = 16u * 1024u * 1024u;

  private:
    void joinStopper();

    LogUser& _log;
    RWEString _rgdsService;
    RWEString _fxdsService;
    RWEString _rgLogFileDir;
    RWEString _reportContextId;
    int _rgTimeout;
    int _poolSize;
    int _loaderWaitTime;
    RWEString _entityNameForDepend;
    RWEString _poolName;
    std::atomic<bool> _started{false};
    std::thread _stopper;
};
