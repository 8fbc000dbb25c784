// CvSaReportEngine: the pipeline stage that takes one loaded alarm job at a time, groups
// its tasks into value and historical report definitions, gives each historical one that
// has fields a new task id from the database, and starts them on the report executor in
// ascending sequence number, handing each future to the report dispatcher. Its task queue
// is filled by the dispatcher.
#pragma once

#include "alarmcore/taskproducer.h"
#include "kitext/rwestring.h"

class CvSaJob;
class CvSaJobProducer;
class CvSaReportDef;
class CvSaReportDispatcher;
class CvSaReportExecutor;
class RWEOrdered;
class RWOrdered;
class XMLQueryInterface;

class CvSaReportEngine : public CvSaTaskProducer {
  public:
    // The connection (for the new task ids) stays the caller's.
    CvSaReportEngine(XMLQueryInterface* connection, CvSaReportExecutor& executor,
                     CvSaJobProducer& jobQueue);
    ~CvSaReportEngine() override;

    void setDispatcher(CvSaReportDispatcher* dispatcher) { _dispatcher = dispatcher; }
    XMLQueryInterface& connection() { return *_localConnection; }

    // `tasks` holds the job's tasks in job order.
    void collateValueReports(RWEOrdered& reportDefs, CvSaJob* job, RWOrdered& tasks);
    // CvException when a new task id cannot be had; the definitions not yet appended to
    // reportDefs are deleted then.
    void collateHistoricalReports(RWEOrdered& reportDefs, CvSaJob* job, RWOrdered& tasks);
    void runReports(RWEOrdered& reportDefs, RWOrdered& tasks);
    int getNewTaskId(int jobId);
    void writeToTaskLog(CvSaReportDef* def, const RWEString& function, const RWEString& message);

    // One job, whole: its reports started, or (when its definitions cannot be made) the job
    // failed, each task through CvSaJob::removeAndDestroy.
    void processJob(CvSaJob* job);

  protected:
    void run() override;

  private:
    CvSaReportDispatcher* _dispatcher = nullptr;
    XMLQueryInterface* _localConnection;
    CvSaJobProducer& _jobQueue;
    CvSaReportExecutor& _executor;
};
