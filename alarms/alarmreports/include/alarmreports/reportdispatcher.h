// CvSaReportDispatcher: collects the futures of started reports as they become ready,
// records each result in its tasks, and hands every task whose reports are all back to the
// report engine's queue; a task whose report failed is dropped with a message in its log.
#pragma once

#include <memory>

#include "alarmcore/reportresult.h"
#include "kit/runnable.h"
#include "kit/thread.h"

class CvSaTaskProducer;

class CvSaReportDispatcher {
  public:
    explicit CvSaReportDispatcher(CvSaTaskProducer& output);
    CvSaReportDispatcher(const CvSaReportDispatcher&) = delete;
    CvSaReportDispatcher& operator=(const CvSaReportDispatcher&) = delete;
    // Stops a running thread first.
    virtual ~CvSaReportDispatcher();

    void startup();
    // Requests cancellation (waiting at most 2000 ms for it to be taken up) and waits.
    void shutdown();
    void dispatch(const RWTIOUResult<CvSaReportResult>& result);
    void dispatchFinishedTasks(CvSaReportResult result);

  protected:
    // Only cancellation ends it: a future that fails or a result that cannot be recorded is
    // traced and the dispatcher goes on.
    virtual void run();

  private:
    // One ready future: redeemed, recorded and its finished tasks handed on.
    void handle(const RWTIOUResult<CvSaReportResult>& ready);

    RWThread _workerThread;
    CvSaTaskProducer& _output;
    std::unique_ptr<RWTIOUTrap<CvSaReportResult>> _resultTrap;
};
