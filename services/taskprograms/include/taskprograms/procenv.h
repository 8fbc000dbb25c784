// ProcEnv: the environment of runproc, the task program that runs one stored procedure for a
// job. It looks the procedure's name up (rg_software.program of the job's schedule, or of
// its run with -fromSnap), calls it with the job id, judges its ReturnValue, copies the
// job's task_status rows into the task log and reports to cvtm.
#pragma once
#include <memory>

#include "kitext/rwestring.h"
#include "taskprograms/taskprogramenv.h"

class CvXMLElement;
class XMLQueryInterface;

class ProcEnv : public TaskProgramEnv {
  public:
    static constexpr int kDirect = 1;
    static constexpr int kThroughFx = 0;

    explicit ProcEnv(Selector* selector);
    ~ProcEnv() override;

    void tidy() override;
    void tidyMsg(const char* reason) override;
    int startup(Args& args) override;
    void doUsage() override;
    // "runproc: [%5d] " once the job id is known, then the time stamp.
    RWEString preamble() override;
    // -fromSnap, -direct, -usefx, then the shared options (-cvpm among them).
    int parseArg(Arg& arg) override;

    int initFxServiceInfo();
    RWEString taskConfigQuery() const;
    int configureTasks(const CvXMLElement& answer) override;
    void createConnection();
    void createFxConnection();
    void createLocalConnection();
    // Throws CvException when no connection was made.
    XMLQueryInterface& connection();
    // The reply time-out of a data-server connection; nothing on a direct one.
    void setTimeout(int milliseconds);

    // Calls the procedure, reports the outcome and sends the echo; the procedure's
    // verdict (non-zero success).
    int process();
    // The bound of the direct call's statements, from CV_RUNPROC_STATEMENT_TIMEOUT.
    int statementTimeoutSeconds();
    static constexpr int kDefaultStatementTimeout = 86400;
    static int fetchReturnValue(const CvXMLElement& answer, LogUser& log);
    void fetchStatusForLog();
    static void searchForOracleErrors(const CvXMLElement& element, int* found);
    void sendFinalStatus();

    const RWEString& procedureName() const { return _procedureName; }
    int connectionType() const { return _connectionType; }
    int fromSnap() const { return _fromSnap; }

  private:
    // Ends the direct call's transaction: "commit" or "rollback".
    void endTransaction(const char* action);

    RWEString _procedureName;
    RWEString _logPrefix;
    int _connectionType = kDirect;
    int _fromSnap = 0;
    std::unique_ptr<XMLQueryInterface> _queryConnection;
};
