// The loader's configuration from the control packages: table actions, table
// definitions, load actions and aggregations of both configuration sets, and the
// table-action manager's hooks into the time-series load and the load actions.
#include <cstdio>
#include <string>

#include "domtree/xmlelement.h"
#include "loader/aggregation.h"
#include "loader/controlaccess.h"
#include "loader/datagateway.h"
#include "loader/loadaction.h"
#include "loader/loaderenv.h"
#include "loader/outputfiles.h"
#include "loader/parserscript.h"
#include "loader/tableaction.h"
#include "loader/tsload.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "perftable/performtable.h"
#include "perftable/tableinfo.h"

namespace {

template <class Visit>
void forEachRow(ModelFactory* factory, Visit visit) {
    if (!factory) return;
    for (AttributeDictionary* o : factory->objects())
        if (auto* row = dynamic_cast<ModelDictionary*>(o)) visit(row);
}

std::string warning(const char* format, const RWEString& a, const RWEString& b) {
    char text[1024];
    std::snprintf(text, sizeof text, format, a.data(), b.data());
    return text;
}

}  // namespace

// --- Table-action manager ---------------------------------------------------------------------

LoaderTableActionManager::LoaderTableActionManager(LoaderEnv& env) : TableActionManager(env), _env(env) {}

ErrorResponse LoaderTableActionManager::performTableLoad(PerformTableHandle table, DatabaseTableInfo& info,
                                                         LogUser& log) {
    int commitFailed = 0;
    // Checked once, not again when a requeued table is loaded a second time.
    std::string refused = table->requeueCount == 0 ? _env.checkNegativeValues(table) : std::string();
    if (!refused.empty()) {
        _env.noteTableLoad(true, false, refused);
        return ErrorResponse(1, 1);
    }
    ErrorResponse response = ::performTableLoad(table, info, log, _env.nlsDateFormat(), &commitFailed, &refused);
    // A refused commit is reported by the load; unless the error-action rules say otherwise its
    // answer goes on without the error flag, yet none of the table's rows were stored.
    if (commitFailed) response += ErrorResponse(1, 1);
    // A table that will be loaded again has not failed yet.
    const bool again = table->requeueRequested && table->requeueFlag();
    _env.noteTableLoad(response.errorRecorded() && !again, commitFailed != 0, refused);
    return response;
}

ErrorResponse LoaderTableActionManager::makeConnection(PerformTableHandle table, DatabaseTableInfo& info,
                                                       LogUser& log) {
    return ::makeConnection(table, info, log, _env.nlsDateFormat());
}

ErrorResponse LoaderTableActionManager::runLoadAction(PerformTableHandle table, LoaderParser* parser,
                                                      DatabaseTableInfo&, LogUser& log, TableLoadAction* action) {
    LoadActionExecutor executor(table, parser, &log, _link);
    return executor.run(action);
}

// --- Parser -----------------------------------------------------------------------------------

int LoaderEnv::configureParser() {
    _parser.reset();
    _dataManager.reset();
    _dataManager = std::make_unique<PerformDataManager>(configurationGateway(), *this);
    _dataManager->setArgs(_settings);
    auto data = std::make_unique<PerformParserData>(_loaderId.data(), errorStream());
    int added = 0;
    if (ModelFactory* states = parserStateFactory()) added = data->addRows(*states);
    _dataManager->addParserData(data.release());
    return added > 0 ? 1 : 0;
}

// --- Set 1.4 ----------------------------------------------------------------------------------

int LoaderEnv::configureTableActions() {
    ModelFactory* factory = actionControlFactory();
    if (!factory) return 1;
    const ActionControlAccess access(*factory);
    forEachRow(factory, [&](ModelDictionary* row) {
        _tableActions->addTableAction(access.tableActionId(row), access.actionSequenceNumber(row),
                                      access.actionType(row), access.actionKey(row), access.calendarVariable(row),
                                      RWEStringCollection());
    });
    return 1;
}

void LoaderEnv::attachLoadAction(TableLoadAction* action, const DatabaseTableInfo& info) {
    std::unique_ptr<TableAction> pattern =
        TableActionManager::createTableAction(-1, "act", action->loadActionId(), "", RWEStringCollection());
    TableActionManagerIterator it(_tableActions.get());
    while (TableAction* found = it.findNext(pattern.get())) {
        if (auto* execution = dynamic_cast<ExecutionTableAction*>(found)) {
            execution->loadAction(action);
            execution->tableInfo() = info;
        }
    }
}

int LoaderEnv::configureLoadActions() {
    ErrorResponse response(1, 0);
    ModelFactory* factory = loadActionFactory();
    if (!factory) return 1;
    const LoadActionAccess access(*factory);
    forEachRow(factory, [&](ModelDictionary* row) {
        const RWEString id = access.loadActionId(row);
        const RWEString mode = access.executionMode(row);
        TableLoadAction* action = _dataManager->addLoadAction(id.data(), access.dbTableRef(row).data(), mode.data(),
                                                              access.executable(row).data(),
                                                              access.arguments(row).data());
        if (!action) {
            response += logError(warning("Warning: Duplicate loadActionId (%s) in LoadAction, discarding duplicate\n",
                                         id, RWEString())
                                     .c_str(),
                                 nullptr);
            return;
        }
        DatabaseTableInfo info;
        fetchTableData(action->dbTableRef().data(), info);
        if (action->executionMode() == TableLoadAction::STORED && !info.isValid()) {
            response += logError(
                warning("Warning: Stored procedure action (%s %s) does not have a valid dbTableRef, discarding action\n",
                        id, mode)
                    .c_str(),
                nullptr);
            return;
        }
        attachLoadAction(action, info);
    });
    return response.errorRecorded() || !response.goOn() ? 0 : 1;
}

int LoaderEnv::configureAggregations() {
    if (ModelFactory* groups = aggrGroupFactory()) {
        const AggrGroupAccess access(*groups);
        forEachRow(groups, [&](ModelDictionary* row) {
            _aggregations->addAggrTable(access.objectId(row), access.groupByList(row), access.tableActionId(row),
                                        pknSuppressed());
        });
    }
    if (ModelFactory* columns = aggrTableFactory()) {
        const AggrTableAccess access(*columns);
        forEachRow(columns, [&](ModelDictionary* row) {
            const RWEString id = access.aggrId(row);
            AggrTableDef* def = _aggregations->findAggrTable(id);
            if (def)
                def->addColumn(access.columnName(row), access.sourceExpression(row), access.keyFlag(row),
                               access.sqlFlag(row), access.tsFlag(row), access.idFlag(row), access.dbKeyFlag(row),
                               access.uniqueFlag(row));
            std::unique_ptr<TableAction> pattern =
                TableActionManager::createTableAction(-1, "aggr", id, "", RWEStringCollection());
            TableActionManagerIterator it(_tableActions.get());
            while (TableAction* found = it.findNext(pattern.get()))
                if (auto* aggr = dynamic_cast<AggrTableAction*>(found)) aggr->aggrTableDef(def);
        });
    }
    return 1;
}

// --- Set 1.3 ----------------------------------------------------------------------------------

int LoaderEnv::createLoadActionTable() {
    ModelFactory* factory = loadActionFactory();
    if (!factory) return 1;
    const LoadActionAccess13 access(*factory);
    forEachRow(factory, [&](ModelDictionary* row) {
        TableLoadAction13* table = loadActions13(access.tableLoadId(row), access.tableName(row), true);
        table->addLoadAction(access.sequenceNumber(row), access.prePost(row).data(), access.executionMode(row).data(),
                             access.executable(row).data(), access.arguments(row).data());
    });
    return 1;
}

TableLoadAction13* LoaderEnv::loadActions13(const RWEString& tableLoadId, const RWEString& tableName, bool create) {
    for (const auto& t : _loadActions13)
        if (t->tableLoadId() == tableLoadId && t->tableName() == tableName) return t.get();
    if (!create) return nullptr;
    _loadActions13.push_back(std::make_unique<TableLoadAction13>(tableLoadId.data(), tableName.data()));
    return _loadActions13.back().get();
}

int LoaderEnv::createActionControl() {
    for (const auto& loaderAction : _loaderActions) {
        const RWEString table = loaderAction->tableActionId();
        int n = 1;
        TableLoadAction13* actions = loadActions13(_tableLoadId, table, false);
        // The table's pre (0) or post (1) load actions, each an "act" action of its own.
        auto addActions = [&](int post) {
            if (!actions) return;
            for (int i = 0; i < actions->actionEntries(); ++i) {
                LoadAction13* a = actions->action(i);
                if (a->post() != post) continue;
                const RWEString key = table + RWEString(std::to_string(n).c_str());
                _tableActions->addTableAction(table, n, "act", key, key, RWEStringCollection());
                _dataManager->addLoadAction(key.data(), table.data(), a->executionMode().data(),
                                            a->executable().data(), a->arguments().data());
                ++n;
            }
        };
        addActions(0);
        DatabaseTableInfo info;
        if (fetchTableData(table.data(), info)) {
            if (writeTableFile())
                _tableActions->addTableAction(table, n++, "file", info.tableName(), info.tableName(),
                                              RWEStringCollection());
            if (!_outputFileName.isNull()) {
                // The columns of the output configuration's entry for the fact table (traced
                // under LOADERTRACE); a configuration without one gives the table no action.
                RWEStringCollection columns;
                const bool listed = _outputConfiguration &&
                                    XMLFileTableAction::configuredColumns(*_outputConfiguration, info.factTableName(),
                                                                          columns);
                if (!_outputConfiguration || listed)
                    _tableActions->addTableAction(table, n++, "xmlfile", info.factTableName(), _tempOutputFileName,
                                                  columns);
            }
            if (!noDatabase()) _tableActions->addTableAction(table, n++, "db", table, table, RWEStringCollection());
        }
        addActions(1);
    }
    return 1;
}

int LoaderEnv::configureLoadActions13() {
    ErrorResponse response(1, 0);
    for (TableLoadAction* action : _dataManager->loadActions()) {
        DatabaseTableInfo info;
        fetchTableData(action->dbTableRef().data(), info);
        if (action->executionMode() == TableLoadAction::STORED)
            log("spMode\n", 2);
        else if (action->executionMode() == TableLoadAction::UNIX)
            log("unixMode\n", 2);
        if (action->executionMode() == TableLoadAction::STORED && !info.isValid()) {
            response += logError(
                warning("Warning: Stored procedure action (%s %s) does not have a valid dbTableRef, discarding action\n",
                        action->loadActionId(), action->dbTableRef())
                    .c_str(),
                nullptr);
            continue;
        }
        attachLoadAction(action, info);
    }
    return response.errorRecorded() || !response.goOn() ? 0 : 1;
}
