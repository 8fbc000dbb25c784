// Table actions, their lists and the manager with its table queue.
#include "loader/tableaction.h"

#include <chrono>
#include <climits>
#include <new>
#include <thread>

#include "loader/aggregation.h"
#include "loader/outputfiles.h"
#include "perftable/performtable.h"
#include "sysutil/loguser.h"

#include "tabletext.h"

using tabletext::joined;
using tabletext::textOf;

namespace {

// A sequence number below every other: a fresh table runs its whole list.
constexpr int wholeList = INT_MIN;

}  // namespace

// ------------------------------------------------------------------------------ actions

bool TableAction::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const TableAction*>(other);
    return o && typeName() == o->typeName() && key() == o->key();
}

DatabaseTableAction::DatabaseTableAction(int sequence, RWEString loaderTable, RWEString calendarVariable)
    : TableAction(sequence), _key(std::move(loaderTable)), _calendarVariable(std::move(calendarVariable)) {}

ErrorResponse DatabaseTableAction::execute(PerformTableHandle table, TableActionManager* manager) {
    if (table->requeueCount != 0 && manager->requeueDelay() > 0)
        std::this_thread::sleep_for(std::chrono::seconds(manager->requeueDelay()));
    ErrorResponse response = manager->performTableLoad(table, _info, manager->logUser());
    table->loadResult = response.errorRecorded() ? 0 : 1;
    return response;
}

ExecutionTableAction::ExecutionTableAction(int sequence, RWEString key)
    : TableAction(sequence), _key(std::move(key)) {}

ErrorResponse ExecutionTableAction::execute(PerformTableHandle table, TableActionManager* manager) {
    if (_loadAction)
        return manager->runLoadAction(table, manager->loaderParser(), _info, manager->logUser(),
                                      _loadAction);
    const std::string text = joined({"ERROR: No load action available for ", textOf(_key), "\n"});
    manager->logUser().log(text.c_str(), 2);
    return ErrorResponse(1, 1);
}

// -------------------------------------------------------------------------------- lists

TableActionList::~TableActionList() = default;

std::unique_ptr<TableAction> TableActionList::insert(std::unique_ptr<TableAction> action) {
    auto at = _actions.begin();
    while (at != _actions.end() && (*at)->sequence() < action->sequence()) ++at;
    if (at != _actions.end() && (*at)->sequence() == action->sequence()) return action;
    _actions.insert(at, std::move(action));
    return nullptr;
}

// ------------------------------------------------------------------------------ manager

TableActionManager::TableActionManager(LogUser& log) : _log(log) {}

TableActionManager::~TableActionManager() {
    if (!_queue.empty()) {
        _log.log("ERROR: TableActionManager's table queue not empty\n", 2);
        _queue.clear();
    }
    _lists.clear();
    _printer.reset();
}

std::unique_ptr<TableAction> TableActionManager::createTableAction(int sequence, RWEString type,
                                                                   RWEString key, RWEString second,
                                                                   RWEStringCollection columns) {
    if (type == "aggr") return std::make_unique<AggrTableAction>(sequence, key);
    if (type == "file") return std::make_unique<FileTableAction>(sequence, key);
    if (type == "xmlfile")
        return std::make_unique<XMLFileTableAction>(sequence, key, second, std::move(columns));
    if (type == "db") return std::make_unique<DatabaseTableAction>(sequence, key, second);
    if (type == "act") return std::make_unique<ExecutionTableAction>(sequence, key);
    return nullptr;
}

int TableActionManager::addTableAction(RWEString tableActionId, int sequence, RWEString type,
                                       RWEString key, RWEString second, RWEStringCollection columns) {
    const auto describe = [&] {
        return joined({textOf(tableActionId), " ", std::to_string(sequence), " ", textOf(type), " ",
                       textOf(key), " ", textOf(second), "\n"});
    };
    std::unique_ptr<TableAction> action = createTableAction(sequence, type, key, second, std::move(columns));
    if (!action) {
        // Never silently: a misspelt type would otherwise drop the action unseen.
        _log.logError(joined({"Error: Unknown table action type, discarding ", describe()}).c_str(), nullptr);
        return 2;
    }
    std::unique_ptr<TableActionList>& list = _lists[textOf(tableActionId)];
    if (!list) list = std::make_unique<TableActionList>(tableActionId);
    if (list->insert(std::move(action))) {
        _log.logError(joined({"Error: Duplicate tableActionId sequence, discarding ", describe()}).c_str(), nullptr);
        return 1;
    }
    return 0;
}

TableActionList* TableActionManager::getTableActionList(RWEString tableActionId) const {
    const auto it = _lists.find(textOf(tableActionId));
    return it == _lists.end() ? nullptr : it->second.get();
}

int TableActionManager::enqueue(PerformTableHandle table, int resumeAt) {
    bool queued = false;
    if (table.isValid()) {  // a handle without a table is refused
        try {
            _queue.push_front(Queued{std::move(table), resumeAt});
            queued = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!queued) _log.log("ERROR: Can't enqueue table\n", 2);
    return queued ? 1 : 0;
}

int TableActionManager::queueTable(PerformTableHandle table) { return enqueue(std::move(table), wholeList); }

ErrorResponse TableActionManager::addPerformTable(PerformTableHandle table) {
    return queueTable(std::move(table)) ? ErrorResponse(1, 0) : ErrorResponse(0, 1);
}

ErrorResponse TableActionManager::processTables() {
    ErrorResponse response(1, 0);
    while (!_queue.empty() && response.goOn()) {
        Queued item = std::move(_queue.back());
        _queue.pop_back();
        PerformTableHandle& table = item.table;
        const RWEString id = table->tableActionId();
        TableActionList* list = getTableActionList(id);
        if (!list) {
            const std::string text = joined({"TAE: Undefined table action (", textOf(id), ") "});
            response += _log.logError(text.c_str(), nullptr);
            continue;
        }
        int stoppedAt = wholeList;
        for (int i = 0; i < list->entries(); ++i) {
            TableAction* action = list->at(i);
            if (action->sequence() < item.resumeAt) continue;  // ran before the requeue
            response += action->execute(table, this);
            if (table->requeueRequested) stoppedAt = action->sequence();
            if (!response.goOn() || table->requeueRequested) break;
        }
        if (table->requeueRequested && table->requeueFlag()) {
            table->requeueRequested = 0;
            table->loadResult = -1;
            ++table->requeueCount;
            enqueue(std::move(item.table), stoppedAt);
        }
    }
    return response;
}

int TableActionManager::startSQM(const RWEString& outputName) {
    if (_xmlOutputFileName.isNull()) return 1;
    _printer = std::make_shared<SQMPrinterTarget>(_xmlInputName, _xmlOutputFileName, _log);
    return _printer->startPrint(outputName);
}

int TableActionManager::endSQM() { return _printer ? _printer->endPrint() : 1; }

// ----------------------------------------------------------------------------- iterator

TableActionManagerIterator::TableActionManagerIterator(TableActionManager* manager) : _manager(manager) {
    reset();
}

void TableActionManagerIterator::reset() {
    _list = _manager->_lists.begin();
    _next = 0;
}

TableAction* TableActionManagerIterator::incr() {
    while (_list != _manager->_lists.end()) {
        TableActionList& list = *_list->second;
        if (_next < list.entries()) return list.at(_next++);
        ++_list;
        _next = 0;
    }
    return nullptr;
}

TableAction* TableActionManagerIterator::findNext(TableAction* pattern) {
    while (TableAction* action = incr())
        if (pattern && action->isEqual(pattern)) return action;
    return nullptr;
}
