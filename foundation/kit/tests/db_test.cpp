// The kit's database classes against the local PostgreSQL cluster.
#include "kit/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/database.h"

namespace {

// Statuses that reached the recording handler.
std::vector<RWDBStatus> handled;
void recordStatus(const RWDBStatus& s) {
    handled.push_back(s);
}

class DbTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        handled.clear();
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
    }
    void TearDown() override { RWDBManager::emptyStringIsNull(true); }

    // Runs statements that must succeed.
    void exec(const RWCString& sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // Waits (a bounded number of polls) until the session runs a statement containing text.
    bool waitForActive(int pid, const char* text) {
        RWDBConnection observer = db.connection();
        for (int i = 0; i < 500; ++i) {
            RWDBResult r = observer.executeSql(
                "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND state = 'active'"
                " AND strpos(query, $2) > 0",
                {RWDBValue(pid), RWDBValue(text)});
            RWDBReader rd = r.table().reader();
            int n = 0;
            if (rd()) rd >> n;
            if (n == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Whether a server session with that id still exists, polling until it has gone.
    bool sessionGone(int pid) {
        RWDBConnection observer = db.connection();
        for (int i = 0; i < 500; ++i) {
            RWDBResult r = observer.executeSql(
                "SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {RWDBValue(pid)});
            RWDBReader rd = r.table().reader();
            int n = 1;
            if (rd()) rd >> n;
            if (n == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(DbTest, ReadsValuesAndNullsOfEveryTypeWithTheirKinds) {
    exec(
        "CREATE TABLE t (i int, l bigint, s smallint, d double precision, f real,"
        " n numeric(10,2), v varchar(20), x text, b boolean, o oid, ts timestamp(0), dd date)");
    exec(
        "INSERT INTO t VALUES (-7, 9000000000, 3, 2.5, 0.5, 12.75, 'vc', 'txt', true, 4000000000,"
        " '2024-05-06 07:08:09', '2024-05-06'),"
        " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    RWDBResult r = conn.executeSql("SELECT * FROM t ORDER BY i NULLS LAST");
    RWDBTable t = r.table();
    ASSERT_TRUE(t.isValid());

    const RWDBSchema schema = t.schema();
    const RWDBValue::ValueType kinds[] = {
        RWDBValue::Int,    RWDBValue::Long,        RWDBValue::Short,    RWDBValue::Double,
        RWDBValue::Float,  RWDBValue::Decimal,     RWDBValue::String,   RWDBValue::String,
        RWDBValue::String, RWDBValue::UnsignedInt, RWDBValue::DateTime, RWDBValue::Date};
    ASSERT_EQ(schema.entries(), std::size(kinds));
    for (size_t i = 0; i < schema.entries(); ++i) EXPECT_EQ(schema[i].type(), kinds[i]) << i;
    EXPECT_EQ(schema[6].storageLength(), 20);
    EXPECT_EQ(schema[7].storageLength(), RWDBColumn::noLength);
    EXPECT_EQ(schema[5].precision(), 10);
    EXPECT_EQ(schema[5].scale(), 2);
    EXPECT_EQ(schema.index("V"), 6u);
    EXPECT_EQ(schema[12].status().errorCode(), RWDBStatus::invalidPosition);

    RWDBReader rd = t.reader(conn, 0);
    ASSERT_TRUE(rd());
    int i = 0;
    long l = 0;
    int s = 0;
    double d = 0, f = 0, n = 0;
    RWCString v, x;
    int b = 0;
    unsigned long o = 0;
    RWDBDateTime ts;
    RWDate dd;
    rd >> i >> l >> s >> d >> f >> n >> v >> x >> b >> o >> ts >> dd;
    ASSERT_TRUE(rd.isValid()) << rd.status().message();
    EXPECT_EQ(i, -7);
    EXPECT_EQ(l, 9000000000L);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(f, 0.5);
    EXPECT_EQ(n, 12.75);
    EXPECT_EQ(v, "vc");
    EXPECT_EQ(x, "txt");
    EXPECT_EQ(b, 1);
    EXPECT_EQ(o, 4000000000UL);
    EXPECT_EQ(ts, RWDBDateTime(RWDate(6, 5, 2024), 7, 8, 9));
    EXPECT_EQ(dd, RWDate(6, 5, 2024));

    // The all-null row: with an indicator each variable stays as it was; without one it
    // becomes zero or empty; an RWDBValue reports null with the column's kind.
    ASSERT_TRUE(rd());
    RWDBNullIndicator ind;
    int kept = 42;
    rd >> ind >> kept;
    EXPECT_TRUE(ind.isNull());
    EXPECT_EQ(kept, 42);
    rd >> l;
    EXPECT_EQ(l, 0);
    RWDBValue value(5);
    for (size_t c = 2; c < schema.entries(); ++c) {
        rd >> ind;
        EXPECT_TRUE(ind) << c;
        rd >> value;
        EXPECT_TRUE(value.isNull()) << c;
        EXPECT_EQ(value.type(), kinds[c]) << c;
    }
    EXPECT_TRUE(rd.isValid());
    EXPECT_EQ(rd(), 0);
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::endOfFetch);
    EXPECT_TRUE(handled.empty());
}

// Installs a fixed local zone (one hour east of UTC) for one test.
class CetZone {
  public:
    CetZone() { old_ = RWZone::local(&zone_); }
    ~CetZone() { RWZone::local(old_); }

  private:
    RWZoneSimple zone_{-3600, "CET"};
    const RWZone* old_;
};

TEST_F(DbTest, DateTimesTravelAsLocalTimesOfTheKitsZone) {
    const CetZone cet;
    RWDBConnection c = db.connection();  // its session zone is the kit's fixed zone
    exec("CREATE TABLE dts (id int, ts timestamp(0), d date, tz timestamptz)");
    const RWDBDateTime when(RWDate(29, 2, 2024), 23, 59, 58);
    ASSERT_TRUE(c.executeSql("INSERT INTO dts VALUES (1, $1, $1::timestamp::date, $1),"
                             " (2, NULL, NULL, $2)",
                             {RWDBValue(when), RWDBValue(RWDBDateTime())})
                    .isValid());
    RWDBReader rd =
        c.executeSql("SELECT ts, d, tz, extract(timezone FROM tz)::int FROM dts ORDER BY id")
            .table()
            .reader();
    ASSERT_TRUE(rd());
    RWDBDateTime ts;
    RWDate d;
    RWTime tz;
    int offset = 0;
    rd >> ts >> d >> tz >> offset;
    ASSERT_TRUE(rd.isValid()) << rd.status().message();
    EXPECT_EQ(ts, when);
    EXPECT_EQ(d, RWDate(29, 2, 2024));
    EXPECT_EQ(tz, when.toRWTime());
    EXPECT_EQ(offset, 3600);

    ASSERT_TRUE(rd());
    RWDBNullIndicator ind;
    RWDBDateTime kept = when;
    rd >> ind >> kept >> d >> tz;
    EXPECT_TRUE(ind.isNull());
    EXPECT_EQ(kept, when);
    EXPECT_FALSE(d.isValid());
    EXPECT_FALSE(tz.isValid());

    // The server converts in the same zone: midnight UTC is one o'clock here.
    RWDBReader utc =
        c.executeSql("SELECT '2024-01-01 00:00:00+00'::timestamptz::timestamp").table().reader();
    ASSERT_TRUE(utc());
    RWDateTime one;
    utc >> one;
    EXPECT_EQ(one, RWDateTime(RWDate(1, 1, 2024), 1, 0, 0, 0));

    exec(
        "CREATE FUNCTION next_day(INOUT t timestamp(0)) LANGUAGE sql AS $$SELECT t + interval '1 "
        "day'$$");
    RWDBStoredProc proc = db.storedProc("next_day", c);
    EXPECT_EQ(proc.params(c).column(0).type(), RWDBValue::DateTime);
    RWDBDateTime moved = when;
    proc << &moved;
    ASSERT_TRUE(proc.execute(c).isValid()) << proc.status().message();
    ASSERT_TRUE(proc.fetchReturnParams().isValid());
    EXPECT_EQ(moved, RWDBDateTime(RWDate(1, 3, 2024), 23, 59, 58));
}

// Tables read row by row as the server sends them, statements without rows in between.
TEST_F(DbTest, RowByRowResultsReadEachTableInTurn) {
    exec("CREATE TABLE rows_t (n int)");
    RWDBResult r = conn.executeSqlRows(
        "INSERT INTO rows_t VALUES (1), (2); SELECT n, n * 10 AS ten FROM rows_t ORDER BY n;"
        " SELECT 'x'::text AS none WHERE false; UPDATE rows_t SET n = n + 1;"
        " SELECT g FROM generate_series(1, 3) g");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBTable first = r.table();
    ASSERT_EQ(first.numberOfColumns(), 2u);
    EXPECT_EQ(first.schema().column(1).name(), "ten");
    std::vector<int> seen;
    for (RWDBReader rd = first.reader(); rd();) {
        int n = 0, ten = 0;
        rd >> n >> ten;
        seen.push_back(n * 100 + ten);
    }
    EXPECT_EQ(seen, (std::vector<int>{110, 220}));
    RWDBTable empty = r.table();
    EXPECT_EQ(empty.schema().column(0).name(), "none");
    EXPECT_EQ(empty.reader()(), 0);
    RWDBTable series = r.table();  // read only in part: the rest is skipped
    RWDBReader rd = series.reader();
    ASSERT_TRUE(rd());
    int g = 0;
    rd >> g;
    EXPECT_EQ(g, 1);
    EXPECT_EQ(r.table().status().errorCode(), RWDBStatus::endOfFetch);
    EXPECT_EQ(rd(), 0);  // its table has been left
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.rowCount(), 3);
    // The connection is free again.
    RWDBReader sum = conn.executeSql("SELECT sum(n) FROM rows_t").table().reader();
    ASSERT_TRUE(sum());
    long total = 0;
    sum >> total;
    EXPECT_EQ(total, 5);
}

TEST_F(DbTest, RowByRowFailuresShowWhereTheyHappen) {
    conn.setErrorHandler(recordStatus);
    // Before the first table: the result's status at once.
    RWDBResult early = conn.executeSqlRows("SELECT 1 / 0; SELECT 1");
    EXPECT_EQ(early.status().errorCode(), RWDBStatus::serverError);
    EXPECT_EQ(early.table().status().errorCode(), RWDBStatus::endOfFetch);
    EXPECT_EQ(handled.size(), 1u);

    // Within a table: the rows before the failure, then the reader's status.
    RWDBResult late = conn.executeSqlRows("SELECT 10 / (3 - g) FROM generate_series(1, 5) g");
    ASSERT_TRUE(late.isValid());
    RWDBReader rd = late.table().reader();
    std::vector<int> values;
    while (rd()) {
        int v = 0;
        rd >> v;
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<int>{5, 10}));
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::serverError);
    EXPECT_EQ(late.status().errorCode(), RWDBStatus::serverError);
    EXPECT_EQ(handled.size(), 2u);

    // A result dropped before its end leaves the connection usable.
    {
        RWDBResult dropped = conn.executeSqlRows("SELECT g FROM generate_series(1, 100000) g");
        RWDBReader partial = dropped.table().reader();
        ASSERT_TRUE(partial());
    }
    EXPECT_TRUE(conn.executeSql("SELECT 1").isValid());
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(DbTest, ReaderMisuseGivesStatusesAndCallsTheHandler) {
    conn.setErrorHandler(recordStatus);
    RWDBResult r = conn.executeSql("SELECT 'abc'::text AS word, 2147483648::bigint AS big");
    RWDBReader rd = r.table().reader();
    int n = 0;
    rd >> n;  // before the first row
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::invalidPosition);
    ASSERT_TRUE(rd());
    rd >> n;
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::typeConversion);
    rd >> n;  // does not fit an int
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::typeConversion);
    RWCString extra;
    rd >> extra;
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::invalidPosition);
    EXPECT_EQ(rd(), 0);  // end of fetch: no handler call
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_TRUE(handled[1].message().contains("[TYPECONVERSION]"));
}

TEST_F(DbTest, EmptyStringIsWrittenAsNullUnlessSwitchedOff) {
    exec("CREATE TABLE e (id int, s varchar(10))");
    conn.executeSql("INSERT INTO e VALUES ($1, $2)", {RWDBValue(1), RWDBValue("")});
    RWDBManager::emptyStringIsNull(false);
    conn.executeSql("INSERT INTO e VALUES ($1, $2)", {RWDBValue(2), RWDBValue(RWCString())});
    RWDBManager::emptyStringIsNull(true);

    RWDBReader rd = conn.executeSql("SELECT s IS NULL, s FROM e ORDER BY id").table().reader();
    RWCString isNull, s("x");
    RWDBNullIndicator ind;
    ASSERT_TRUE(rd());
    rd >> isNull >> ind >> s;
    EXPECT_EQ(isNull, "t");
    EXPECT_TRUE(ind.isNull());
    ASSERT_TRUE(rd());
    rd >> isNull >> ind >> s;
    EXPECT_EQ(isNull, "f");
    EXPECT_FALSE(ind.isNull());
    EXPECT_EQ(s, "");
}

TEST_F(DbTest, EveryByteButNulRoundTrips) {
    std::string bytes;
    for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
    RWDBReader rd =
        conn.executeSql("SELECT $1::text, length($1::text)", {RWDBValue(RWCString(bytes))})
            .table()
            .reader();
    ASSERT_TRUE(rd());
    RWCString back;
    int length = 0;
    rd >> back >> length;
    EXPECT_EQ(back.str(), bytes);
    EXPECT_EQ(length, 255);
}

TEST_F(DbTest, MultiStatementTextGivesEachResultTableInOrder) {
    db.setErrorHandler(recordStatus);
    RWDBConnection c = db.connection();
    RWDBResult r = c.executeSql(
        "SELECT 1 AS a; CREATE TEMP TABLE m (x int); INSERT INTO m VALUES (10), (20);"
        " SELECT x FROM m ORDER BY x; SELECT 'z' AS last");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    std::vector<std::vector<RWCString>> tables;
    for (RWDBTable t = r.table(); t.isValid(); t = r.table()) {
        tables.emplace_back();
        RWDBReader rd = t.reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            tables.back().push_back(v);
        }
    }
    const std::vector<std::vector<RWCString>> expected{{"1"}, {"10", "20"}, {"z"}};
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(r.table().status().errorCode(), RWDBStatus::endOfFetch);
    EXPECT_TRUE(handled.empty());

    RWDBResult changed = c.executeSql("UPDATE m SET x = x + 1");
    EXPECT_EQ(changed.rowCount(), 2);
}

TEST_F(DbTest, ServerErrorsCarryOracleNumbersAndReachTheInheritedHandler) {
    exec("CREATE TABLE u (id int PRIMARY KEY)");
    exec("INSERT INTO u VALUES (1)");
    exec(
        "CREATE FUNCTION app_fail() RETURNS void LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'no entity instances' USING ERRCODE = 'U0200'; END$$");
    db.setErrorHandler(recordStatus);
    RWDBConnection c = db.connection();  // inherits the handler
    struct Case {
        const char* sql;
        long oracle;
        const char* vendorPrefix;
        const char* sqlState;
    } cases[] = {
        {"INSERT INTO u VALUES (1)", 1, "ORA-00001: duplicate key", "23505"},
        {"SELECT app_fail()", 20200, "ORA-20200: no entity instances", "U0200"},
        {"SELECT * FROM no_such_table", 942, "ORA-00942: ", "42P01"},
        {"SELECT 1/0", 1476, "ORA-01476: division by zero", "22012"},
        {"SELECT 'x'::int", 1722, "ORA-01722: ", "22P02"},
    };
    for (const Case& k : cases) {
        handled.clear();
        RWDBResult r = c.executeSql(k.sql);
        const RWDBStatus s = r.status();
        EXPECT_EQ(s.errorCode(), RWDBStatus::serverError) << k.sql;
        EXPECT_EQ(s.vendorError1(), k.oracle) << k.sql;
        EXPECT_TRUE(s.vendorMessage1().view().starts_with(k.vendorPrefix)) << s.vendorMessage1();
        EXPECT_TRUE(s.message().view().starts_with("[SERVERERROR] ")) << s.message();
        EXPECT_EQ(s.sqlState(), k.sqlState);
        ASSERT_EQ(handled.size(), 1u) << k.sql;
        EXPECT_EQ(handled[0].vendorError1(), k.oracle);
        EXPECT_TRUE(c.isValid());
    }
    // The detail goes to the second vendor message.
    handled.clear();
    EXPECT_TRUE(
        c.executeSql("INSERT INTO u VALUES (1)").status().vendorMessage2().contains("(id)=(1)"));
}

TEST_F(DbTest, TransactionsCommitRollBackAndRecoverFromAFailedStatement) {
    exec("CREATE TABLE tx (id int PRIMARY KEY)");
    EXPECT_TRUE(conn.beginTransaction().isValid());
    exec("INSERT INTO tx VALUES (1)");
    EXPECT_TRUE(conn.rollbackTransaction().isValid());
    EXPECT_FALSE(conn.inTransaction());

    conn.beginTransaction();
    exec("INSERT INTO tx VALUES (2)");
    EXPECT_FALSE(conn.executeSql("INSERT INTO tx VALUES (2)").isValid());
    EXPECT_TRUE(conn.inTransaction());  // aborted, still open
    EXPECT_FALSE(conn.executeSql("SELECT 1").isValid());
    conn.rollbackTransaction();
    EXPECT_FALSE(conn.inTransaction());

    conn.beginTransaction();
    exec("INSERT INTO tx VALUES (3)");
    EXPECT_TRUE(conn.commitTransaction().isValid());
    RWDBReader rd = conn.executeSql("SELECT string_agg(id::text, ',') FROM tx").table().reader();
    RWCString ids;
    ASSERT_TRUE(rd());
    rd >> ids;
    EXPECT_EQ(ids, "3");
}

TEST_F(DbTest, CommittingATransactionThatAFailedStatementAbortedFails) {
    exec("CREATE TABLE txc (id int PRIMARY KEY)");
    conn.setErrorHandler(recordStatus);
    conn.beginTransaction();
    exec("INSERT INTO txc VALUES (1)");
    EXPECT_FALSE(conn.executeSql("INSERT INTO txc VALUES (1)").isValid());
    handled.clear();
    // The server answers COMMIT with a rollback here: the commit failed.
    const RWDBStatus s = conn.commitTransaction();
    EXPECT_EQ(s.errorCode(), RWDBStatus::serverError);
    EXPECT_EQ(s.vendorError1(), 2091);
    EXPECT_TRUE(s.vendorMessage1().contains("ORA-02091"));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(conn.status().vendorError1(), 2091);
    EXPECT_FALSE(conn.inTransaction());
    RWDBReader rd = conn.executeSql("SELECT count(*) FROM txc").table().reader();
    int n = -1;
    ASSERT_TRUE(rd());
    rd >> n;
    EXPECT_EQ(n, 0);
    // Committing outside a transaction is no failure (the server only warns).
    EXPECT_TRUE(conn.commitTransaction().isValid());
}

TEST_F(DbTest, StoredProcedureWithInOutInOutParametersAndAReturnValue) {
    exec("CREATE SCHEMA calc");
    exec(
        "CREATE FUNCTION calc.scale(factor int, INOUT label text, OUT scaled double precision,"
        " OUT return_value int) LANGUAGE plpgsql AS $$BEGIN"
        "  scaled := coalesce(factor, 0) * 1.5; label := coalesce(label, '<null>') || '!';"
        "  return_value := length(label); RAISE NOTICE 'scaled %', scaled; END$$");
    conn.clearNotices();

    RWDBStoredProc proc = db.storedProc("CALC.Scale", conn);
    ASSERT_TRUE(proc.isValid()) << proc.status().message();
    EXPECT_TRUE(proc.exists(conn, false));
    const RWDBSchema params = proc.params(conn, false);
    ASSERT_EQ(params.entries(), 3u);
    const RWDBColumn::ParamType directions[] = {RWDBColumn::inParameter, RWDBColumn::inOutParameter,
                                                RWDBColumn::outParameter};
    const RWDBValue::ValueType kinds[] = {RWDBValue::Int, RWDBValue::String, RWDBValue::Double};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(params[i].paramType(), directions[i]) << i;
        EXPECT_EQ(params[i].type(), kinds[i]) << i;
    }
    EXPECT_EQ(params.asString(), "factor, label, scaled");

    RWCString label = "ab";
    double scaled = -1;
    proc << 4 << &label << &scaled;
    RWDBResult r = proc.execute(conn);
    ASSERT_TRUE(r.status().isValid()) << r.status().message();
    ASSERT_TRUE(proc.fetchReturnParams().isValid());
    EXPECT_EQ(label, "ab!");
    EXPECT_EQ(scaled, 6.0);
    EXPECT_EQ(proc.returnValue().asInt(), 3);
    EXPECT_FALSE(proc.isNull(1));
    EXPECT_FALSE(proc.isNull(2));
    RWCString notice;
    EXPECT_TRUE(conn.nextNotice(notice));
    EXPECT_EQ(notice, "scaled 6");

    // A new binding list after execute; nulls in, values out.
    RWCString empty;
    proc << rwdbNull << &empty << &scaled;
    EXPECT_TRUE(proc.isNull(0));
    proc.execute(conn);
    proc.fetchReturnParams();
    EXPECT_EQ(empty, "<null>!");
    EXPECT_EQ(scaled, 0.0);

    // Built from the parameters alone (no catalog look-up), it calls the same function.
    RWDBStoredProc cached = db.storedProc("calc.scale", conn, params, RWDBColumn());
    ASSERT_TRUE(cached.isValid());
    RWCString again = "x";
    cached << 2 << &again << &scaled;
    ASSERT_TRUE(cached.execute(conn).isValid());
    cached.fetchReturnParams();
    EXPECT_EQ(again, "x!");
    EXPECT_EQ(cached.returnValue().asInt(), 2);

    RWDBTable listed = db.dbStoredProcedures(conn, "calc.scale");
    EXPECT_EQ(listed.numberOfRows(), 1u);
}

TEST_F(DbTest, StoredProcedureKindsAndFailures) {
    exec("CREATE FUNCTION twice(n int) RETURNS int LANGUAGE sql AS 'SELECT n * 2'");
    exec(
        "CREATE FUNCTION upto(n int) RETURNS SETOF int LANGUAGE sql AS 'SELECT generate_series(1, "
        "n)'");
    exec("CREATE FUNCTION over(n int) RETURNS int LANGUAGE sql AS 'SELECT n'");
    exec("CREATE FUNCTION over(s text) RETURNS text LANGUAGE sql AS 'SELECT s'");
    db.setErrorHandler(recordStatus);

    RWDBStoredProc twice = db.storedProc("twice", conn);
    twice << 21;
    RWDBResult r = twice.execute(conn);
    EXPECT_EQ(r.table().status().errorCode(), RWDBStatus::endOfFetch);
    EXPECT_EQ(twice.returnValue().asInt(), 42);
    EXPECT_EQ(twice.returnValue().type(), RWDBValue::Int);

    RWDBStoredProc upto = db.storedProc("upto", conn);
    upto << 3;
    RWDBReader rd = upto.execute(conn).table().reader();
    int sum = 0;
    for (int v = 0; rd(); sum += v) rd >> v;
    EXPECT_EQ(sum, 6);
    EXPECT_TRUE(upto.returnValue().isNull());

    // Unknown: no handler call at the look-up, the caller asks exists().
    RWDBStoredProc missing = db.storedProc("no_such.proc", conn);
    EXPECT_FALSE(missing.exists(conn, false));
    EXPECT_FALSE(missing.params(conn, false).isValid());
    EXPECT_TRUE(handled.empty());

    RWDBStoredProc overloaded = db.storedProc("over", conn);
    EXPECT_TRUE(overloaded.exists(conn, false));
    EXPECT_EQ(overloaded.params(conn, false).status().errorCode(), RWDBStatus::invalidUsage);

    // A wrong argument list is invalid usage.
    RWDBStoredProc noList = db.storedProc("twice", conn, RWDBSchema(), RWDBColumn());
    noList << 1 << 2;
    const RWDBStatus s = noList.execute(conn).status();
    EXPECT_EQ(s.errorCode(), RWDBStatus::invalidUsage);
    EXPECT_TRUE(s.message().view().starts_with("[INVALIDUSAGE] ")) << s.message();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(noList.fetchReturnParams().errorCode(), RWDBStatus::invalidUsage);
}

TEST_F(DbTest, NoticesAreCollectedPerConnectionAndDbmsOutputDisableClearsThem) {
    RWDBConnection other = db.connection();
    exec("DO $$BEGIN RAISE NOTICE 'one'; RAISE NOTICE 'two'; RAISE WARNING 'not output'; END$$");
    EXPECT_EQ(conn.noticeCount(), 2u);
    EXPECT_EQ(other.noticeCount(), 0u);
    RWCString line;
    ASSERT_TRUE(conn.nextNotice(line));
    EXPECT_EQ(line, "one");
    RWDBStoredProc disable = db.storedProc("DBMS_OUTPUT.DISABLE", conn);
    ASSERT_TRUE(disable.execute(conn).isValid()) << disable.status().message();
    EXPECT_EQ(conn.noticeCount(), 0u);
}

TEST_F(DbTest, CopiesShareOneSessionThatEndsWithTheLastHandle) {
    int pid;
    {
        RWDBConnection first = db.connection();
        RWDBConnection copy = first;
        pid = first.sessionId();
        ASSERT_NE(pid, 0);
        EXPECT_EQ(copy.sessionId(), pid);
        exec("CREATE TABLE h (x int)");
        first.executeSql("CREATE TEMP TABLE mine (x int)");
        EXPECT_TRUE(copy.executeSql("SELECT * FROM mine").isValid());  // same session
        first = RWDBConnection();
        EXPECT_TRUE(copy.isValid());
        EXPECT_TRUE(copy.ping());
    }
    EXPECT_TRUE(sessionGone(pid));

    const RWDBConnection none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.status().errorCode(), RWDBStatus::notInitialized);
    EXPECT_EQ(RWDBDatabase().status().errorCode(), RWDBStatus::notInitialized);
}

TEST_F(DbTest, ASessionKilledThroughItsIdLosesItsConnection) {
    RWDBConnection victim = db.connection();
    victim.setErrorHandler(recordStatus);
    const int pid = victim.sessionId();
    EXPECT_TRUE(conn.terminateSession(pid));
    EXPECT_FALSE(victim.ping());
    EXPECT_FALSE(victim.isValid());
    const RWDBStatus s = victim.executeSql("SELECT 1").status();
    EXPECT_EQ(s.errorCode(), RWDBStatus::notConnected);
    EXPECT_FALSE(victim.status().isValid());

    // Without ping, the next statement finds out.
    RWDBConnection second = db.connection();
    second.setErrorHandler(recordStatus);
    handled.clear();
    EXPECT_TRUE(conn.terminateSession(second.sessionId()));
    const RWDBStatus lost = second.executeSql("SELECT 1").status();
    EXPECT_FALSE(lost.isValid());
    EXPECT_TRUE(lost.sqlState() == "57P01" || lost.sqlState() == "08006") << lost.sqlState();
    EXPECT_TRUE(lost.vendorError1() == 28 || lost.vendorError1() == 3113) << lost.vendorError1();
    EXPECT_FALSE(second.isValid());
    EXPECT_EQ(handled.size(), 1u);

    EXPECT_FALSE(conn.terminateSession(pid));  // gone already
}

TEST_F(DbTest, CloseFromAnotherThreadCancelsTheRunningStatement) {
    RWDBConnection busy = db.connection();
    RWDBStatus seen;
    std::thread reader([&] { seen = busy.executeSql("SELECT pg_sleep(60)").status(); });
    ASSERT_TRUE(waitForActive(busy.sessionId(), "pg_sleep(60)"));
    busy.close();
    reader.join();
    EXPECT_EQ(seen.errorCode(), RWDBStatus::serverError);
    EXPECT_EQ(seen.sqlState(), "57014");
    EXPECT_EQ(seen.vendorError1(), 1013);
    EXPECT_FALSE(busy.isValid());
    EXPECT_EQ(busy.executeSql("SELECT 1").status().errorCode(), RWDBStatus::notConnected);
}

TEST_F(DbTest, DatabasesCheckTheirModuleAndLogIn) {
    RWDBManager::setErrorHandler(recordStatus);
    RWDBDatabase unknown =
        RWDBManager::database("UNKNOWN", tvtest::TestDatabase::instance().name(), "", "", "");
    RWDBDatabase nobody = RWDBManager::database(
        "liboci6312d10g.so", tvtest::TestDatabase::instance().name(), "no_such_role", "", "");
    RWDBManager::setErrorHandler(nullptr);
    EXPECT_EQ(unknown.status().errorCode(), RWDBStatus::vendorLib);
    EXPECT_TRUE(unknown.status().message().contains("[VENDORLIB]"));
    EXPECT_EQ(nobody.status().errorCode(), RWDBStatus::notConnected);
    EXPECT_EQ(nobody.status().vendorError1(), 1017);
    ASSERT_EQ(handled.size(), 2u);

    RWDBConnection c = unknown.connection();
    EXPECT_FALSE(c.isValid());
    EXPECT_EQ(c.status().errorCode(), RWDBStatus::vendorLib);
    EXPECT_FALSE(c.executeSql("SELECT 1").isValid());

    RWDBDatabase nine =
        RWDBManager::database("liboci6312d9i.so", tvtest::TestDatabase::instance().name(),
                              tvtest::envText("DBUSER"), "", "");
    EXPECT_TRUE(nine.isValid()) << nine.status().message();
    EXPECT_EQ(nine.serverName(), tvtest::TestDatabase::instance().name());
    EXPECT_EQ(nine.connection().database().serverName(), nine.serverName());
    nine.defaultConnections(0);
    EXPECT_TRUE(nine.connection().isValid());
}

}  // namespace
