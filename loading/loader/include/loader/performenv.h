// PerformEnv: the environment of the loader-family programs (loader, sentry, commander)
// and the LogUser through which their classes log. It owns the common options, the log
// with its verbosity and suppressed codes, the error-action rules that turn logged errors
// into outcomes and exit codes, the program state, the signal handling, the control
// gateway with its control packages, and a few database and message services.
//
// Exit codes this class sets (the first one set wins unless a later one is forced):
// 2 rejected argument, 3 bad arguments, 4 control gateway not created, 5 signal, 6 log file.
//
// Signals are routed through the Errorhandler's own thread (never handled in signal
// context). SIGINT, SIGTERM and SIGQUIT run tidy(), which cleans up and exits with 5;
// SIGSEGV and SIGBUS (unless CV_DEVELOPMENT is set to a non-zero value), SIGILL, SIGFPE and
// SIGABRT run the same clean-up (tidyUp) and then end the process by the signal.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "kit/db.h"
#include "kitext/rwestring.h"
#include "loader/exitcodes.h"
#include "sysutil/bus.h"
#include "sysutil/erroraction.h"
#include "sysutil/errorhandler.h"
#include "sysutil/loguser.h"

class Arg;
class Args;
class Attribute;
class AttributeDictionary;
class AttributeFactory;
class DatabaseTableInfo;
class FormFileEntry;
class ModelDictionary;
class ModelFactory;
class ModelGateWay;
class RouteStreams;
class Status;

class PerformEnv : public Errorhandler, public ChildBusClient, public LogUser {
  public:
    // A null name is the empty name; the name prefixes error lines ("<name>: ").
    explicit PerformEnv(const char* programName);
    PerformEnv(const PerformEnv&) = delete;
    PerformEnv& operator=(const PerformEnv&) = delete;
    ~PerformEnv() override;

    // --- Phases ------------------------------------------------------------------------
    // tidyUp(), then exit(5).
    void tidy() override;
    // The clean-up of tidy without ending the process: the state "tidy" and "Tidying for
    // exit.". A program adds its own clean-up here (calling this one).
    virtual void tidyUp();
    // State "startup", the log file, the control gateway and its validation.
    virtual int startup();
    // State "process"; answers 0 (programs override it).
    virtual int process();

    // --- Signals -------------------------------------------------------------------------
    void catch_quit() override;
    void catch_int() override;
    void catch_term() override;
    void catch_ill() override;
    void catch_segv() override;
    void catch_bus() override;
    // SIGABRT and SIGFPE as fatal signals; any other routed signal as SIGTERM.
    void catch_other(int sig) override;
    virtual void holdSignals() {}
    virtual void releaseSignals() {}
    int killed() const { return _killed; }

    // --- Child bus ------------------------------------------------------------------------
    int childHasDied(Bus* bus, int pid, int status) override;

    // --- Arguments -------------------------------------------------------------------------
    // initActionOnError(); every argument to parseArg in order, the first rejected one
    // ending it with exit code 2; then validateArgs(), exit code 3 when it fails.
    // A negative number after an option that takes a number ("-v -1") is that option's
    // value, not an option of its own.
    int parseArgs(Args& args);
    // The common options; 0 for any other option.
    virtual int parseArg(Arg* arg);
    // Whether the option's value is a number ("-v").
    virtual bool takesNumber(const RWEString& option) const;
    // NDA without -def, CFG for a configuration set other than "1.4" and "1.3".
    virtual int validateArgs();
    void reportBadArgument(Arg* arg);
    // Answers 0 (programs with named arguments override it).
    virtual int processArgument(const RWEString& name, const RWEString& value);

    // --- Logging ---------------------------------------------------------------------------
    // Written unchanged (no line end added) when the level is within the verbosity and the
    // message's code is not suppressed; a message under 4 characters is always written.
    void log(const char* message, VerbosityLevel level) override;
    // Logs "<program>: message" at level 1 and acts on the error-action rule of the state
    // given (or the current program state) that matches the message.
    ErrorResponse logError(const char* message, const char* state) override;
    std::ostream& errorStream() override;
    int currentExitStatus() override { return _currentExitStatus; }
    virtual int startLogFile();

    void setVerbosity(int level);
    int verbosity() const { return _verbosity; }
    void setErrorCode(int code, int force) { _actionOnError.setErrorCode(code, force); }
    // The error-action rules (the loader's data gateway applies them too).
    ActionOnError& actionOnError() { return _actionOnError; }
    // The program's exit status: the first code set (0 before any).
    int exitStatus() const { return _actionOnError.errorCode(); }
    ProgramAction actionForError(const char* message) const;
    // Stores the state (null is empty) and a non-zero code as the current exit status;
    // answers the previous state.
    RWEString setProgramState(const char* name, int code = 0);
    const RWEString& programState() const { return _programState; }
    const RWEString& programName() const { return _programName; }
    // The local time as "%Y/%m/%d %H:%M:%S".
    RWEString timeString() const;
    // Logs the text between two lines of 80 "=" at verbosity 2.
    void banner(const char* text);

    // --- Options read ----------------------------------------------------------------------
    const RWEString& gatewayDefFile() const { return _gatewayDefFile; }
    const RWEString& configSet() const { return _configSet; }
    const RWEString& logFileName() const { return _logFileName; }
    void setLogFileName(const RWEString& name) { _logFileName = name; }
    const RWEString& processManagerName() const { return _processManagerName; }
    const RWEString& nlsDateFormat() const { return _nlsDateFormat; }
    int pknSuppressed() const { return _pknSuppressed; }
    int isSuppressed(const RWEString& code) const;

    // --- Control gateway -------------------------------------------------------------------
    ModelGateWay* configurationGateway() const { return _gateway.get(); }
    // 0 only when the gateway cannot be created from the definition file.
    virtual int loadGateway(const char* defFile);
    virtual int loadDictionaries();
    // The ten packages the family reads, each present (else PNF) and of a usable
    // definition (else BPF); the error rules built from ActionOnError. All are checked.
    virtual int validateGateway();
    // The rules from the ActionOnError package; 0 when a row was bad (it is skipped).
    virtual int buildActionOnError();
    virtual void initActionOnError() {}
    ModelFactory* testForPackage(const char* name);
    void logPackageFormatError(const char* name);
    ModelFactory* findFactory(const char* name) const;
    ModelDictionary* findDictionary(ModelFactory* factory, const char* id) const;
    // The object's attribute of that name, or null.
    Attribute* findAttribute(ModelDictionary* object, const char* name) const;
    // Fills `info` from the DatabaseTable rows of that id (the last one wins); 0 when none.
    // A row holding a real password (not the mask) is warned about once at verbosity 2.
    int fetchTableData(const char* tableActionId, DatabaseTableInfo& info);

    static const char* sentryPackageName() { return "Sentry"; }
    static const char* commanderPackageName() { return "Commander"; }
    static const char* commanderActionPackageName() { return "CommanderAction"; }
    static const char* loaderPackageName() { return "Loader"; }
    static const char* loaderControlPackageName() { return "LoaderControl"; }
    static const char* fileStatusPackageName() { return "FileStatus"; }
    static const char* usersPackageName() { return "Users"; }
    static const char* argumentPackageName() { return "Argument"; }
    static const char* argumentDescriptionPackageName() { return "ArgumentDescription"; }
    static const char* databaseTablePackageName() { return "DatabaseTable"; }
    static const char* parserStatePackageName() { return "ParserState"; }
    static const char* actionOnErrorPackageName() { return "ActionOnError"; }
    static const char* loadActionPackageName() { return "LoadAction"; }
    static const char* aggrTablePackageName() { return "AggrControl"; }
    static const char* aggrGroupPackageName() { return "AggrGroup"; }
    static const char* actionControlPackageName() { return "ActionControl"; }
    ModelFactory* sentryFactory() const { return findFactory(sentryPackageName()); }
    ModelFactory* commanderFactory() const { return findFactory(commanderPackageName()); }
    ModelFactory* commanderActionFactory() const { return findFactory(commanderActionPackageName()); }
    ModelFactory* loaderFactory() const { return findFactory(loaderPackageName()); }
    ModelFactory* loaderControlFactory() const { return findFactory(loaderControlPackageName()); }
    ModelFactory* argumentFactory() const { return findFactory(argumentPackageName()); }
    ModelFactory* databaseTableFactory() const { return findFactory(databaseTablePackageName()); }
    ModelFactory* parserStateFactory() const { return findFactory(parserStatePackageName()); }
    ModelFactory* actionOnErrorFactory() const { return findFactory(actionOnErrorPackageName()); }
    ModelFactory* loadActionFactory() const { return findFactory(loadActionPackageName()); }
    ModelFactory* aggrTableFactory() const { return findFactory(aggrTablePackageName()); }
    ModelFactory* aggrGroupFactory() const { return findFactory(aggrGroupPackageName()); }
    ModelFactory* actionControlFactory() const { return findFactory(actionControlPackageName()); }

    // --- Database and message services ------------------------------------------------------
    // A database of access kind "ORACLE" (the kit's PostgreSQL module); failures are written
    // to the error stream, never the password.
    RWDBDatabase openDatabase(const char* server, const char* user, const char* password,
                              const char* database);
    // The entry's DATABASE (server, user, password, database; a password of "******" is asked
    // of the site's password service) and each SQL sub-entry in order; the first failure
    // stops. 0 on any failure.
    int runSQL(FormFileEntry& entry);
    // A tab, the entry's strings joined with blanks and a line end to the error stream.
    int writeMessage(FormFileEntry& entry);

    // The process-wide log user of myErrorHandler: the most recently constructed environment.
    static LogUser* processLogUser();

  private:
    // The clean-up, then death by the signal (fatal signals).
    [[noreturn]] void tidyAndDieBy(int sig);
    // tidy() after marking the program killed.
    void killedBy(int sig);
    void closeLogFile();
    int checkPackage(const char* name, int valid, int present);

    RWEString _logFileName;
    ActionOnError _actionOnError;
    RWEString _programState{"init"};
    int _currentExitStatus = -1;
    int _pknSuppressed = 0;
    RWEString _configSet{"1.4"};
    RWEString _processManagerName;
    std::unique_ptr<ModelGateWay> _gateway;
    int _verbosity = 2;
    RWEString _gatewayDefFile;
    std::unique_ptr<std::ofstream> _logFile;
    std::ostream* _errorStream;
    int _killed = 0;
    RWEString _programName;
    std::unique_ptr<RouteStreams> _router;
    std::set<std::string> _suppressed;
    RWEString _nlsDateFormat;
    // DatabaseTable rows already warned about for a password in clear.
    std::set<std::string> _clearPasswordRows;
    void (*_savedStatusHandler)(const Status&);
    LogUser* _savedLogUser;
};

// The Status error handler the environment installs: a framed block through the
// process-wide log user at verbosity 2.
void myErrorHandler(const Status& status);
