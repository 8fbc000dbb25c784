// ValidateEnv: the environment of the dictionary validator ddcheck. It reads its options,
// loads the traffic dictionary through the dictionary manager, finds the context of its
// context use and runs one report pass over the dictionary's calculations: the summary,
// the listing of one or all calculations with what they depend on and what depends on
// them, or the users of a stored field. It answers the report-function interface with
// empty answers, since no report runs here.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "reportfn/reportfunctionaccess.h"
#include "sysutil/errorhandler.h"
#include "sysutil/loguser.h"

class Arg;
class Args;
class CvExpCalcDef;

namespace ddcheck {

// The calculations of a PDC table, sorted by entity name, then name, both without regard
// to case (ties by bytes); not owned.
std::vector<CvExpCalcDef*> sortedCalculations(PRContextManager& manager);

}  // namespace ddcheck

class ValidateEnv : public LogUser, public NoReportFunctionAccess, public Errorhandler {
  public:
    ValidateEnv();
    ValidateEnv(const ValidateEnv&) = delete;
    ValidateEnv& operator=(const ValidateEnv&) = delete;
    ~ValidateEnv() override;

    int startup(Args& args);
    int parseArgs(Args& args);
    int parseArg(Arg& arg);
    void doUsage();
    RWEString preamble();
    int startLogFile();
    int fetchConfiguration();
    void findEntityContextId();
    int mainLoop();

    // The passes.
    void doSummaries();
    void doQueries();
    void doAttrQuery();
    int isCalc(RWEString entity, RWEString name);
    RWEString outputField(RWEString entity, RWEString name);
    // The documentation pass (-q html).
    void doDocumentation();
    // Registers entity.name as a stored field of the model when it is one.
    void findNonPdc(RWEString entity, RWEString name);
    // The documentation model: entities, all fields (one per name), tables; not owned
    // by the lists, deleted by the documentation pass.
    RWSortedVector& entities() { return _entities; }
    RWESortedVector& fields() { return _fields; }
    RWSortedVector& tables() { return _tables; }

    // LogUser
    void log(const char* text, VerbosityLevel level) override;
    ErrorResponse logError(const char* text, const char* detail) override;
    std::ostream& errorStream() override { return *_errorStream; }
    int currentExitStatus() override { return _exitStatus; }
    int dsTimeout() const { return _dsTimeout; }

    // Errorhandler
    void tidy() override;

    // The process exit status: 0 after a completed pass, 1 after any failure.
    int processExitStatus() const { return _processExit; }
    void setProcessExitStatus(int status) { _processExit = status; }

    // Read-only views for tests and the program.
    const RWEString& queryEntity() const { return _queryEntity; }
    const RWEString& queryAttribute() const { return _queryAttribute; }
    const RWEString& dataServer() const { return _dataServer; }
    const RWEString& contextUse() const { return _contextUse; }
    const RWEString& contextId() const { return _contextId; }

  private:
    PREntityContext* entityContext(const RWEString& entity);

    RWEString _contextId;
    RWEString _contextUse{"R"};
    RWEString _dataServer{"6447@localhost"};
    RWEString _logFileName;
    std::ostream* _errorStream;
    std::unique_ptr<std::ofstream> _logFile;
    PRContextManagerHandle _contextManager;
    int _exitStatus = 0;
    int _processExit = 0;
    int _verbosity = 2;
    int _dsTimeout = 60000;
    int _printNames = 0;
    int _details = 0;
    int _expTree = 0;
    int _pdcOnly = 0;
    int _query = 0;
    int _verbose = 0;
    RWEString _queryEntity;
    RWEString _queryAttribute;
    RWSortedVector _entities;
    RWSortedVector _tables;
    RWESortedVector _fields{64};
};

// The validator's main: banner, start-up, configuration, one pass; the exit status.
int ddcheckMain(int argc, char** argv);
