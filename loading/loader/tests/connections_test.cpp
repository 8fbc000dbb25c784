// The SQL status and the connection cache against the local cluster.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kit/esql.h"
#include "loader/dbconnectionmanager.h"
#include "loader/sqlstatus.h"
#include "loadertest.h"
#include "testing/capture.h"
#include "testing/program.h"

namespace {

using ldtest::LoaderDbTest;

TEST(SqlStatus, ClassifiesCodes) {
    SqlStatus s;
    const int deadlocks[] = {60, -60, 4020, -4020, 4021, -4021};
    for (int code : deadlocks) {
        s.sqlca().sqlcode = code;
        EXPECT_TRUE(s.isDeadLock()) << code;
    }
    s.sqlca().sqlcode = -1;
    EXPECT_TRUE(s.isDuplicateRow());
    EXPECT_FALSE(s.isDeadLock());
    s.sqlca().sqlcode = 1403;
    EXPECT_TRUE(s.isNotFound());
    EXPECT_TRUE(s.isError());
}

TEST(SqlStatus, FormatsTheFailureAndRoutesDeadlocks) {
    tvtest::SinkCapture sink;
    struct Counting : SqlStatus {
        using SqlStatus::SqlStatus;
        ErrorResponse handleDeadLock(char* message) override {
            deadlocks.push_back(message);
            return ErrorResponse(1, 1);
        }
        std::vector<std::string> deadlocks;
    } s(sink);
    s.sqlca().sqlcode = -942;
    s.sqlca().fullText = "ORA-00942: relation \"x\" does not exist";
    s.sqlca().statement = "SELECT * FROM x";
    s.printSqlError("EXECUTE INSERT");
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0],
              "\n\nEXECUTE INSERT: ORA-00942: relation \"x\" does not exist\nSELECT * FROM x\n");
    EXPECT_EQ(sink.levels[0], 1);
    // A positive 1403 is an error here; -60 is a deadlock as 60 is.
    s.sqlca().sqlcode = 1403;
    s.printSqlError("EXECUTE UPDATE");
    EXPECT_EQ(sink.messages.size(), 2u);
    s.sqlca().sqlcode = -60;
    ErrorResponse into(1, 0);
    s.printSqlError("EXECUTE UPDATE", into);
    EXPECT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(s.deadlocks.size(), 1u);
    EXPECT_TRUE(into.errorRecorded());
    s.sqlca().sqlcode = 0;
    EXPECT_FALSE(s.printSqlError("COMMIT").errorRecorded());
}

TEST(SqlStatus, WithoutALoggerWritesBetweenMarkersAndAnswersSuccess) {
    SqlStatus s;
    s.sqlca().sqlcode = -1;
    s.sqlca().fullText = "ORA-00001: duplicate key";
    tvtest::CaptureStderr err;
    const ErrorResponse r = s.printSqlError("EXECUTE INSERT");
    EXPECT_EQ(err.text(),
              "No logger ======\n\n\nEXECUTE INSERT: ORA-00001: duplicate key\nNo logger ======\n");
    EXPECT_TRUE(r.goOn());
    EXPECT_FALSE(r.errorRecorded());
}

TEST(DBConnection, EqualTriplesShareANameThatTellsNothing) {
    const DBConnection a("db", "user", "secret");
    const DBConnection b("db", "user", "secret");
    const DBConnection c("db", "user", "other");
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_FALSE(a.isEqual(&c));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.connectString(), b.connectString());
    EXPECT_NE(a.connectString(), c.connectString());
    for (const char* part : {"db", "user", "secret"})
        EXPECT_EQ(a.connectString().str().find(part), std::string::npos);
}

class ConnectionCacheTest : public LoaderDbTest {
  protected:
    long backends() {
        return std::stol(value(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
            " AND pid <> pg_backend_pid() AND application_name = '" +
            RWCString(program_invocation_short_name).str() + "'"));
    }
};

TEST_F(ConnectionCacheTest, KeepsAtMostSixAndClosesTheOldestFirst) {
    if (!tvtest::envText("DBPASSWD").isNull())
        GTEST_SKIP() << "seven passwords for one role need a cluster without passwords";
    const long before = backends();
    std::set<std::string> names;
    for (int i = 1; i <= 7; ++i) {
        const std::string password = "pw" + std::to_string(i);
        const DatabaseTableInfo info = ldtest::tableInfo(InsertOnly, "cvd_cell_15", password.c_str());
        const ErrorResponse r = manager().tryConnection(info, nullptr);
        EXPECT_FALSE(r.errorRecorded()) << sink.all();
        names.insert(DBConnection(info).connectString().str());
        EXPECT_LE(manager().cacheEntries(), 6);
    }
    EXPECT_EQ(manager().cacheEntries(), 6);
    EXPECT_TRUE(tvtest::eventually([&] { return backends() - before <= 6; }, 5000));
    EXPECT_EQ(backends() - before, 6);
    // The oldest went first.
    EXPECT_FALSE(esql::isConnected(DBConnection(ldtest::tableInfo(InsertOnly, "x", "pw1")).connectString()));
    EXPECT_TRUE(esql::isConnected(DBConnection(ldtest::tableInfo(InsertOnly, "x", "pw2")).connectString()));
    EXPECT_EQ(sink.all().find("Dropping connection to " + tvtest::TestDatabase::instance().name().str() +
                              " for " + tvtest::envText("DBUSER").str() + "/#####\n") == std::string::npos,
              false);
    // A triple again reuses its connection; a full cache still loses its oldest first.
    manager().tryConnection(ldtest::tableInfo(InsertOnly, "cvd_cell_15", "pw7"), nullptr);
    EXPECT_EQ(manager().cacheEntries(), 5);
    EXPECT_TRUE(esql::isConnected(DBConnection(ldtest::tableInfo(InsertOnly, "x", "pw7")).connectString()));
    EXPECT_TRUE(tvtest::eventually([&] { return backends() - before == 5; }, 5000));
    const std::string log = sink.all();
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(log.find("pw" + std::to_string(i)), std::string::npos);
    for (const std::string& n : names) EXPECT_EQ(log.find(n), std::string::npos);
    manager().dropAllConnections();
    EXPECT_EQ(manager().cacheEntries(), 0);
    EXPECT_TRUE(tvtest::eventually([&] { return backends() == before; }, 5000));
}

TEST_F(ConnectionCacheTest, SameTripleSharesOneConnectionWithTheDefaultDateFormat) {
    const DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
    const long before = backends();
    EXPECT_FALSE(manager().tryConnection(info, nullptr).errorRecorded()) << sink.all();
    EXPECT_FALSE(manager().tryConnection(info, "").errorRecorded());
    EXPECT_EQ(manager().cacheEntries(), 1);
    EXPECT_EQ(backends() - before, 1);
    EXPECT_EQ(esql::dateFormat(DBConnection(info).connectString()), "MM/DD/RR HH24:MI");
}

TEST_F(ConnectionCacheTest, DateFormatIsOneLiteralAndAStrayQuoteIsRefused) {
    const struct {
        const char* given;
        const char* session;  // nullptr: refused, the default stays
    } cases[] = {
        {"YYYY-MM-DD HH24:MI", "YYYY-MM-DD HH24:MI"},
        {"'DD.MM.YYYY HH24:MI'", "DD.MM.YYYY HH24:MI"},
        {"MM/DD/RR' OR '1'='1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        manager().dropAllConnections();
        sink.messages.clear();
        const DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
        const ErrorResponse r = manager().tryConnection(info, c.given);
        const RWCString format = esql::dateFormat(DBConnection(info).connectString());
        if (c.session) {
            EXPECT_FALSE(r.errorRecorded()) << sink.all();
            EXPECT_EQ(format, c.session);
        } else {
            EXPECT_NE(sink.all().find("ALTER SESSION: ORA-01821"), std::string::npos) << sink.all();
            EXPECT_EQ(format, "MM/DD/RR HH24:MI");
        }
    }
}

TEST_F(ConnectionCacheTest, FailedLogInIsReportedWithoutThePassword) {
    const DatabaseTableInfo info(tvtest::TestDatabase::instance().name().data(),
                                 "no_such_loader_role", "topsecret", "t", "", "", "", "f", "",
                                 InsertOnly, 1);
    const ErrorResponse r = manager().tryConnection(info, nullptr);
    EXPECT_TRUE(r.errorRecorded());
    EXPECT_EQ(manager().cacheEntries(), 0);
    const std::string log = sink.all();
    EXPECT_NE(log.find("CONNECT: "), std::string::npos) << log;
    EXPECT_NE(log.find("Connection to " + tvtest::TestDatabase::instance().name().str() +
                       " for no_such_loader_role/***** failed:-"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
}

}  // namespace
