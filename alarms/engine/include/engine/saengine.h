// CvSaEngine: the threshold-alarm engine. It reads its options and a few database values,
// builds the alarm pipeline (command server and job generator, definition loader, report
// engine with its executor and dispatcher, alarm generator, alarm loader, one delivery
// stage, task sink), runs it until told to stop and stops it in pipeline order.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"
#include "sysutil/loguser.h"
#include "sysutil/socketaddress.h"
#include "threadkit/signalhandler.h"

class CvSaAlarmGenerator;
class CvSaAlarmLoader;
class CvSaDefLoader;
class CvSaJobGenerator;
class CvSaReportDispatcher;
class CvSaReportEngine;
class CvSaReportExecutor;
class CvSaTaskProducer;
class CvSaTaskSink;
class PMLink;
class RollingLog;
class XMLQueryInterface;

class CvSaEngine : public LogUser, public ThreadSignalHandlerClient {
  public:
    explicit CvSaEngine(std::ostream& errorStream);
    CvSaEngine(const CvSaEngine&) = delete;
    CvSaEngine& operator=(const CvSaEngine&) = delete;
    ~CvSaEngine() override;

    void log(const char* message, VerbosityLevel level) override;
    ErrorResponse logError(const char* message, const char* detail) override;
    std::ostream& errorStream() override { return errorOut; }
    int currentExitStatus() override { return exitStatus; }
    int setExitStatus(int status);

    virtual void startup(int argc, char** argv);
    virtual void run(RollingLog* log);

    XMLQueryInterface* newLocalConnection();

    void parseArgs(int argc, char** argv);
    void configureSnmp();
    void upFdLimit();
    void getContextId(XMLQueryInterface& connection);
    void getQueueName(XMLQueryInterface& connection);

    using ManagerList = std::vector<std::pair<SocketAddress, RWEString>>;

    // What start-up read, for the checks of the program's tests.
    int dsTimeoutMillis() const { return dsTimeout; }
    int rgTimeoutMillis() const { return rgTimeout; }
    int poolSize() const { return rgPoolSize; }
    int loaderWait() const { return loaderWaitTime; }
    bool orphanCheck() const { return exitWhenOrphaned != 0; }
    const RWEString& fxds() const { return fxdsService; }
    const RWEString& rgds() const { return rgdsService; }
    const RWEString& service() const { return serviceName; }
    const RWEString& entityForDepend() const { return entityNameForDepend; }
    const RWEString& contextId() const { return reportContextId; }
    const RWEString& queue() const { return queueName; }
    const ManagerList& managers() const { return snmpManagers; }
    const CvSaTaskProducer* deliveryStage() const { return alarmSender; }

    // The process that counts as init for the orphan check (CV_ZONE_INIT_PID, else 1).
    static pid_t initPid();
    // Whether the process was orphaned: adopted by init, or by any other process (a
    // subreaper) than the parent it had at start.
    static bool orphaned(pid_t parentAtStart, pid_t initProcess);

  private:
    CvSaJobGenerator* jobGenerator = nullptr;
    CvSaDefLoader* defLoader = nullptr;
    CvSaReportEngine* reportEngine = nullptr;
    CvSaReportExecutor* reportExecutor = nullptr;
    CvSaReportDispatcher* reportDispatcher = nullptr;
    CvSaAlarmGenerator* alarmGenerator = nullptr;
    CvSaAlarmLoader* alarmLoader = nullptr;
    CvSaTaskProducer* alarmSender = nullptr;
    CvSaTaskSink* taskSink = nullptr;
    int dsTimeout = 60 * 1000;
    int rgTimeout = 600 * 1000;
    int rgPoolSize = 4;
    int exitWhenOrphaned = 0;
    int loaderWaitTime = 720;
    int exitStatus = 1;
    RWEString fxdsService;
    RWEString rgdsService;
    RWEString rgLogFileDir = "/tmp";
    RWEString reportContextId;
    RWEString entityNameForDepend;
    RWEString serviceName;
    RWEString enqueueProcedure = "sa_queue_api.enqueue_soft_alarm";
    RWEString queueName;
    DbConnectionDef connectionDef;
    ManagerList snmpManagers;
    std::vector<bool> snmpInforms;  // per manager: sent INFORMs
    std::ostream& errorOut;
    std::unique_ptr<PMLink> pmLink;  // open for the life of the engine
    // The report engine's connection, which the report engine uses but does not own.
    std::unique_ptr<XMLQueryInterface> reportConnection;
    pid_t parentAtStart = 0;
    ThreadSignalHandler signalHandler;
};

// The one engine of the process, set by main once it is made.
extern CvSaEngine* theSaEngine;
