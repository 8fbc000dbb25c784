// The loader's parse run: TableLoadData (the table definitions of one load),
// LoaderDataManager (parser data, table load data and the run settings), the stream
// interfaces, and LoaderParser, the base of the scripted parser: gateway operations,
// named arguments, the say buffer, the attribute cursor and buildAndDispatchTables.
// OldModelPackageSource lets table definitions see the data gateway's old model.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "loader/datagateway.h"
#include "loader/loadaction.h"
#include "loader/parsemark.h"
#include "perftable/handles.h"
#include "perftable/tabledef.h"
#include "sysutil/args.h"

class AppGateWay;
class FileCracker;
class LoaderDataManager;
class ParserStream;

// A package of the old model by name, an attribute through its definitions.
class OldModelPackageSource : public PerformPackageSource {
  public:
    explicit OldModelPackageSource(AppGateWay& gateway) : _gateway(gateway) {}
    FilterableCollection* findPackage(const RWEString& name) override;
    int hasAttribute(FilterableCollection* package, const RWEString& name) override;

  private:
    AppGateWay& _gateway;
};

class TableLoadData : public RWCollectableString {
  public:
    explicit TableLoadData(const char* collectionName) : RWCollectableString(collectionName ? collectionName : "") {}
    ~TableLoadData() override;
    RWEString collectionName() const { return RWEString(static_cast<const RWCString&>(*this)); }
    void addTableDef(PerformTableDef* def) { _defs.insert(def); }
    int tableDefEntries() const { return static_cast<int>(_defs.entries()); }
    PerformTableDef* tableDef(int i) const { return static_cast<PerformTableDef*>(_defs[static_cast<size_t>(i)]); }

  private:
    RWOrdered _defs;
};

class LoaderDataManager {
  public:
    struct Settings {
        int suppressUnrecognised = 0;
        int waitTime = 0;
        int maxParseTime = 0;
        int maxErrors = 0;
        int logsAreAlarms = 0;
        int repeatLogMsg = 0;
        int connectionHoldTime = 0;
        int seekMode = 0;
        std::time_t seekTime = 0;
        RWEString dateFormat;
    };

    explicit LoaderDataManager(ModelGateWay* configuration) : _configuration(configuration) {}
    virtual ~LoaderDataManager();
    LoaderDataManager(const LoaderDataManager&) = delete;
    LoaderDataManager& operator=(const LoaderDataManager&) = delete;

    virtual int queueTable(PerformTableHandle table) = 0;
    virtual int dispatchTables() = 0;
    virtual void dropAllConnections() = 0;

    void setArgs(const Settings& settings) { _settings = settings; }
    const Settings& settings() const { return _settings; }
    ModelGateWay* configuration() const { return _configuration; }

    // Take ownership; one element per name (a second of the same name is deleted, 0).
    int addParserData(RWCollectableString* data);
    int addTableLoadData(TableLoadData* data);
    // The new action, or null (the first one kept) when the identifier is held already.
    TableLoadAction* addLoadAction(const char* loadActionId, const char* dbTableRef, const char* executionMode,
                                   const char* executable, const char* arguments);
    TableLoadAction* fetchLoadActions(const char* loadActionId) const;
    // Every load action, in the order of their identifiers.
    std::vector<TableLoadAction*> loadActions() const;
    RWCollectableString* parserData(const char* name) const;
    TableLoadData* tableLoadData(const char* name) const;

  private:
    ModelGateWay* _configuration;
    std::map<std::string, std::unique_ptr<RWCollectableString>> _parserData;
    std::map<std::string, std::unique_ptr<TableLoadData>> _tableLoadData;
    std::map<std::string, std::unique_ptr<TableLoadAction>> _loadActions;
    Settings _settings;
};

class ParserStreamClient : public RWCollectableString {
  public:
    explicit ParserStreamClient(const char* name) : RWCollectableString(name ? name : "") {}
    virtual RWEString getFilename() = 0;
    virtual int inputWaitTimeout() = 0;
    virtual TableLoadData* tableLoadData() = 0;
    virtual void sayToLog(const char* text) = 0;
    virtual int flushSayBuffer() = 0;
    virtual int logsAreAlarms() = 0;
    virtual int repeatLogMsg() = 0;
    virtual RWEString cvcDateFormat() = 0;
    virtual int seekTo() = 0;
    virtual std::time_t seekTime() = 0;
};

class ParserStream {
  public:
    explicit ParserStream(ParserStreamClient& client) : _client(client) {}
    virtual ~ParserStream() = default;
    virtual FileCracker* cracker() = 0;
    virtual int attach() = 0;
    virtual int attached() = 0;
    virtual ParseMark startOfParse() = 0;
    virtual ParseMark endOfParse(int) = 0;
    virtual void endOfLoad(ParseMark& start, ParseMark& end) = 0;
    // The path of the file the cracker reads from its first character on, unchanged (no
    // seek, no filter); empty for any other input. Such a file may be read in parts beside it.
    virtual std::string plainFilePath() { return std::string(); }
    RWEString getFilename() { return _client.getFilename(); }
    ParserStreamClient& client() { return _client; }

  private:
    ParserStreamClient& _client;
};

// Supplied by each program build (the tests bring their own); a weak reference, so that
// a program without it gets no stream.
ParserStream* makeParserStream(ParserStreamClient& client) __attribute__((weak));

class LoaderParser : public ParserStreamClient, public NameValueManager {
  public:
    LoaderParser(DataGatewayControl& gateway, const char* name);
    ~LoaderParser() override;
    LoaderParser(const LoaderParser&) = delete;
    LoaderParser& operator=(const LoaderParser&) = delete;

    // --- The gateway --------------------------------------------------------------------
    // New objects remember the input line they are parsed from (a refused row names it).
    virtual ModelDictionary* createDictionary(ModelFactory* type);
    virtual void bulkCreateDictionary(RWOrdered& out, int count, ModelFactory* type);
    virtual ModelFactory* findModelFactory(const char* name) { return _gateway.findModelFactory(name); }
    virtual void push(ModelDictionary* object) { _gateway.push(object); }
    virtual ModelDictionary* topOfStack() { return _gateway.topOfStack(); }
    virtual ModelDictionary* pop() { return _gateway.pop(); }
    virtual int stackNotPopable() { return _gateway.stackNotPopable(); }
    virtual void throwTopOfStack() { _gateway.throwTopOfStack(); }

    // --- Named arguments ("LINE" and "COL" always computed) -----------------------------
    RWEString namedArgValue(const RWEString& name) override;
    void addNamedArg(const RWEString& name, const RWEString& value) override;
    // Copies of every NamedArg the iterator yields become the initial set; then resetArgs.
    void initialArguments(RWIterator& arguments);
    // The current arguments become copies of the initial ones.
    void resetArgs();
    using Arguments = std::map<std::string, RWEString>;
    const Arguments& argumentsNow() const { return _current; }
    const Arguments& argumentsAtStart() const { return _initial; }
    void setArguments(const Arguments& now, const Arguments& atStart) {
        _current = now;
        _initial = atStart;
        ++_argumentChanges;
    }
    // Counts the changes of the arguments.
    unsigned argumentChanges() const { return _argumentChanges; }

    virtual int doActionOnError(const char*) { return 1; }
    virtual int doErrorAction(int) { return 1; }
    int actionForError(const char*, const char*) { return 0; }
    virtual void release() = 0;
    virtual void log(const char* text, VerbosityLevel level) { _gateway.log(text, level); }
    virtual int logError(const char* text) { return _gateway.logError(text).goOn(); }
    virtual int lineNumber() = 0;
    virtual int currentColumn() = 0;
    virtual void resetParser();
    virtual void emptyGateway() { _gateway.emptyGateway(); }
    // Whether the objects of the input's last section are freed right after its load, so
    // that the gateway is empty when the parse returns (the default). A program that ends
    // after the parse leaves them to its end; a later parse frees them first.
    void freeLastSection(bool on) { _freeLastSection = on; }
    bool freesLastSection() const { return _freeLastSection; }
    virtual int parseFile(const char* file) = 0;
    virtual LoaderDataManager* loaderDataManager() = 0;
    // Glue, relations, every definition's table built and queued; then dispatch.
    virtual int buildAndDispatchTables();
    virtual void dropAllConnections();
    virtual int queueTable(PerformTableHandle table);

    // --- Say buffer ---------------------------------------------------------------------
    void sayToLog(const char* text) override;
    // "PSA: " and the buffer through logError (also when empty); the buffer empties.
    int flushSayBuffer() override;
    const RWEString& sayBuffer() const { return _say; }

    int attributeCursor() const { return _cursor; }
    void attributeCursor(int cursor) { _cursor = cursor; }
    ParserStream* parserStream() const { return _stream.get(); }
    FileCracker* cracker() { return _stream ? _stream->cracker() : nullptr; }
    DataGatewayControl& dataGateway() { return _gateway; }

  protected:
    void useStream(std::unique_ptr<ParserStream> stream) { _stream = std::move(stream); }

  private:
    DataGatewayControl& _gateway;
    std::map<std::string, RWEString> _initial;
    std::map<std::string, RWEString> _current;
    unsigned _argumentChanges = 0;
    std::unique_ptr<ParserStream> _stream;
    int _cursor = 0;
    RWEString _say;
    bool _freeLastSection = true;
};
