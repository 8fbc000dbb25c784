// ReportEnv: one report run of the report generator plug-in reportmaker. A TRG query makes
// one, hands it the request through runQuery and deletes it. It picks the task id out of
// the request, has a ReportEngine configure and run the definition, and answers the
// engine's element (spool "-"), an empty DATASET (any other spool) or an ERROR. It is also
// the run's options (ReportOptions) and the engine's LogUser.
//
// A per-query object: it installs no signal handler. The spool and log files a request
// names must lie in the report folders, and the addresses it names must be the
// installation's own (libreportgen).
#pragma once

#include <memory>

#include "kitext/rwestring.h"
#include "plugload/plugin.h"
#include "plugload/sharedenv.h"
#include "reportgen/generatorenv.h"
#include "trending/reportoptions.h"

class Arg;
class Args;
class CvStatusProvider;
class CvXMLElement;
class ReportDef;
class ReportEngine;

class ReportEnv : public GeneratorEnv, public ReportOptions, public SharedEnv {
  public:
    ReportEnv();
    ~ReportEnv() override;
    ReportEnv(const ReportEnv&) = delete;
    ReportEnv& operator=(const ReportEnv&) = delete;

    // The query road.
    // One report run; the answer is new and the caller's.
    CvXMLElement* runQuery(CvXMLElement& request, CvStatusProvider* status) override;
    // Task id, engine, definition, its settings, the checks, the log; non-zero on success,
    // else `error` holds the reason (replaced, not appended).
    int startup(CvXMLElement& request, RWEString& error);
    // Logs the configured definition between two rules; 1.
    int fetchConfiguration();
    // determineReport, then (unless CV_DEVELOPMENT is non-zero) cleanTaskData; a failing
    // run cleans its task data too before the failure goes on.
    CvXMLElement* runReport();
    int refreshScenarios() override;
    // With a status provider: its checkStatus(1), which raises when the client has gone.
    void checkStatus() override;
    // The end of a run that is being killed: "Report was killed" as the reason, the engine
    // deleted, the log closed. The process is left alone (other queries run in it).
    void tidy();
    // The log file, opened for appending and private to the run; 1 for an empty name.
    int startLogFile();

    // The command-line form.
    int parseArg(Arg& arg) override;
    int parseArgs(Args& args);
    int startup(Args& args);
    void doUsage();
    int runService() const { return _runService; }

    // ReportOptions; the marked ones answer from the definition once the engine holds one.
    RWEString reportId() const override { return _reportId; }
    int store() const override { return _store; }
    int fixExpressions() const override { return _fixExpressions; }
    int telvoraFormat() const override { return _telvoraFormat; }
    int resultSocketFD() const override { return _resultSocketFD; }
    int trackTimes() const override { return _trackTimes; }
    int waitForDataLoadTime() const override { return _waitForDataLoadTime; }
    int showBusyHourData() const override { return _showBusyHourData; }
    // Seconds (definition).
    int dsTimeout() const override;
    // Definition; an address that is not the installation's own answers empty.
    RWEString bhDataService() const override;
    // Definition (its scenarioDS); without one, or when it names none, the member, which
    // falls back on FX_DS_PORT.
    RWEString fxDataService() const override;
    RWEString processManagerService() const override;
    RWEString bhStoreProc() const override { return _bhStoreProc; }
    RWEString nullFiller() const override { return _nullFiller; }
    RWEString entityNameForDepend() const override;
    RWEString spoolFile() const override;
    int timeAlignment() const override;
    // Definition.
    RWEString logFile() const;
    RWEString dictionaryDS() const;

    ReportEngine* engine() const { return _engine.get(); }
    const CvXMLElement* definitionQuery() const { return _definitionQuery.get(); }
    // The request's gateway query (its QUERY child after the definition), or null.
    const CvXMLElement* hierarchyQuery() const { return _hierarchyQuery.get(); }

  protected:
    RWEString reasonId() const override { return _reportId; }

  private:
    // The engine's configured definition, or null.
    ReportDef* definition() const;
    // The engine of the run, with the environment's database when DBSID and DBUSER are set.
    void makeEngine(CvStatusProvider* status);
    // The definition's addresses and files checked; the files' absolute paths into it.
    void confineRun();

    std::unique_ptr<ReportEngine> _engine;
    std::unique_ptr<CvXMLElement> _definitionQuery;
    std::unique_ptr<CvXMLElement> _hierarchyQuery;
    CvStatusProvider* _statusProvider = nullptr;
    bool _tidying = false;

    RWEString _reportId;
    RWEString _logFile;
    RWEString _spoolFile;
    RWEString _dictionaryDS;
    mutable RWEString _fxDataService;
    RWEString _bhDataService;
    RWEString _processManagerService;
    RWEString _bhStoreProc;
    RWEString _nullFiller;
    RWEString _entityNameForDepend;
    int _dsTimeout = 60;
    int _timeAlignment = 0;
    int _waitForDataLoadTime = 720;
    int _resultSocketFD = -1;
    int _telvoraFormat = 0;
    int _fixExpressions = 0;
    int _store = 0;
    int _trackTimes = 0;
    int _showBusyHourData = 0;
    int _runService = 0;
};

// The creator registered under "reportmaker": a new ReportEnv as its SharedEnv part.
class ReportEnvCreator : public SOCreator {
  public:
    void* create() override;
};
