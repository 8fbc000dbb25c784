// The requeue after a real deadlock: a second session holds a row the loader's table needs
// and then asks for the table the loader's transaction holds; the server ends the loader's
// statement with a deadlock, the table goes back to the queue and loads after the others,
// resuming at its database action.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "loader/tableaction.h"
#include "loader/tsload.h"
#include "loadertest.h"
#include "tableactiontest.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

// The manager's database hook is the time-series table load on the test database.
class DbManager : public TableActionManager {
  public:
    explicit DbManager(LogUser& log) : TableActionManager(log) { requeueDelay(0); }
    ErrorResponse performTableLoad(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) override {
        loads.emplace_back(table->tableActionId().data());
        return ::performTableLoad(table, info, log, "");
    }
    ErrorResponse makeConnection(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) override {
        return ::makeConnection(table, info, log, "");
    }
    ErrorResponse runLoadAction(PerformTableHandle, LoaderParser*, DatabaseTableInfo&, LogUser&,
                                TableLoadAction*) override {
        return ErrorResponse(1, 0);
    }
    std::vector<std::string> loads;
};

class Requeue : public ldtest::LoaderDbTest {
  protected:
    // A table for cvd_cell_15 under the id, with one row.
    static PerformTableHandle table(const char* id, const char* cell, const char* calls) {
        PerformTableHandle t(new PerformTable(id, 1));
        for (const ldtest::Column& c : ldtest::cellColumns())
            t->addColumn(new PerformColumn(t.table(), c.name, 0, c.placeholders, c.ts, c.id, c.dbKey, c.unique,
                                           c.sql, nullptr, static_cast<AttributeType>(0)));
        ldtest::addRow(t, {cell, "03/05/04 10:00", calls, "0"});
        return t;
    }
    // Every database action of the manager loads into cvd_cell_15 of the test database.
    void configure(DbManager& manager) {
        TableActionManagerIterator it(&manager);
        while (TableAction* a = it.incr())
            if (a->typeName() == "DatabaseTableAction")
                static_cast<DatabaseTableAction*>(a)->tableInfo() = ldtest::tableInfo(InsertUpdate);
    }
    tvtest::ScratchDir dir;
    tvtest::CaptureStdout out;  // the writer's lines and the file action's announcement
};

TEST_F(Requeue, DeadlockedTableLoadsAgainAfterTheOthersFromItsDatabaseAction) {
    DbManager manager(sink);
    const std::string file = dir.file("a.txt");
    ASSERT_EQ(manager.addTableAction("A", 10, "file", file.c_str(), "", {}), 0);
    ASSERT_EQ(manager.addTableAction("A", 20, "db", "cell_15", "", {}), 0);
    for (const char* id : {"B", "C"}) ASSERT_EQ(manager.addTableAction(id, 10, "db", "cell_15", "", {}), 0);
    configure(manager);

    // The first table's two rows exist already, so its load updates them in its row order.
    PerformTableHandle a = table("A", "c1", "10");
    ldtest::addRow(a, {"c2", "03/05/04 10:00", "11", "0"});
    const std::vector<std::string> keys = tatest::rowKeys(*a.table());
    const std::string first = keys[0].substr(0, 2), last = keys[1].substr(0, 2);
    {
        DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
        PerformTableHandle primer = table("P", "c1", "1");
        ldtest::addRow(primer, {"c2", "03/05/04 10:00", "1", "0"});
        ASSERT_FALSE(::performTableLoad(primer, info, sink, "").errorRecorded()) << sink.all();
    }
    // A second session holds the row the load updates last ...
    RWDBConnection holder = db.connection();
    ASSERT_TRUE(holder.beginTransaction().isValid());
    ASSERT_TRUE(holder.executeSql(("SELECT 1 FROM cvd_cell_15 WHERE cell_id = '" + last + "' FOR UPDATE").c_str())
                    .isValid());
    // ... and, once the load waits for it, asks for the row the load has updated first:
    // each session waits for the other, and the server ends the load's statement.
    std::atomic<bool> sawWait{false};
    std::atomic<bool> updated{false};
    std::thread second([&] {
        RWDBConnection monitor = db.connection();
        const RWCString waiting =
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
        sawWait = tvtest::eventually([&] {
            RWDBReader rd = monitor.executeSql(waiting).table().reader();
            int n = 0;
            if (rd()) rd >> n;
            return n > 0;
        });
        if (sawWait)
            updated = holder.executeSql(("UPDATE cvd_cell_15 SET drops = 99 WHERE cell_id = '" + first + "'").c_str())
                          .isValid();
        holder.rollbackTransaction();
    });

    manager.queueTable(a);
    manager.queueTable(table("B", "c3", "20"));
    manager.queueTable(table("C", "c4", "30"));
    manager.processTables();
    second.join();

    ASSERT_TRUE(sawWait);
    EXPECT_TRUE(updated);  // once the load's statement had ended
    EXPECT_NE(sink.all().find("ORA-00060"), std::string::npos) << sink.all();
    EXPECT_EQ(manager.loads, (std::vector<std::string>{"A", "B", "C", "A"}));
    EXPECT_EQ(a->requeueCount, 1);
    EXPECT_EQ(a->loadResult, 1);
    EXPECT_EQ(value("SELECT string_agg(cell_id || ':' || calls || ':' || drops, ',' ORDER BY cell_id) FROM cvd_cell_15"),
              "c1:10:0,c2:11:0,c3:20:0,c4:30:0");
    // The file action before the database action ran once.
    std::string rows = "#CELL_ID\tTSTAMP\tcalls\tdrops\n";
    for (const std::string& key : keys)
        rows += key.substr(0, 2) + "\t03/05/04 10:00\t" + (key[1] == '1' ? "10" : "11") + "\t0\n";
    EXPECT_EQ(tvtest::readText(file), rows);
}

}  // namespace
