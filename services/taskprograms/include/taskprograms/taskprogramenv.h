// TaskProgramEnv: what the single-procedure task programs (runproc, purgetask) share on top
// of TaskEnv: the job and schedule options, the fx data server's address from the
// environment, the reading of a configuration answer's "Table1" rows, and main's frame.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "kitext/rwestring.h"
#include "taskagent/taskenv.h"
#include "taskprograms/pmregistration.h"

class Arg;
class CvXMLElement;
class Selector;

class TaskProgramEnv : public TaskEnv {
  public:
    explicit TaskProgramEnv(Selector* selector);
    ~TaskProgramEnv() override;

    // The whole run: start-up, configuration, the work; 0 on any failure.
    int startup(Args& args) override = 0;
    // The other end's lines carry nothing these programs act on.
    void talkerMessage(RWEString text, TalkerStream* stream) override;

    // "-jobId" and "-scheduleId" (atoi), "-cvpm" (the process manager's address), then
    // TaskEnv's options.
    int parseArg(Arg& arg) override;
    // With -cvpm: registers with the process manager as a transient client named
    // `program`, its activity `activity`; raises when it cannot be reached.
    void registerWithProcessManager(const char* program, const RWEString& activity);
    // Shown in the process manager's table while the program runs (nothing unregistered).
    void setActivity(const RWEString& activity);
    // Null: 0. An ERROR answer: "Task configuration query failed: " + Message, 0.
    // Otherwise configureTasks.
    int processTaskConfigQuery(const CvXMLElement* answer);
    virtual int configureTasks(const CvXMLElement& answer) = 0;
    // The texts of the rows of class "Table1" at DATASET.DATA.OBJECT that hold text.
    static std::vector<RWEString> table1Rows(const CvXMLElement& answer);

    // FX_DS_PORT + "@" + CV_SERVER into fxService when both are set: 1, else 0.
    int formFxService();
    LogUser& logUser() { return *this; }

    int jobId() const { return _jobId; }
    int scheduleId() const { return _scheduleId; }
    const RWEString& fxService() const { return _fxService; }
    int dsTimeout() const { return _dsTimeout; }

  protected:
    PMRegistration _pmRegistration;
    int _scheduleId = -1;
    int _jobId = -1;
    int _dsTimeout;
    RWEString _fxService;
};

// main of a task program: the zone, the version banner, the environment made on a selector
// and registered as the configuration error sink, startup, the closing line
// ("Processing finished - exiting: " or "Startup failed - exiting: " with the exit status);
// answers the exit status.
int taskProgramMain(const char* program, int argc, char** argv,
                    const std::function<std::unique_ptr<TaskProgramEnv>(Selector*)>& make);
