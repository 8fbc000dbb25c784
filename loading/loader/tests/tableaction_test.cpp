// The table-action manager: lists in sequence order, the queue first in first out, the
// requeue that resumes a table's list at the action that asked for it, undefined ids,
// duplicate and unknown actions, equality and the iterator, and what stops processing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loader/aggregation.h"
#include "loader/outputfiles.h"
#include "tableactiontest.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

using tatest::addRow;
using tatest::makeTable;

class TableActions : public ::testing::Test {
  protected:
    // A shell load action that appends "<tag> <row count>" to the marks file.
    TableLoadAction* mark(const char* tag) {
        std::string args = "%rc >> '" + dir.file("marks") + "'";
        std::string exe = "echo ";
        exe += tag;
        actions.push_back(std::make_unique<TableLoadAction>(tag, "", "unix", exe.c_str(), args.c_str()));
        return actions.back().get();
    }
    // Attaches the load action to every "act" action of its key.
    void attach(TableLoadAction* action) {
        std::unique_ptr<TableAction> pattern =
            TableActionManager::createTableAction(-1, "act", action->loadActionId(), "", RWEStringCollection());
        TableActionManagerIterator it(&manager);
        int attached = 0;
        while (TableAction* a = it.findNext(pattern.get())) {
            static_cast<ExecutionTableAction*>(a)->loadAction(action);
            ++attached;
        }
        EXPECT_GT(attached, 0) << action->loadActionId().data();
    }
    std::string marks() { return tvtest::readText(dir.file("marks")); }
    // A table of `rows` rows under the id.
    static PerformTableHandle table(const char* id, int rows) {
        PerformTableHandle t = makeTable(id, {{"k", 1}, {"v"}});
        for (int r = 0; r < rows; ++r) {
            const std::string key = std::string(id) + std::to_string(r);
            addRow(t, key.c_str(), {key.c_str(), "7"});
        }
        return t;
    }
    int add(const char* id, int sequence, const char* type, const char* key, const char* second = "") {
        return manager.addTableAction(id, sequence, type, key, second, RWEStringCollection());
    }

    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    tatest::Manager manager{log};
    std::vector<std::unique_ptr<TableLoadAction>> actions;
    tvtest::CaptureStdout out;  // the file actions' announcements
};

TEST_F(TableActions, ListsRunInSequenceOrderAndTablesFirstInFirstOut) {
    for (const char* id : {"A", "B", "C"}) {
        ASSERT_EQ(add(id, 20, "act", "late"), 0);
        ASSERT_EQ(add(id, 15, "db", "fact"), 0);
        ASSERT_EQ(add(id, 10, "act", "early"), 0);
    }
    attach(mark("early"));
    attach(mark("late"));
    EXPECT_EQ(manager.queueTable(table("A", 1)), 1);
    EXPECT_EQ(manager.queueTable(table("B", 2)), 1);
    EXPECT_EQ(manager.addPerformTable(table("C", 3)).errorRecorded(), 0);
    EXPECT_EQ(manager.queuedTables(), 3);

    const ErrorResponse r = manager.processTables();
    EXPECT_TRUE(r.goOn());
    EXPECT_FALSE(r.errorRecorded()) << log.all();
    EXPECT_EQ(marks(), "early 1\nlate 1\nearly 2\nlate 2\nearly 3\nlate 3\n");
    EXPECT_EQ(manager.loads, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(manager.queuedTables(), 0);
}

TEST_F(TableActions, RequeuedTableRunsAfterTheOthersFromTheActionThatAskedOn) {
    const std::string file = dir.file("a.txt");
    ASSERT_EQ(add("A", 5, "act", "early"), 0);
    ASSERT_EQ(add("A", 10, "file", file.c_str()), 0);
    ASSERT_EQ(add("A", 20, "db", "fact"), 0);
    ASSERT_EQ(add("A", 30, "act", "late"), 0);
    for (const char* id : {"B", "C"}) ASSERT_EQ(add(id, 10, "db", "fact"), 0);
    attach(mark("early"));
    attach(mark("late"));

    PerformTableHandle a = table("A", 1);
    int results[2] = {-2, -2};
    manager.onLoad = [&](PerformTableHandle& t, DatabaseTableInfo&) {
        if (t->tableActionId() == "A") {
            results[t->requeueCount] = t->loadResult;
            if (t->requeueCount == 0) t->requeueRequested = 1;  // as a deadlock does
        }
        return ErrorResponse(1, 0);
    };
    manager.queueTable(a);
    manager.queueTable(table("B", 1));
    manager.queueTable(table("C", 1));
    EXPECT_TRUE(manager.processTables().goOn());

    EXPECT_EQ(manager.loads, (std::vector<std::string>{"A", "B", "C", "A"}));
    EXPECT_EQ(a->requeueCount, 1);
    EXPECT_EQ(a->requeueRequested, 0);
    EXPECT_EQ(results[1], -1);  // reset before the second load
    EXPECT_EQ(a->loadResult, 1);
    // The actions before the database action ran once; the one after it once, at the end.
    EXPECT_EQ(marks(), "early 1\nlate 1\n");
    EXPECT_EQ(tvtest::readText(file), "#k\tv\nA0\t7\n");
}

TEST_F(TableActions, RequeueStopsAtTheTableLimit) {
    ASSERT_EQ(add("A", 10, "db", "fact"), 0);
    manager.onLoad = [](PerformTableHandle& t, DatabaseTableInfo&) {
        t->requeueRequested = 1;
        return ErrorResponse(1, 1);
    };
    PerformTableHandle a = table("A", 1);
    manager.queueTable(a);
    manager.processTables();
    EXPECT_EQ(static_cast<int>(manager.loads.size()), PerformTable::_maxRequeueLimit + 1);
    EXPECT_EQ(a->requeueCount, PerformTable::_maxRequeueLimit);
    EXPECT_EQ(a->loadResult, 0);
    EXPECT_EQ(manager.queuedTables(), 0);
}

TEST_F(TableActions, UndefinedIdReportsAndTheNextTableStillRuns) {
    ASSERT_EQ(add("B", 10, "db", "fact"), 0);
    manager.queueTable(table("X", 1));
    manager.queueTable(table("B", 1));
    EXPECT_TRUE(manager.processTables().goOn());
    EXPECT_EQ(log.count("TAE: Undefined table action (X) "), 1u) << log.all();
    EXPECT_EQ(manager.loads, (std::vector<std::string>{"B"}));
}

TEST_F(TableActions, DuplicateSequenceKeepsTheFirstAndUnknownTypesAreRefused) {
    EXPECT_EQ(add("A", 10, "db", "first", "cal"), 0);
    EXPECT_NE(add("A", 10, "db", "second", "cal2"), 0);
    EXPECT_EQ(log.count("Error: Duplicate tableActionId sequence, discarding A 10 db second cal2\n"), 1u)
        << log.all();
    EXPECT_NE(add("A", 20, "DB", "third"), 0);
    EXPECT_EQ(log.count("Error: Unknown table action type, discarding A 20 DB third \n"), 1u) << log.all();
    TableActionList* list = manager.getTableActionList("A");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries(), 1);
    EXPECT_EQ(list->at(0)->key(), RWEString("first"));
    EXPECT_EQ(static_cast<DatabaseTableAction*>(list->at(0))->calendarVariable(), RWEString("cal"));
    EXPECT_EQ(manager.getTableActionList("a"), nullptr);
}

TEST_F(TableActions, KindsEqualityAndTheIterator) {
    struct Case {
        const char* type;
        const char* typeName;
    };
    for (const Case& c : {Case{"aggr", "AggrTableAction"}, Case{"file", "FileTableAction"},
                          Case{"xmlfile", "XMLFileTableAction"}, Case{"db", "DatabaseTableAction"},
                          Case{"act", "ExecutionTableAction"}, Case{"Aggr", nullptr}, Case{"", nullptr}}) {
        const std::string key = dir.file("k");
        std::unique_ptr<TableAction> a = TableActionManager::createTableAction(3, c.type, key.c_str(), "", {});
        if (!c.typeName) {
            EXPECT_EQ(a, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(a, nullptr) << c.type;
        EXPECT_EQ(a->typeName(), RWEString(c.typeName));
        EXPECT_EQ(a->key(), RWEString(key.c_str()));
        EXPECT_EQ(a->sequence(), 3);
    }
    AggrTableAction one(1, "g"), two(2, "g"), other(1, "h");
    EXPECT_TRUE(one.isEqual(&two));
    EXPECT_FALSE(one.isEqual(&other));
    const std::string path = dir.file("same");
    AggrTableAction aggr(1, path.c_str());
    FileTableAction file(1, path.c_str());
    EXPECT_FALSE(aggr.isEqual(&file));

    ASSERT_EQ(add("B", 2, "aggr", "g"), 0);
    ASSERT_EQ(add("A", 9, "aggr", "g"), 0);
    ASSERT_EQ(add("A", 1, "db", "g"), 0);
    ASSERT_EQ(add("B", 1, "aggr", "h"), 0);
    TableActionManagerIterator it(&manager);
    std::vector<std::string> walked;
    while (TableAction* a = it.incr()) walked.push_back(std::string(a->typeName().data()) + a->key().data() +
                                                        std::to_string(a->sequence()));
    EXPECT_EQ(walked, (std::vector<std::string>{"DatabaseTableActiong1", "AggrTableActiong9",
                                                "AggrTableActionh1", "AggrTableActiong2"}));
    it.reset();
    std::vector<int> found;
    while (TableAction* a = it.findNext(&one)) found.push_back(a->sequence());
    EXPECT_EQ(found, (std::vector<int>{9, 2}));
}

TEST_F(TableActions, ActionsWithoutTheirPartsReportAndGoOn) {
    ASSERT_EQ(add("A", 1, "act", "missing"), 0);
    ASSERT_EQ(add("A", 2, "aggr", "nogroup"), 0);
    ASSERT_EQ(add("A", 3, "xmlfile", "T", "out.xml"), 0);  // no printer: nothing written
    ASSERT_EQ(add("A", 4, "db", "fact"), 0);
    manager.queueTable(table("A", 1));
    const ErrorResponse r = manager.processTables();
    EXPECT_TRUE(r.goOn());
    EXPECT_TRUE(r.errorRecorded());
    EXPECT_EQ(log.count("ERROR: No load action available for missing\n"), 1u) << log.all();
    EXPECT_EQ(log.count("ERROR: No aggregation available for nogroup\n"), 1u) << log.all();
    for (size_t i = 0; i < log.messages.size(); ++i) EXPECT_EQ(log.levels[i], 2) << log.messages[i];
    EXPECT_EQ(manager.loads, (std::vector<std::string>{"A"}));
}

TEST(TableActionManager, StopLeavesTheRestQueuedAndReportsIt) {
    tvtest::SinkCapture log;
    {
        tatest::Manager manager(log);
        ASSERT_EQ(manager.addTableAction("A", 1, "db", "fact", "", {}), 0);
        manager.onLoad = [](PerformTableHandle&, DatabaseTableInfo&) { return ErrorResponse(0, 1); };
        for (const char* id : {"A", "A", "A"}) manager.queueTable(makeTable(id, {{"k", 1}}));
        const ErrorResponse r = manager.processTables();
        EXPECT_FALSE(r.goOn());
        EXPECT_EQ(manager.loads.size(), 1u);
        EXPECT_EQ(manager.queuedTables(), 2);
        EXPECT_EQ(manager.queueTable(PerformTableHandle()), 0);
        EXPECT_FALSE(manager.addPerformTable(PerformTableHandle()).goOn());
        EXPECT_EQ(log.count("ERROR: Can't enqueue table\n"), 2u) << log.all();
    }
    EXPECT_EQ(log.count("ERROR: TableActionManager's table queue not empty\n"), 1u) << log.all();
}

// The base class waits ten seconds before a requeued load unless told otherwise.
TEST(TableActionManager, RequeueDelayDefaultsToTenSeconds) {
    struct Bare : TableActionManager {
        using TableActionManager::TableActionManager;
        ErrorResponse performTableLoad(PerformTableHandle, DatabaseTableInfo&, LogUser&) override { return {1, 0}; }
        ErrorResponse makeConnection(PerformTableHandle, DatabaseTableInfo&, LogUser&) override { return {1, 0}; }
        ErrorResponse runLoadAction(PerformTableHandle, LoaderParser*, DatabaseTableInfo&, LogUser&,
                                    TableLoadAction*) override {
            return {1, 0};
        }
    };
    tvtest::SinkCapture log;
    Bare bare(log);
    EXPECT_EQ(bare.requeueDelay(), 10);
    EXPECT_EQ(bare.startSQM(""), 1);
    EXPECT_EQ(bare.endSQM(), 1);
}

}  // namespace
