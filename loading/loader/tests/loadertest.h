// What the loader's database tests share: the test database as a table's connection data
// (the password masked, so that the site's password script on PATH supplies it), and
// perform tables for the fact table cvd_cell_15.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "loader/dbconnectionmanager.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tableinfo.h"
#include "testing/database.h"
#include "testing/logsink.h"

namespace ldtest {

// Puts the source tree's scripts/ (the password script's stand-in) first on PATH.
inline void putScriptsOnPath() {
    static const bool done = [] {
        const char* source = std::getenv("TELVORA_SOURCE_DIR");
        const char* path = std::getenv("PATH");
        std::string value = std::string(source ? source : ".") + "/scripts";
        if (path) {
            value += ':';
            value += path;
        }
        ::setenv("PATH", value.c_str(), 1);
        return true;
    }();
    (void)done;
}

inline DatabaseTableInfo tableInfo(TableInsertMode mode, const char* fact = "cvd_cell_15",
                                   const char* password = "******", int requeue = 1) {
    putScriptsOnPath();
    const tvtest::TestDatabase& t = tvtest::TestDatabase::instance();
    const RWCString user = tvtest::envText("DBUSER");
    return DatabaseTableInfo(t.name().data(), user.data(), password, "cell_15", "", "", "", fact,
                             "", mode, requeue);
}

// The columns of a perform table for cvd_cell_15.
struct Column {
    const char* name;
    int dbKey = 0;
    int ts = 0;
    int placeholders = 1;
    const char* sql = nullptr;
    int unique = 0;
    int id = 0;
};

inline PerformTableHandle factTable(const std::vector<Column>& columns) {
    PerformTableHandle table(new PerformTable("cell_15", 1));
    for (const Column& c : columns)
        table->addColumn(new PerformColumn(table.table(), c.name, 0, c.placeholders, c.ts, c.id,
                                           c.dbKey, c.unique, c.sql, nullptr,
                                           static_cast<AttributeType>(0)));
    return table;
}

inline std::vector<Column> cellColumns() {
    return {{"CELL_ID", 1}, {"TSTAMP", 0, 1}, {"calls"}, {"drops"}};
}

// A row of the table with these value cells (nullptr: null), keyed by its first values.
inline PerformTableRow* addRow(PerformTableHandle& table, const std::vector<const char*>& values) {
    RWOrdered keys;
    std::string key;
    for (size_t i = 0; i < values.size() && i < 2; ++i) key += values[i] ? values[i] : "";
    keys.insert(new RWCollectableString(key.c_str()));
    RWOrderedIterator it(keys);
    auto* row = new PerformTableRow(table, it, static_cast<int>(values.size()));
    keys.clearAndDestroy();
    for (size_t v = 0; v < values.size(); ++v)
        if (values[v]) row->setColumnValue(static_cast<int>(v), values[v]);
    table->addRow(row);
    return row;
}

class LoaderDbTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        exec("DROP TABLE IF EXISTS cvd_cell_15");
        exec("CREATE TABLE cvd_cell_15 (cell_id varchar(30), tstamp timestamp(0), calls integer,"
             " drops integer, PRIMARY KEY (cell_id, tstamp))");
        manager().setLogger(&sink);
    }
    void TearDown() override {
        manager().dropAllConnections();
        manager().setLogger(nullptr);
    }

    static DBConnectionManager& manager() { return DBConnectionManager::instance(); }

    void exec(const RWCString& sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const RWCString& sql) {
        RWDBReader rd = conn.executeSql(sql).table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.str();
    }

    tvtest::SinkCapture sink;
    RWDBDatabase db;
    RWDBConnection conn;
};

}  // namespace ldtest
