// AppGateWay: the old gateway. It reads its definition file (TokenReader), checks the
// template syntax, reads the templates and side files into its package list, and loads,
// updates, exports and purges packages, telling its GateWayEvent listeners.
//
// Errors never throw: they go to status() (code 2) with the operation as place.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "kitext/model.h"
#include "kitext/rwelocale.h"
#include "kitext/rwestring.h"
#include "kitext/tokenizer.h"
#include "oldgateway/attributefactorylist.h"
#include "oldgateway/repository.h"
#include "paramsets/parameternotify.h"
#include "sysutil/status.h"

class AppGateWay;
class AttributeDictionary;
class AttributeFactory;
class DatabaseDescriptors;
class FilterDefinition;
class FormFileEntry;
class LabelDefinition;
class RWDBDatabase;
class Transaction;
class RWEConnectionIdClient;
class RWCRegexp;
class RWOrdered;

// Reads a definition file: comment lines ("#" first) dropped, lines of at most 1023
// characters, a byte of 0x80 or above refuses the file. processTokens() then takes the
// words.
class TokenReader {
  public:
    explicit TokenReader(const char* path);
    virtual ~TokenReader();
    TokenReader(const TokenReader&) = delete;
    TokenReader& operator=(const TokenReader&) = delete;

    virtual void startup();
    virtual void processTokens() {}
    static int validFile(const char* line);

    int readStatus() const { return _readStatus; }
    const RWEString& errorText() const { return _errorText; }
    const RWEString& path() const { return _path; }

    static constexpr size_t maxLineLength = 1023;

  protected:
    std::unique_ptr<RWETokenizer> _tokens;

  private:
    int _readStatus = 0;
    RWEString _errorText;
    RWEString _path;
};

// A listener of gateway events; every operation does nothing unless overridden.
class GateWayEvent {
  public:
    virtual ~GateWayEvent() = default;
    virtual void gatewayDeleted(AppGateWay*) {}
    virtual void gatewayLoaded(AppGateWay*) {}
    virtual void packageLoaded(AppGateWay*, AttributeFactory*) {}
    virtual void packageUpdated(AppGateWay*, AttributeFactory*) {}
    virtual void packageCleared(AppGateWay*, AttributeFactory*) {}
    virtual void packagePreClear(AppGateWay*, AttributeFactory*) {}
    virtual void gatewayStarted(AppGateWay*) {}
    virtual void labelChanged(AppGateWay*, AttributeFactory*, LabelDefinition*) {}
    virtual void filterChanged(AppGateWay*, AttributeFactory*, FilterDefinition*) {}
};

// A ParameterUser: its notifier follows "Trace.Time" and "Trace.GatewayTime" (the time
// trace) and calls parameterChanged when their value changes.
class AppGateWay : public TokenReader, public RWEModel, public ParameterUser {
  public:
    enum AppGateWayFormatType : int { FORMAT_ASCII = 0, FORMAT_DATABASE = 1, FORMAT_NONE = 2 };

    // The definition file looked up by name (empty: ".gateway"); with start non-zero the
    // gateway starts at once.
    AppGateWay(std::ostream& errors, int start);
    AppGateWay(const char* name, std::ostream& errors, int start);
    // The same, with a client told about every database connection handed to a repository.
    AppGateWay(const char* name, std::ostream& errors, int start, RWEConnectionIdClient* client);
    ~AppGateWay() override;

    // --- Definition file -------------------------------------------------------------------
    // The name as it stands, in the home directory, then in $TQS_GATEWAY_DEFINITON_FILE;
    // the name unchanged when none is readable.
    static RWEString getDefinitionFile(const RWEString& name);
    void processTokens() override;
    static RWEString getDirectory(const char* path);
    RWEString databaseFileName();
    RWEString buildFullPath(const char* name) const;
    RWEString outContainerAttributeFileName(const RWEString& name) const;
    int findAttributeFile(const RWEString& name, RWEString& path) const;
    // The definition file and one template file per package into `directory`; 0 when
    // everything was written.
    int writeDefinitions(const char* name, const char* directory);
    const std::vector<RWEString>& templateFiles() const { return _templateFiles; }
    const std::vector<RWEString>& repositoryFiles() const { return _repositoryFiles; }
    const std::vector<RWEString>& filterFiles() const { return _filterFiles; }
    const std::vector<RWEString>& labelFiles() const { return _labelFiles; }
    const std::vector<RWEString>& replayFiles() const { return _replayFiles; }

    // --- Start-up ---------------------------------------------------------------------------
    void startup() override { startup(1); }
    virtual void startup(int withDefinitions);
    virtual void warmStart();
    // 1 passed; CHECK_TEMPLATE_SYNTAX_OFF passes at once.
    int checkTemplateSyntax();
    int checkTemplateSyntax(const RWEString& path);
    void loadFilterDefinitions();
    void loadLabelDefinitions();

    // --- Packages ---------------------------------------------------------------------------
    AttributeFactory* findByName(const RWEString& name) const { return _list.findByName(name); }
    void addFactory(AttributeFactory* package) { _list.addFactory(package); }
    AttributeFactory* remove(AttributeFactory* package) { return _list.remove(package); }
    AttributeFactoryList& attributeFactoryList() { return _list; }
    // The list's packages themselves, in list order.
    const std::vector<std::unique_ptr<AttributeFactory>>& attributeFactorys() const { return _list.packages(); }
    // The packages (not groups) whose whole name matches, in list order; none for an
    // invalid expression.
    std::vector<AttributeFactory*> findMatchingFactories(const RWCRegexp& expression) const {
        return _list.findMatchingFactories(expression);
    }
    std::vector<AttributeFactory*> findMatchingFactories(const RWEString& pattern) const {
        return _list.findMatchingFactories(pattern);
    }
    std::vector<AttributeFactory*> findMatchingFactories(const char* pattern) const {
        return _list.findMatchingFactories(pattern);
    }
    // The objects of the related package that the relation value names; 1 when any.
    int buildRelations(AttributeDef& definition, const Attribute& value, RWOrdered& result) const {
        return _list.buildRelations(definition, value, result);
    }
    int attributeFactoryCount() const { return static_cast<int>(_list.entries()); }
    // Null outside the list.
    AttributeFactory* attributeFactory(int i) const;
    RWEString replayGateway() const;
    virtual AttributeFactory* create();
    virtual AttributeFactory* create(const AttributeDef& definition);
    virtual AttributeFactory* create(RWETokenizer& tokens, std::ostream& errors);
    virtual AttributeFactory* create(const AttributeFactory& other);

    // --- Loading, updating, exporting -----------------------------------------------------
    virtual void loadAttributeDictionarys();
    virtual void loadAttributeDictionarys(AppGateWayFormatType format);
    virtual void loadAttributeDictionary(AttributeFactory& package, Repository& repository, int sendEvents);
    virtual void loadAttributeDictionary(AttributeFactory* package, int sendEvents);
    virtual void loadAttributeDictionary(const RWEString& name);
    virtual void loadAttributeDictionary(const RWEString& name, const RWEString& file);
    virtual void loadAttributeDictionary(const RWEString& name, AppGateWayFormatType format);
    virtual AttributeFactory* updateAttributeDictionary(AttributeFactory* package, int sendEvents);
    virtual AttributeFactory* updateAttributeDictionary(AttributeFactory* package, Repository& repository,
                                                        int sendEvents);
    virtual int updateAttributeDictionary(const RWEString& name, int sendEvents);
    // Updates every package whose first repository definition is COMMAND or GATEWAYSERVER
    // and whose commandRerunRequired() holds; those that fail go to `failed`. 1 when none
    // failed (gatewaycommands.cpp).
    virtual int rerunRequiredCommands(std::vector<AttributeFactory*>& failed);
    virtual void purgeDictionaries();
    // 1 when any package failed.
    int exportAttributeDictionarys(AppGateWayFormatType format);
    int exportAttributeDictionary(const RWEString& name, AppGateWayFormatType format);
    int exportAttributeDictionary(const RWEString& name, const RWEString& file);
    virtual int exportAsciiAttributeDictionary(AttributeFactory* package, RWEString file);
    virtual int exportAttributeDictionary(AttributeFactory& package, Repository& repository);
    // Database exports and removals: 1 (export) or -1 (removal) when the database cannot be
    // used, with the problem in status(); otherwise 0, respectively the rows removed.
    virtual void loadDbAttributeDictionary(AttributeFactory* package);
    virtual int exportDbAttributeDictionary(AttributeFactory* package);
    virtual int removeFromDatabase(AttributeDictionary& object);
    virtual int removeFromDatabase(AttributeFactory& package);
    // The current transaction: newTransaction replaces it with an empty one.
    virtual Transaction* newTransaction();
    void deleteTransaction();
    Transaction* transaction() const { return _transaction.get(); }
    // A new repository handle for the package (the caller's), or null.
    std::unique_ptr<Repository> factoryRepository(AttributeFactory& package);
    std::unique_ptr<Repository> factoryRepository(AttributeFactory& package, RepositoryDefinitionType type,
                                                  const RWEString& name);
    // The command repository of the package's default command (COMMAND and GATEWAYSERVER
    // definitions; `name` is the definition's file or server), or null when it has none.
    std::unique_ptr<Repository> commandRepository(AttributeFactory& package, const RWEString& name);

    // --- Bulk flags and queries -----------------------------------------------------------
    void setAllCreated(int on);
    void setAllUpdated(int on);
    std::vector<AttributeFactory*> factoriesToUpdate(const std::vector<RWEString>& events) const;
    // Traces the parameter's name when the gateway trace is on.
    void parameterChanged(Parameter* parameter) override;
    virtual void suppressUpdates(const RWEString& key);
    virtual void unSuppressUpdates(const RWEString& key);
    void selectedObject(const RWEString& package, const RWEString& id) { _selectedPackage = package, _selectedId = id; }
    void primaryObject(const RWEString& package, const RWEString& id) { _primaryPackage = package, _primaryId = id; }
    AttributeDictionary* selectedObject() const;
    AttributeDictionary* primaryObject() const;
    void dump(std::ostream& out, int mode) const;

    // --- Replay (src/replaystate.cpp) -------------------------------------------------------
    // Gives every package that has a REPLAY_CONFIGURATION entry and no replay settings yet
    // its settings (run at the end of start-up, once relations exist).
    void buildReplayConfigurations();
    // The replay state of every package (not group) with replay settings that changed, or
    // of all of them with `all`: one REPLAY_CONFIGURATION tree (the caller's), null when no
    // package took part. `full` adds the settings read only initially.
    virtual std::unique_ptr<FormFileEntry> saveReplayState(int all, int full);
    // Hands the state to every such package's settings (`initial` reads everything).
    virtual void loadReplayState(FormFileEntry* state, int initial);

    // --- Events -----------------------------------------------------------------------------
    void registerGateEvent(GateWayEvent* listener);
    void deregisterGateEvent(GateWayEvent* listener);
    void gateDeleteEvents();
    void gateStartEvents();
    void gateLoadEvents();
    void gateLoadEvents(AttributeFactory* package);
    void gateUpdateEvents(AttributeFactory* package);
    void gateClearEvents(AttributeFactory* package);
    void gatePreClearEvents(AttributeFactory* package);
    void gateLabelEvents(AttributeFactory* package, LabelDefinition* label);
    void gateFilterEvents(AttributeFactory* package, FilterDefinition* filter);

    // --- Accessors --------------------------------------------------------------------------
    Status& status() { return _status; }
    int definitionWriteAccess() const { return _definitionWriteAccess; }
    int dataLoaded() const { return _dataLoaded; }
    const RWEString& defDirectory() const { return _defDirectory; }
    void defDirectory(const char* d);
    DatabaseDescriptors* databaseDescriptors() const { return _descriptors.get(); }
    void closeAllDatabases();
    const RWEString& syntaxCheckFailFileName() const { return _syntaxCheckFailFileName; }
    int labelsLoaded() const { return _labelsLoaded; }
    void labelsLoaded(int on) { _labelsLoaded = on; }
    int filtersLoaded() const { return _filtersLoaded; }
    void filtersLoaded(int on) { _filtersLoaded = on; }

  protected:
    // The package's full read; load actions that failed are the gateway's failure too.
    void readPackage(AttributeFactory& package, Repository& repository);

  private:
    void construct();
    void loadByFormat(AttributeFactory& package, AppGateWayFormatType format, const char* badFormat,
                      const char* place);
    // The shared steps of an update around the load, which answers whether the read went
    // well: a failed one keeps the objects held before it.
    AttributeFactory* update(AttributeFactory* package, int sendEvents, const std::function<bool()>& load);
    // loadAttributeDictionary(package, sendEvents); false when its read failed.
    bool loadPackage(AttributeFactory* package, int sendEvents);
    bool loadCandidate(const AttributeFactory& package) const;
    static RWEString patternAdvice(const std::string& tokenLog);
    void copyListStatus();
    int checkTemplateSyntax(const RWEString& path, std::vector<std::string>& checking);
    // The database of the package's name for a write or removal; null after recording the
    // problem with `lead` and the middle texts.
    const RWDBDatabase* databaseFor(AttributeFactory& package, const char* lead, const char* middle,
                                    const char* place);
    // The DATABASE entry's repository: the descriptor's database, when usable.
    std::unique_ptr<Repository> databaseRepository(AttributeFactory& package, const RWEString& name);
    // A database repository's work ends with a commit, as the session's end did.
    static void endDatabaseWork(Repository& repository);
    void databaseProblem(const char* lead, const RWEString& package, const char* middle, const RWEString& database,
                         const RWDBDatabase* db, const char* place);
    const char* listDirectory() const { return _defDirectory.isNull() ? nullptr : _defDirectory.data(); }

    std::ostream* _errors;
    AttributeFactoryList _list;
    std::vector<RWEString> _templateFiles, _repositoryFiles, _filterFiles, _labelFiles, _replayFiles;
    RWEString _defDirectory;
    RWEString _databaseFile;
    std::unique_ptr<DatabaseDescriptors> _descriptors;
    Status _status;
    int _definitionWriteAccess = 0;
    int _dataLoaded = 0;
    RWEString _syntaxCheckFailFileName;
    std::vector<GateWayEvent*> _listeners;
    RWEString _selectedId, _selectedPackage, _primaryId, _primaryPackage;
    int _labelsLoaded = 0;
    int _filtersLoaded = 0;
    RWELocaleSnapshot _locale{""};
    std::unique_ptr<Transaction> _transaction;
    RWEConnectionIdClient* _connectionIdClient = nullptr;  // not owned
    // The time-trace parameters as this gateway last saw them; the notifier calls
    // parameterChanged when they change.
    int _timeTraceSeen = 0;
    std::unique_ptr<IntParameterNotify> _timeTraceNotify;
};
