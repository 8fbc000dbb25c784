// BaseQSXDef: the base of every study definition. A task owns one; the processor drives it
// through the virtual operations below (configure, run, stop, retrieve, the duration and
// retrieve-delay questions, the user stop). The definition's identity is its id text, the
// task id as decimal text; equality, hashing and ordering are those of the id.
//
// Ownership: every ECP the definition reads or makes is owned by the definition itself (one
// store, each ECP freed once at destruction); `ecps`, `placeHolderEcps`, `startedEcps`,
// `stoppedEcps` and `retrievedEcps` only list them. `stopCommands` owns its members.
#pragma once

#include <ctime>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/loguser.h"

class CvTokenizer;
class ECP;
class QSXOMPServiceManager;
class QSXProcessor;
class QSXTask;
class XMLQueryInterface;

class BaseQSXDef : public RWCollectableString {
  public:
    BaseQSXDef(const RWEString& id, LogUser& log);
    BaseQSXDef(const BaseQSXDef&) = delete;
    BaseQSXDef& operator=(const BaseQSXDef&) = delete;
    ~BaseQSXDef() override;

    // The slots in their order; each base form does what its comment says.
    virtual int configure(XMLQueryInterface* query, int taskId, LogUser& log);  // 1
    virtual int generateScript(QSXTask* task, QSXProcessor* proc);             // 0
    virtual int monitor(QSXTask* task, QSXProcessor* proc);                    // 0
    virtual int terminate(QSXTask* task, QSXProcessor* proc, const RWEString& text, int code);  // 0
    virtual int run(QSXTask* task, QSXProcessor* proc);       // 0
    virtual int stop(QSXTask* task, QSXProcessor* proc);      // 1
    virtual int retrieve(QSXTask* task, QSXProcessor* proc);  // 1: nothing to fetch
    virtual RWEString scenarioId() const { return _scenarioId; }
    virtual RWEString scenarioName() const { return _scenarioName; }
    virtual RWEString scenarioKey() const { return _scenarioKey; }
    virtual RWEString startScriptName() const { return _startScriptName; }
    virtual RWEString stopScriptName() const { return _stopScriptName; }
    // The study type word; every definition names its own.
    virtual RWEString type() const = 0;
    virtual int retrieveDelay() const { return _retrieveDelay; }
    virtual int retrieveDelayInSeconds() const { return 60 * retrieveDelay(); }
    virtual int isStopCommand(QSXProcessor& proc);            // 0
    virtual void updateDuration(int seconds);                 // nothing
    virtual int userStop(QSXTask* task, QSXProcessor* proc);  // 0

    // --- the network of the study -----------------------------------------------------
    // Fills the session's cvda_scenario_instance_tmp for the scenario and one entity name
    // (on the processor's localQuery, inside the caller's transaction). 1, or 0 after the
    // failure lines, exit status -1 and status 5.
    int populateScenarioTable(const RWEString& entityName, QSXProcessor* proc);
    // The scenario's ECPs (replacing the listed ones), then their cells, antennas and voice
    // LAFs. Query and parse failures are thrown.
    virtual void configureECPs(QSXProcessor* proc);
    virtual void configureCells(QSXProcessor* proc);
    // One task cell-list row: the cell's fields, then its ECP's (made when not listed).
    virtual void addCells(const RWEString& section, CvTokenizer& row);
    // Place holders into placeHolderEcps; ECPs without host out of `ecps` (logged unless
    // place holders); empty ECP and system names filled in.
    void checkECPConfiguration(QSXProcessor* proc);
    // A new service manager over `ecps` (or a stop-command list); its result.
    int configureOMPServices(const RWEString& dataService, int timeout, std::set<RWEString>& unreachable);
    int configureOMPAdminServices(const RWEString& dataService, int timeout, RWOrdered& stopCommandList,
                                  std::set<RWEString>& unreachable);
    // Drops the ECPs (ecpMode) or stop commands whose host is unreachable, one line each.
    void removeNotConnectedEnts(QSXProcessor* proc, std::set<RWEString>& unreachable, bool ecpMode,
                                const RWEString& studyWord);

    // --- files ----------------------------------------------------------------------------
    // A new spool file (made empty, mode 0600) in the directory; empty when none could be made.
    RWEString getSpoolFileName(const RWEString& directory);
    // The ECP's .sfg file, recorded and registered. Throws when it cannot be written.
    virtual void createSFGFile(ECP* ecp, QSXTask* task, QSXProcessor* proc);
    // The extraction script's .efg and .pfg files copied to spool files and registered;
    // every failure is logged.
    virtual void createFiles(ECP* ecp, QSXTask* task, QSXProcessor* proc);
    // "$ID", "$USER" and the date placeholders of the data file name.
    virtual void studyFileSubstitutions();
    // The ECP name with DEL, tab, CR and LF and each run of \ * ? / : " < > | as "_".
    static RWEString cleanName(const RWEString& name);

    // --- status, retrieval, stop commands --------------------------------------------------
    // Searches the log for the status line (searchText, or the start status text of the
    // ECP when empty) for up to `seconds`, reading on from where the last pass stopped and
    // pausing about 100 ms when nothing new came. Leaves the digit (or 1) in lastStatus and
    // ends by throwing a CvException ("Found status ", "Cannot open log file ...",
    // "Status search ended by termination request") or returns when the time is up. With a
    // processor its termination request ends the search.
    void findStatus(const RWEString& logFile, const RWEString& ecpKey, int seconds,
                    const RWEString& searchText, QSXProcessor* proc = nullptr);
    virtual int scriptStatus(QSXProcessor* proc, ECP* ecp);
    virtual int stopScriptStatus(QSXProcessor* proc, ECP* ecp);
    int stopDumpScriptStatus(QSXProcessor* proc, ECP* ecp, const RWEString& scriptWord);

    // The stored stop commands of the task: 1 deleted, 0 on a database failure.
    int deleteStopCommands(QSXTask* task, QSXProcessor* proc);
    virtual int deleteStopCommands(int taskId, QSXProcessor* proc);
    // The same, but the rows of the hosts whose stop failed stay for the administrative
    // study ("TASK <id>: Kept the stop commands of <host> for the administrative study.").
    int deleteStopCommandsKeepingFailed(QSXProcessor* proc);
    // The hosts of the ECPs whose stop failed.
    const std::set<RWEString>& failedStopHosts() const { return _failedStopHosts; }

    // --- values put into remote program texts ----------------------------------------------
    // A study-level value: true when valid; otherwise "Task <id>: Invalid value for <column>:
    // <value>" goes out with status 5 (and the log), and the exit status becomes -1.
    bool checkStudyValue(QSXProcessor* proc, const RWEString& column, const RWEString& value, int kind);
    // A cell's or ECP's value: true when valid; otherwise the 1002 line "Task <id>, ECP <key>:
    // Invalid value for <column>: <value>" (and the log).
    bool checkEcpValue(QSXProcessor* proc, ECP* ecp, const RWEString& column, const RWEString& value, int kind);
    // Every ECP whose full key is no plain name leaves `ecps` with its refusal line (the key
    // stands in every program run on its host); before any host is asked anything.
    void removeInvalidKeys(QSXProcessor* proc);

    // The study's lists (see the top); the definition owns the listed ECPs.
    RWOrdered ecps;
    RWOrdered placeHolderEcps;
    RWOrdered stopCommands;  // owned
    RWOrdered startedEcps;
    RWOrdered stoppedEcps;
    RWOrdered retrievedEcps;
    // The connections of the last service configuration.
    std::unique_ptr<QSXOMPServiceManager> ompServiceManager;
    // Takes over an ECP (made by a subclass); answers it.
    ECP* adoptEcp(ECP* ecp);
    // Every ECP the definition owns.
    size_t ownedEcps() const { return _ecpStore.size(); }
    // The process-wide trace switch of the status searches (CV_QSX_DEFTRACE).
    static bool traceOn();

    RWEString Id() const { return RWEString(static_cast<const RWCString&>(*this)); }
    // The id read as atoi reads it (0 for a text without digits).
    int taskIdNumber() const;
    RWEString name() const { return _name; }
    RWEString dataFile() const { return _dataFile; }
    void dataFile(const RWEString& file) { _dataFile = file; }
    RWEString errorFile() const { return _errorFile; }
    RWEString startMessage() const { return _startMessage; }
    void startMessage(const RWEString& text) { _startMessage = text; }
    void expect(const RWEString& section) { _expect = section; }
    const RWEString& expected() const { return _expect; }
    int duration() const { return _duration; }
    int createFilesFlag() const { return _createFilesFlag; }
    RWEString studyPath() const { return _studyPath; }
    int lastStatus() const { return _lastStatus; }
    std::time_t createdAt() const { return _createdAt; }
    LogUser& logUser() const { return _logUser; }

  protected:
    RWEString _jobId;
    RWEString _name;
    RWEString _dataFile;
    RWEString _errorFile;
    RWEString _scenarioId = "-1";
    RWEString _scenarioName;
    RWEString _scenarioKey;
    LogUser& _logUser;
    RWEString _startScriptName;
    RWEString _stopScriptName;
    int _duration = 0;
    int _retrieveDelay = 0;
    int _createFilesFlag = 0;
    RWEString _studyPath;
    RWEString _startMessage;
    RWEString _expect;
    int _lastStatus = 1;
    std::time_t _createdAt;
    std::set<RWEString> _failedStopHosts;

  private:
    // The one deletion of a task's stored stop commands, with binds: every row, or those
    // of other hosts than keptHosts. 1 done, 0 on a database failure (reported).
    int deleteStopCommandRows(int taskId, QSXProcessor* proc, const std::set<RWEString>& keptHosts);
    // Adopts every listed ECP not yet owned.
    void adoptListed();
    // Frees the owned ECPs that no list names any more.
    void releaseUnlisted();
    std::vector<std::unique_ptr<ECP>> _ecpStore;
    std::unordered_set<const ECP*> _owned;
};
