// LoaderEnv: the environment of the loader program (its plain-file build `loader` and its
// control-log build `ctlLogLoader`): the loader's options, validation and usage text, the
// run phases (start-up, configuration from the control packages, parse and load), the
// temporary output file, the log blocks, the timing lines and the exit status.
// PerformDataManager, LoaderTableDef and LoaderTableActionManager bind the data path, the
// table definitions and the table actions to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "loader/exitcodes.h"
#include "loader/loaderparser.h"
#include "loader/performenv.h"
#include "loader/tableaction.h"
#include "perftable/tabledef.h"
#include "sysutil/errorresponse.h"

class AggrList;
class AppGateWay;
class CvXMLElement;
class DataGateway;
class FileTypeCheck;
class HeapPrefault;
class LoaderAction;
class LoaderControlAccess;
class LoaderPMLink;
class ModelDictionary;
class PerformTable;
class TableLoadAction13;

class LoaderEnv;

// The loader's table definition over the data gateway's old model. Each row it builds takes
// the input line of its first object (the definition is its own row validator, a base built
// before the definition base that is given it).
class LoaderTableDef : private PerformRowValidator, public PerformTableDef {
  public:
    LoaderTableDef(const RWEString& name, AppGateWay& gateway, LogUser& log, int quietNullKeys);
    ~LoaderTableDef() override;
    // One column per control field, in order; 1 when every column was added (all are tried).
    int configure(LoaderAction& action);
    using PerformTableDef::isValid;

  private:
    LoaderTableDef(const RWEString& name, std::unique_ptr<PerformPackageSource> source, LogUser& log,
                   int quietNullKeys);
    int isValid(PerformTableDef& definition, PerformTableRow& row, Filterable* object) override;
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

// The loader's table-action manager: database loads through the time-series load, load
// actions through their executor with the process-manager link.
class LoaderTableActionManager : public TableActionManager {
  public:
    explicit LoaderTableActionManager(LoaderEnv& env);
    void setPMLink(PMLink* link) { _link = link; }
    ErrorResponse performTableLoad(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) override;
    ErrorResponse makeConnection(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) override;
    ErrorResponse runLoadAction(PerformTableHandle table, LoaderParser* parser, DatabaseTableInfo& info,
                                LogUser& log, TableLoadAction* action) override;

  private:
    LoaderEnv& _env;
    PMLink* _link = nullptr;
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
    bool takesNumber(const RWEString& option) const override;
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
    // Nothing: the argument id is taken from the command line only.
    void fetchArgumentId() {}
    // Reads the -outFileConfig document; raises CvException when it cannot.
    void readOutputConfiguration();

    // --- Configuration from the control packages ---------------------------------------
    int createLoaderActions();
    int configureParser();
    int configureTableActions();
    ErrorResponse configureDataTables(const RWEString& tableLoadId);
    int configureLoadActions();
    int configureAggregations();
    int createLoadActionTable();
    int createActionControl();
    int configureLoadActions13();
    // The 1.3 load actions of a table load id and table (made when asked to).
    TableLoadAction13* loadActions13(const RWEString& tableLoadId, const RWEString& tableName, bool create);

    // --- Control rows and spare steps -------------------------------------------------------
    // The Loader row of the id, or null.
    ModelDictionary* fetchLoaderDictionary(const RWEString& id) const;
    // The last CommanderAction row of the loader's table load id, or null.
    ModelDictionary* commanderActionDictionary() const;
    // Times an empty step into the table's loadTime and sets the state "process"; 1.
    int tryDataLoad(PerformTable* table);
    // Nothing.
    void dumpGateway() {}

    // --- Data path -----------------------------------------------------------------------
    int queueTable(PerformTableHandle table);
    int dispatchTables();
    void dropAllConnections();
    // The log-in to the database of the first table loaded into one, begun beside the
    // parse of a named file.
    void openDatabaseAhead();
    int parseFile();

    // Records how a table's database load ended (a failed load without a code set ends the
    // run with 13 when its commit failed, else 12); `refused` names the row the database
    // refused, the first of the run becoming the end block's "reason::".
    void noteTableLoad(bool failed, bool commitFailed, const std::string& refused = std::string());
    // Logs a warning (through logError, so that the error-action rules see it) and counts it
    // for the end block's "warnings::" and "warning::" (the first one's text).
    ErrorResponse warn(const std::string& text);
    // Reports every negative value of the table's measurement columns: a counter below zero
    // is rarely what the element meant. With CV_NEGATIVE_COUNTERS "warn" (the default) each
    // is a warning and stored as it is; with "refuse" each is an error and the answer names
    // the first one: the table is then not loaded.
    std::string checkNegativeValues(PerformTableHandle table);
    static bool refusesNegativeValues();
    int warnings() const { return _warnings; }
    // The exit status the run ends with: with no code set, 10 when a table of the run could
    // not be configured (FCT), else the failed-load rule.
    int finalExitStatus();

    // --- Read access ---------------------------------------------------------------------
    bool controlLogBuild() const { return _controlLogBuild; }
    const RWEString& inputFileName() const { return _inputFileName; }
    // The input file name, else the pipe name, else "stdin".
    RWEString inputName() const;
    // A file named for input (not standard input).
    bool namedInput() const;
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
    LoaderTableActionManager& tableActionManager() { return *_tableActions; }
    AggrList& aggregations() { return *_aggregations; }
    LoaderParser* parser() const { return _parser.get(); }

  private:
    void timingLine(const char* label, double seconds) const;
    void removeTemporaryOutput(bool toStdout);
    NamedArg* findLoaderArgument(const RWEString& name) const;
    // The load action and a copy of the table information to every "act" action of its id.
    void attachLoadAction(TableLoadAction* action, const DatabaseTableInfo& info);
    // The configuration chain of the configuration set; 0 at the first failing step.
    int configure();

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
    std::unique_ptr<LoaderTableActionManager> _tableActions;
    std::unique_ptr<HeapPrefault> _heapPrefault;
    std::unique_ptr<FileTypeCheck> _fileTypeCheck;  // started ahead of checkFileType
    std::unique_ptr<AggrList> _aggregations;
    std::vector<std::unique_ptr<TableLoadAction13>> _loadActions13;
    unsigned _loadSequence = 0;
    bool _tableLoadFailed = false;
    bool _tableConfigureFailed = false;
    bool _tableCommitFailed = false;
    bool _rowsQueued = false;
    int _warnings = 0;
    std::string _firstWarning;
    std::string _failureReason;
};
