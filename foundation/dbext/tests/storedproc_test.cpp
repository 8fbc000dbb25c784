// The stored-procedure cache: the schema cache itself, and the pool's cached look-ups
// against the test database (a program of its own, so that the cache starts empty).
#include <gtest/gtest.h>

#include "dbext/dbmanager.h"
#include "dbext/schemacache.h"
#include "kitext/exception.h"
#include "pooltest.h"

namespace {

RWDBSchema schemaOf(std::initializer_list<const char*> names) {
    RWDBSchema s;
    for (const char* n : names) s.appendColumn(RWDBColumn(n, RWDBValue::Int));
    return s;
}

TEST(RWESchemaCache, KeepsOneSchemaPerExactNameAndForgetsItsMemoOnAdd) {
    RWESchemaCache cache;
    EXPECT_FALSE(cache.inSchema("p"));
    const RWDBSchema& empty = cache.getSchema("p");  // absent: an empty entry appears
    EXPECT_EQ(empty.entries(), 0u);
    EXPECT_TRUE(cache.inSchema("p"));

    cache.addSchema("p", schemaOf({"a", "b"}));
    EXPECT_EQ(cache.getSchema("p").asString(), "a, b");  // the memo named p, and was dropped
    cache.addSchema("P", schemaOf({"c"}));
    EXPECT_EQ(cache.getSchema("p").asString(), "a, b");
    EXPECT_EQ(cache.getSchema("P").asString(), "c");
    cache.addSchema("P", schemaOf({"d"}));
    EXPECT_EQ(cache.getSchema("P").asString(), "d");
    EXPECT_EQ(&cache.getSchema("p"), &cache.getSchema("p"));
}

class StoredProcTest : public PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        conn = RWEDBManager::connection(def, 0);
    }
    void TearDown() override {
        conn = SmartPtr<RWDBConnection>();
        PoolTest::TearDown();
    }
    void exec(const char* sql) { ASSERT_TRUE(admin.executeSql(sql).isValid()) << sql; }

    SmartPtr<RWDBConnection> conn;
};

TEST_F(StoredProcTest, TheCatalogIsReadOncePerNameThenTheCachedSchemaBuildsTheProcedure) {
    exec(
        "CREATE OR REPLACE FUNCTION cache_scale(factor int, INOUT label text, OUT scaled double "
        "precision)"
        " LANGUAGE plpgsql AS $$BEGIN scaled := factor * 1.5; label := label || '!'; END$$");
    exec(
        "CREATE OR REPLACE FUNCTION cache_twice(n int) RETURNS int LANGUAGE sql AS 'SELECT n * 2'");
    TraceCapture log;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const Switch level("CV_TRACE_RWEDBMANAGER", call == 2 ? "1" : "0");
        log.clear();
        RWDBStoredProc proc = RWEDBManager::storedProc("cache_scale", *conn);
        RWCString label = "ab";
        double scaled = 0;
        proc << 4 << &label << &scaled;
        ASSERT_TRUE(proc.execute(*conn).isValid());
        ASSERT_TRUE(proc.fetchReturnParams().isValid());
        EXPECT_EQ(label, "ab!");
        EXPECT_EQ(scaled, 6.0);
        switch (call) {
            case 0:  // written whatever the trace level
                EXPECT_TRUE(log.has("RWEDBManager::storedProc()"));
                EXPECT_TRUE(log.has("New procedure: cache_scale"));
                break;
            case 1:
                EXPECT_EQ(log.text(), "");
                break;
            case 2:
                EXPECT_TRUE(log.has("Cached procedure: cache_scale Schema: factor, label, scaled"));
                EXPECT_FALSE(log.has("New procedure"));
        }
    }
    // A plain return value, and the rows of a set-returning function, come back from a
    // procedure built from the cache too.
    exec(
        "CREATE OR REPLACE FUNCTION cache_upto(n int) RETURNS SETOF int LANGUAGE sql AS "
        "'SELECT generate_series(1, n)'");
    for (int call = 0; call < 2; ++call) {
        RWDBStoredProc twice = RWEDBManager::storedProc("cache_twice", *conn);
        twice << 21;
        twice.execute(*conn);
        EXPECT_EQ(twice.returnValue().asInt(), 42) << call;

        RWDBStoredProc upto = RWEDBManager::storedProc("cache_upto", *conn);
        upto << 3;
        RWDBReader rows = upto.execute(*conn).table().reader();
        int sum = 0;
        for (int v = 0; rows(); sum += v) rows >> v;
        EXPECT_EQ(sum, 6) << call;
    }
}

TEST_F(StoredProcTest, UnknownAndAmbiguousProceduresThrowEveryTimeAndAreNotCached) {
    exec("CREATE OR REPLACE FUNCTION cache_over(n int) RETURNS int LANGUAGE sql AS 'SELECT n'");
    exec("CREATE OR REPLACE FUNCTION cache_over(s text) RETURNS text LANGUAGE sql AS 'SELECT s'");
    TraceCapture log;
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"no_such_proc", "Stored procedure not found in database: no_such_proc"},
        {"cache_over", "Error in procedure arguments: cache_over"},
    };
    for (const auto& c : cases) {
        for (int call = 0; call < 2; ++call) {
            try {
                RWEDBManager::storedProc(c.name, *conn);
                ADD_FAILURE() << c.name;
            } catch (const CvException& e) {
                EXPECT_STREQ(e.why(), c.message);
            }
        }
        EXPECT_EQ(log.count(std::string("New procedure: ") + c.name), 2u) << c.name;
    }
}

TEST_F(StoredProcTest, NamesThatDifferInLetterCaseAreTwoEntries) {
    exec("CREATE OR REPLACE FUNCTION cache_case(n int) RETURNS int LANGUAGE sql AS 'SELECT n'");
    TraceCapture log;
    RWEDBManager::storedProc("cache_case", *conn);
    RWEDBManager::storedProc("CACHE_CASE", *conn);
    RWEDBManager::storedProc("CACHE_CASE", *conn);
    EXPECT_EQ(log.count("New procedure: "), 2u);
}

}  // namespace
