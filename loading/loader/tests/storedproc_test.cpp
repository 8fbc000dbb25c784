// Stored-procedure load actions against the local cluster: the action's text runs as a
// PL/pgSQL block on the table's connection, and inserted values arrive bound, never as SQL.
#include <gtest/gtest.h>

#include <string>

#include "kit/esql.h"
#include "loader/datagateway.h"
#include "loader/loadaction.h"
#include "loader/loaderparser.h"
#include "loadertest.h"
#include "sysutil/erroraction.h"

namespace {

struct Manager : LoaderDataManager {
    Manager() : LoaderDataManager(nullptr) {}
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override { return 1; }
    void dropAllConnections() override {}
};

struct Parser : LoaderParser {
    Parser(DataGatewayControl& g, Manager& m) : LoaderParser(g, "loader1"), manager(m) {}
    Manager& manager;
    RWEString getFilename() override { return RWEString("in.txt"); }
    int inputWaitTimeout() override { return 0; }
    TableLoadData* tableLoadData() override { return nullptr; }
    int logsAreAlarms() override { return 0; }
    int repeatLogMsg() override { return 0; }
    RWEString cvcDateFormat() override { return RWEString(); }
    int seekTo() override { return 0; }
    std::time_t seekTime() override { return 0; }
    void release() override {}
    int lineNumber() override { return 42; }
    int currentColumn() override { return 3; }
    int parseFile(const char*) override { return 1; }
    LoaderDataManager* loaderDataManager() override { return &manager; }
};

class StoredActionTest : public ldtest::LoaderDbTest {
  protected:
    void SetUp() override {
        LoaderDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("CREATE SCHEMA IF NOT EXISTS ldsp");
        exec("DROP TABLE IF EXISTS ldsp.notes");
        exec("CREATE TABLE ldsp.notes (id serial, p_user text, p_note text)");
        exec("CREATE OR REPLACE FUNCTION ldsp.after_load(p_user text, p_note text) RETURNS void"
             " LANGUAGE plpgsql AS $f$ BEGIN INSERT INTO ldsp.notes (p_user, p_note)"
             " VALUES (p_user, p_note); END $f$");
    }
    void commit() {
        esql::CommArea ca;
        esql::commit(DBConnection(info).connectString(), ca);
        EXPECT_EQ(ca.sqlcode, 0) << ca.message;
    }
    std::string notes() {
        std::string all;
        RWDBReader rd = conn.executeSql("SELECT p_user || '|' || p_note FROM ldsp.notes ORDER BY id").table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            all += v.str() + ";";
        }
        return all;
    }

    ActionOnError rules{&sink};
    std::ostringstream out;
    DataGateway dg{sink, rules, out};
    Manager dm;
    Parser parser{dg, dm};
    DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
};

TEST_F(StoredActionTest, ValuesArriveBoundInsideAndOutsideLiterals) {
    PerformTableHandle table(new PerformTable(RWEString("CELL15"), 1));
    table->tableInfo(&info);
    const std::string user = tvtest::envText("DBUSER").str();
    const std::string hostile = "x'); DROP TABLE ldsp.notes; --";
    parser.addNamedArg(RWEString("NOTE"), RWEString(hostile.c_str()));
    parser.addNamedArg(RWEString("Q"), RWEString("it's"));
    struct Case {
        const char* executable;
        const char* arguments;
        std::string note;
    } cases[] = {
        {"ldsp.after_load", "(%user, ${NOTE});", hostile},                       // outside a literal
        {"ldsp.after_load", "(%user, '${NOTE}');", hostile},                     // inside a literal
        {"ldsp.after_load", "('u', 'rows %rc, it''s ${Q} at $LINE %r');", "rows 0, it's it's at 42 preLoad"},
        {"PERFORM ldsp.after_load", "('%sid', ${Q});", "it's"},
        {"INSERT INTO ldsp.notes (p_user, p_note) VALUES", "('v', %pw);", "hidden"},
    };
    for (const auto& c : cases) {
        exec("TRUNCATE ldsp.notes");
        if (std::string(c.arguments).find("%pw") != std::string::npos) {
            DatabaseTableInfo withPassword(info.sid().data(), info.dbUsername().data(), "hidden", "cell_15", "", "",
                                           "", "cvd_cell_15", "", InsertOnly, 1);
            // The password only travels as a bound value: expand without running.
            std::vector<std::string> values;
            PerformTableHandle other(new PerformTable(RWEString("CELL15"), 1));
            other->tableInfo(&withPassword);
            LoadActionExecutor y(other, &parser, &sink, nullptr);
            RWEString shown;
            const std::string sql = y.expand(RWEString(c.arguments), LoadActionExecutor::SQL, &shown, &values).data();
            EXPECT_EQ(sql.find("hidden"), std::string::npos) << sql;
            EXPECT_EQ(std::string(shown.data()), "('v', ********);");
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(values[0], "hidden");
            continue;
        }
        LoadActionExecutor x(table, &parser, &sink, nullptr);
        TableLoadAction action("sp1", "CELL15", "stored", c.executable, c.arguments);
        sink.messages.clear();
        EXPECT_EQ(x.run(&action).errorRecorded(), 0) << c.arguments << ": " << sink.all();
        commit();
        const std::string expectUser = std::string(c.arguments).find("%user") != std::string::npos ? user
                                       : std::string(c.arguments).find("%sid") != std::string::npos
                                           ? std::string(info.sid().data())
                                           : std::string("u");
        EXPECT_EQ(notes(), expectUser + "|" + c.note + ";") << c.arguments;
    }
}

TEST_F(StoredActionTest, FailuresCarryTheLabelAndLeaveTheTransactionUsable) {
    PerformTableHandle table(new PerformTable(RWEString("CELL15"), 1));
    table->tableInfo(&info);
    LoadActionExecutor x(table, &parser, &sink, nullptr);
    TableLoadAction missing("sp1", "CELL15", "stored", "ldsp.no_such", "('a');");
    EXPECT_EQ(x.run(&missing).errorRecorded(), 1);
    EXPECT_NE(sink.all().find("STORED PROCEDURE"), std::string::npos) << sink.all();
    sink.messages.clear();
    TableLoadAction good("sp2", "CELL15", "stored", "ldsp.after_load", "('a', 'b');");
    EXPECT_EQ(x.run(&good).errorRecorded(), 0) << sink.all();
    commit();
    EXPECT_EQ(notes(), "a|b;");

    PerformTableHandle bare(new PerformTable(RWEString("CELL15"), 1));
    LoadActionExecutor y(bare, &parser, &sink, nullptr);
    EXPECT_EQ(y.run(&good).errorRecorded(), 1);
}

TEST(StoredProcedureCalls, BareCallsBecomePerform) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"p(1);", "PERFORM p(1);"},
                 {"  s.p ('a'); q(2);", "  PERFORM s.p ('a'); q(2);"},
                 {"PERFORM p(1);", "PERFORM p(1);"},
                 {"IF (x) THEN NULL; END IF;", "IF (x) THEN NULL; END IF;"},
                 {"INSERT INTO t VALUES (1);", "INSERT INTO t VALUES (1);"},
                 {"x := f(1);", "x := f(1);"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(StoredProcedureEnv::performCall(c.in), c.out) << c.in;
}

}  // namespace
