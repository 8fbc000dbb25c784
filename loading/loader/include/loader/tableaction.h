// Table actions: the units of work run on a finished perform table, kept per table-action
// id in lists ordered by sequence number, and the manager that queues tables (in at the
// front, out at the back) and runs each table's list in order. A table whose load asks to
// be queued again goes back to the front of the queue and later resumes its list at the
// action that asked, so the actions before it run once.
//
// The kinds, by type text: "aggr" AggrTableAction (aggregation.h), "file" FileTableAction
// and "xmlfile" XMLFileTableAction (outputfiles.h), "db" DatabaseTableAction, "act"
// ExecutionTableAction (both here).
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"
#include "perftable/handles.h"
#include "perftable/tableinfo.h"
#include "sysutil/errorresponse.h"

class LoaderParser;
class LogUser;
class SQMPrinterTarget;
class TableActionManager;
class TableLoadAction;

// One action; its integer is the sequence number within its list. Equal to another action
// of the same typeName() and key(), whatever the sequence numbers.
class TableAction : public RWCollectableInt {
  public:
    explicit TableAction(int sequence) : RWCollectableInt(sequence) {}
    int sequence() const { return value(); }

    virtual ErrorResponse execute(PerformTableHandle table, TableActionManager* manager) = 0;
    virtual RWEString typeName() const = 0;
    virtual RWEString key() const = 0;
    virtual void printFileName() {}
    virtual void printRows(PerformTableHandle) {}

    bool isEqual(const RWCollectable* other) const override;
};

// "db": loads the table through the manager's performTableLoad; a table queued again
// waits the manager's requeue delay first.
class DatabaseTableAction : public TableAction {
  public:
    DatabaseTableAction(int sequence, RWEString loaderTable, RWEString calendarVariable);
    ErrorResponse execute(PerformTableHandle table, TableActionManager* manager) override;
    RWEString typeName() const override { return "DatabaseTableAction"; }
    RWEString key() const override { return _key; }
    const RWEString& calendarVariable() const { return _calendarVariable; }
    // Empty until configuration fills it.
    DatabaseTableInfo& tableInfo() { return _info; }

  private:
    RWEString _key;
    RWEString _calendarVariable;
    DatabaseTableInfo _info;
};

// "act": runs its load action (not owned) through the manager's runLoadAction.
class ExecutionTableAction : public TableAction {
  public:
    ExecutionTableAction(int sequence, RWEString key);
    ErrorResponse execute(PerformTableHandle table, TableActionManager* manager) override;
    RWEString typeName() const override { return "ExecutionTableAction"; }
    RWEString key() const override { return _key; }
    TableLoadAction* loadAction() const { return _loadAction; }
    void loadAction(TableLoadAction* action) { _loadAction = action; }
    DatabaseTableInfo& tableInfo() { return _info; }

  private:
    RWEString _key;
    TableLoadAction* _loadAction = nullptr;
    DatabaseTableInfo _info;
};

// The actions of one table-action id in ascending sequence order; owns them.
class TableActionList : public RWCollectableString {
  public:
    explicit TableActionList(const RWEString& tableActionId) : RWCollectableString(tableActionId) {}
    ~TableActionList() override;
    RWEString tableActionId() const { return RWEString(static_cast<const RWCString&>(*this)); }
    // Takes the action unless its sequence number is taken (then hands it back).
    std::unique_ptr<TableAction> insert(std::unique_ptr<TableAction> action);
    int entries() const { return static_cast<int>(_actions.size()); }
    TableAction* at(int i) const { return _actions[static_cast<size_t>(i)].get(); }

  private:
    std::vector<std::unique_ptr<TableAction>> _actions;
};

class TableActionManager {
  public:
    explicit TableActionManager(LogUser& log);
    // Reports and releases tables still queued.
    virtual ~TableActionManager();
    TableActionManager(const TableActionManager&) = delete;
    TableActionManager& operator=(const TableActionManager&) = delete;

    // 1 when queued.
    virtual int queueTable(PerformTableHandle table);
    // Runs the queue until it is empty or the combined response stops going on.
    virtual ErrorResponse processTables();
    virtual ErrorResponse performTableLoad(PerformTableHandle table, DatabaseTableInfo& info,
                                           LogUser& log) = 0;
    virtual ErrorResponse makeConnection(PerformTableHandle table, DatabaseTableInfo& info,
                                         LogUser& log) = 0;
    virtual ErrorResponse runLoadAction(PerformTableHandle table, LoaderParser* parser,
                                        DatabaseTableInfo& info, LogUser& log,
                                        TableLoadAction* action) = 0;

    // 0 when added; non-zero (reported) for a taken sequence number or an unknown type.
    int addTableAction(RWEString tableActionId, int sequence, RWEString type, RWEString key,
                       RWEString second, RWEStringCollection columns);
    // The action of that type, or none for a type that is none of the five.
    static std::unique_ptr<TableAction> createTableAction(int sequence, RWEString type,
                                                          RWEString key, RWEString second,
                                                          RWEStringCollection columns);
    TableActionList* getTableActionList(RWEString tableActionId) const;
    ErrorResponse addPerformTable(PerformTableHandle table);
    int queuedTables() const { return static_cast<int>(_queue.size()); }

    // The XML output document: nothing (1) without an output file name.
    int startSQM(const RWEString& outputName);
    int endSQM();
    SQMPrinterTarget* xmlPrinter() const { return _printer.get(); }
    const RWEString& xmlInputName() const { return _xmlInputName; }
    void xmlInputName(const RWEString& name) { _xmlInputName = name; }
    const RWEString& xmlOutputFileName() const { return _xmlOutputFileName; }
    void xmlOutputFileName(const RWEString& name) { _xmlOutputFileName = name; }

    LogUser& logUser() const { return _log; }
    LoaderParser* loaderParser() const { return _parser; }
    void loaderParser(LoaderParser* parser) { _parser = parser; }
    // Seconds a requeued table waits before its database action loads it again.
    int requeueDelay() const { return _requeueDelay; }
    void requeueDelay(int seconds) { _requeueDelay = seconds; }

  private:
    friend class TableActionManagerIterator;
    // A queued table and the sequence number its list resumes at.
    struct Queued {
        PerformTableHandle table;
        int resumeAt;
    };
    int enqueue(PerformTableHandle table, int resumeAt);

    LogUser& _log;
    LoaderParser* _parser = nullptr;
    std::map<std::string, std::unique_ptr<TableActionList>> _lists;
    std::deque<Queued> _queue;
    RWEString _xmlInputName;
    RWEString _xmlOutputFileName;
    std::shared_ptr<SQMPrinterTarget> _printer;
    int _requeueDelay = 10;
};

// Every action of a manager: list by list, each in sequence order.
class TableActionManagerIterator {
  public:
    explicit TableActionManagerIterator(TableActionManager* manager);
    void reset();
    // The next action, or null at the end.
    TableAction* incr();
    // The next action equal to the pattern (type name and key), or null at the end.
    TableAction* findNext(TableAction* pattern);

  private:
    TableActionManager* _manager;
    std::map<std::string, std::unique_ptr<TableActionList>>::iterator _list;
    int _next = 0;
};
