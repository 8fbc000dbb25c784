// LoaderEnv: the environment of the loader program (its plain-file build `loader` and its
// control-log build `ctlLogLoader`): the loader's options, validation and usage text, the
// run phases (start-up, configuration from the control packages, parse and load), the
// temporary output file, the log blocks, the timing lines and the exit status.
// PerformDataManager and LoaderTableDef bind the data path and the table definitions to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "loader/exitcodes.h"
#include "loader/loaderparser.h"
#include "loader/performenv.h"
#include "perftable/tabledef.h"
#include "sysutil/errorresponse.h"

class AppGateWay;
class CvXMLElement;
class DataGateway;
class LoaderAction;
class LoaderControlAccess;
class LoaderPMLink;
class TableLoadAction13;

// "Corvane <program> for Telvora 8.0.7.10.01 (built <os release>, <host> <date>)"; the
// build values are those of the machine that compiled this file.
RWEString versionString(const char* program, const char* format);

class LoaderEnv;

// The loader's table definition over the data gateway's old model.
class LoaderTableDef : public PerformTableDef {
  public:
    LoaderTableDef(const RWEString& name, AppGateWay& gateway, LogUser& log, int quietNullKeys);
    ~LoaderTableDef() override;
    // One column per control field, in order; 1 when every column was added (all are tried).
    int configure(LoaderAction& action);

  private:
    LoaderTableDef(const RWEString& name, std::unique_ptr<PerformPackageSource> source, LogUser& log,
                   int quietNullKeys);
    std::unique_ptr<PerformPackageSource> _source;
};

// The data path's requests, forwarded to the environment.
class PerformDataManager : public LoaderDataManager {
  public:
    PerformDataManager(ModelGateWay* configuration, LoaderEnv& env)
        : LoaderDataManager(configuration), _env(env) {}
    int queueTable(PerformTableHandle table) override;
    int dispatchTables() override;
    void dropAllConnections() override;

  private:
    LoaderEnv& _env;
};

class LoaderEnv : public PerformEnv {
  public:
    // `controlLogBuild`: the ctlLogLoader build (its four options, no file-type check,
    // a connection hold time of 30 s by default).
    explicit LoaderEnv(bool controlLogBuild, const char* programName = "loader");
    ~LoaderEnv() override;

    // --- Phases ------------------------------------------------------------------------
    void tidyUp() override;
    int startup() override;
    int process() override;
    int startLogFile() override;
    void logBeginning();
    void logEnd();

    // --- Arguments -----------------------------------------------------------------------
    int parseArg(Arg* arg) override;
    int validateArgs() override;
    int processArgument(const RWEString& name, const RWEString& value) override;
    virtual void doUsage();
    // Whether the command line holds "-version" anywhere.
    static bool asksVersion(int argc, char** argv);
    void printVersion() const;

    // --- Start-up steps ------------------------------------------------------------------
    int checkFileType();
    int processLoaderArguments();
    int fetchLoaderArguments();
    // Reads the -outFileConfig document; raises CvException when it cannot.
    void readOutputConfiguration();

    // --- Configuration from the control packages ---------------------------------------
    int createLoaderActions();
    ErrorResponse configureDataTables(const RWEString& tableLoadId);

    // --- Data path -----------------------------------------------------------------------
    int queueTable(PerformTableHandle table);
    int dispatchTables();
    void dropAllConnections();
    int parseFile();

    // Records how a table's database load ended (a failed load without a code set ends the
    // run with 13 when its commit failed, else 12).
    void noteTableLoad(bool failed, bool commitFailed);
    // The exit status the run ends with, after the failed-load rule.
    int finalExitStatus();

    // --- Read access ---------------------------------------------------------------------
    bool controlLogBuild() const { return _controlLogBuild; }
    const RWEString& inputFileName() const { return _inputFileName; }
    // The input file name, else the pipe name, else "stdin".
    RWEString inputName() const;
    const RWEString& outputFileName() const { return _outputFileName; }
    const RWEString& tempOutputFileName() const { return _tempOutputFileName; }
    const RWEString& outputConfigFile() const { return _outputConfigFile; }
    const RWEString& tableLoadId() const { return _tableLoadId; }
    const RWEString& argumentId() const { return _argumentId; }
    const RWEString& loaderId() const { return _loaderId; }
    const RWEString& dataGatewayFile() const { return _dataGatewayFile; }
    const LoaderDataManager::Settings& settings() const { return _settings; }
    int writeTableFile() const { return _writeTableFile; }
    int noDatabase() const { return _noDatabase; }
    const RWEString& pipeName() const { return _pipeName; }
    RWEString loaderArgument(const RWEString& name) const;
    int loaderArgumentEntries() const { return static_cast<int>(_loaderArguments.entries()); }
    int loaderActionEntries() const { return static_cast<int>(_loaderActions.size()); }
    LoaderAction* loaderAction(int i) const { return _loaderActions[static_cast<size_t>(i)].get(); }
    PerformDataManager* dataManager() const { return _dataManager.get(); }
    DataGateway* dataGateway() const { return _dataGateway.get(); }
    CvXMLElement* outputConfiguration() const { return _outputConfiguration.get(); }
    LoaderPMLink* pmLink() const { return _pmLink.get(); }

  private:
    void timingLine(const char* label, double seconds) const;
    void removeTemporaryOutput(bool toStdout);
    NamedArg* findLoaderArgument(const RWEString& name) const;

    bool _controlLogBuild;
    RWEString _inputFileName;
    RWEString _outputFileName;
    RWEString _tempOutputFileName;
    RWEString _outputConfigFile;
    RWEString _tableLoadId;
    RWEString _argumentId;
    RWEString _loaderId;
    RWEString _dataGatewayFile;
    LoaderDataManager::Settings _settings;
    int _writeTableFile = 0;
    RWEString _pipeName;
    int _noDatabase = 0;
    // The option just handled, for a lone "-" that follows -filename.
    RWEString _previousOption;
    RWOrdered _loaderArguments;  // NamedArg, owned
    std::vector<std::unique_ptr<LoaderAction>> _loaderActions;  // by sequence number
    std::unique_ptr<LoaderControlAccess> _loaderControlAccess;
    std::unique_ptr<PerformDataManager> _dataManager;
    std::unique_ptr<DataGateway> _dataGateway;
    std::unique_ptr<LoaderParser> _parser;
    std::unique_ptr<LoaderPMLink> _pmLink;
    std::unique_ptr<CvXMLElement> _outputConfiguration;
    unsigned _loadSequence = 0;
    bool _tableLoadFailed = false;
    bool _tableCommitFailed = false;
};
