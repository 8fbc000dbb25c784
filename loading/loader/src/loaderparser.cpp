// The loader's parse run: load data, the data manager and the loader parser base.
#include "loader/loaderparser.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "oldgateway/appgateway.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelgateway.h"
#include "perftable/performtable.h"
#include "sysutil/timeval.h"

FilterableCollection* OldModelPackageSource::findPackage(const RWEString& name) {
    return _gateway.findByName(name);
}

int OldModelPackageSource::hasAttribute(FilterableCollection* package, const RWEString& name) {
    auto* p = dynamic_cast<AttributeFactory*>(package);
    return p && p->findAttributeDef(name) ? 1 : 0;
}

TableLoadData::~TableLoadData() { _defs.clearAndDestroy(); }

LoaderDataManager::~LoaderDataManager() = default;

int LoaderDataManager::addParserData(RWCollectableString* data) {
    if (!data) return 0;
    std::unique_ptr<RWCollectableString> own(data);
    return _parserData.emplace(std::string(data->data()), std::move(own)).second ? 1 : 0;
}

int LoaderDataManager::addTableLoadData(TableLoadData* data) {
    if (!data) return 0;
    std::unique_ptr<TableLoadData> own(data);
    return _tableLoadData.emplace(std::string(data->data()), std::move(own)).second ? 1 : 0;
}

TableLoadAction* LoaderDataManager::addLoadAction(const char* loadActionId, const char* dbTableRef,
                                                 const char* executionMode, const char* executable,
                                                 const char* arguments) {
    auto action = std::make_unique<TableLoadAction>(loadActionId, dbTableRef, executionMode, executable, arguments);
    TableLoadAction* made = action.get();
    return _loadActions.emplace(std::string(made->data()), std::move(action)).second ? made : nullptr;
}

TableLoadAction* LoaderDataManager::fetchLoadActions(const char* loadActionId) const {
    const auto it = _loadActions.find(loadActionId ? loadActionId : "");
    return it == _loadActions.end() ? nullptr : it->second.get();
}

std::vector<TableLoadAction*> LoaderDataManager::loadActions() const {
    std::vector<TableLoadAction*> all;
    for (const auto& [id, action] : _loadActions) all.push_back(action.get());
    return all;
}

RWCollectableString* LoaderDataManager::parserData(const char* name) const {
    const auto it = _parserData.find(name ? name : "");
    return it == _parserData.end() ? nullptr : it->second.get();
}

TableLoadData* LoaderDataManager::tableLoadData(const char* name) const {
    const auto it = _tableLoadData.find(name ? name : "");
    return it == _tableLoadData.end() ? nullptr : it->second.get();
}

LoaderParser::LoaderParser(DataGatewayControl& gateway, const char* name)
    : ParserStreamClient(name), NameValueManager(RWEString(name ? name : "")), _gateway(gateway) {
    if (makeParserStream) _stream.reset(makeParserStream(*this));
}

LoaderParser::~LoaderParser() = default;

ModelDictionary* LoaderParser::createDictionary(ModelFactory* type) {
    ModelDictionary* object = _gateway.createDictionary(type);
    if (object) object->setSourceLine(lineNumber());
    return object;
}

void LoaderParser::bulkCreateDictionary(RWOrdered& out, int count, ModelFactory* type) {
    const size_t before = out.entries();
    _gateway.bulkCreateDictionary(out, count, type);
    const int line = lineNumber();
    for (size_t i = before; i < out.entries(); ++i) static_cast<ModelDictionary*>(out[i])->setSourceLine(line);
}

RWEString LoaderParser::namedArgValue(const RWEString& name) {
    if (name == "LINE") return RWEString(std::to_string(lineNumber()).c_str());
    if (name == "COL") return RWEString(std::to_string(currentColumn()).c_str());
    const auto it = _current.find(std::string(name.data(), name.length()));
    return it == _current.end() ? RWEString() : it->second;
}

void LoaderParser::addNamedArg(const RWEString& name, const RWEString& value) {
    _current[std::string(name.data(), name.length())] = value;
    ++_argumentChanges;
}

void LoaderParser::initialArguments(RWIterator& arguments) {
    while (RWCollectable* item = arguments()) {
        if (auto* arg = dynamic_cast<NamedArg*>(item)) {
            const RWEString n = arg->name();
            _initial[std::string(n.data(), n.length())] = arg->value();
        }
    }
    resetArgs();
}

void LoaderParser::resetArgs() {
    _current = _initial;
    ++_argumentChanges;
}

void LoaderParser::resetParser() {
    _cursor = 0;
    emptyGateway();
}

void LoaderParser::sayToLog(const char* text) {
    if (text) _say += text;
}

int LoaderParser::flushSayBuffer() {
    RWEString text("PSA: ");
    text += _say;
    _say = RWEString();
    return logError(text.data());
}

void LoaderParser::dropAllConnections() {
    if (LoaderDataManager* m = loaderDataManager()) m->dropAllConnections();
}

int LoaderParser::queueTable(PerformTableHandle table) {
    LoaderDataManager* m = loaderDataManager();
    return m ? m->queueTable(std::move(table)) : 0;
}

int LoaderParser::buildAndDispatchTables() {
    static const bool trace = std::getenv("TELVORATRACE") != nullptr;
    Stopwatch watch(1);
    _gateway.glueDictionaries();
    _gateway.gateway().rebuildRelations();
    if (TableLoadData* data = tableLoadData()) {
        for (int i = 0; i < data->tableDefEntries(); ++i) {
            PerformTableDef* def = data->tableDef(i);
            if (!def || !def->buildTable(this) || !def->isValid()) continue;
            PerformTableHandle table(*def->tableHandle());
            watch.stop();
            const int rows = table->rowCount();
            const RWEString id = table->tableActionId();
            char line[256];
            std::snprintf(line, sizeof line,
                          rows == 0 ? "Table %15s. Built %4d rows. Ignored.\n"
                                    : "Table %15s. Built %4d rows. Queueing for load...\n",
                          id.data(), rows);
            log(line, 2);
            if (rows != 0) queueTable(table);
            watch.start();
        }
    }
    const double seconds = watch.stop();
    if (trace) std::cout << "## tableGeneration: " << seconds << "s." << std::endl;
    LoaderDataManager* m = loaderDataManager();
    return m ? m->dispatchTables() : 0;
}
