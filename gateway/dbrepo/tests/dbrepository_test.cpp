// The database repository against the test database: packages built in code, tables made
// by the tests, the pool's connections.
#include "dbrepo/dbrepository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/value.h"
#include "gwmodel/package.h"
#include "kit/thread.h"
#include "kitext/stringcollection.h"
#include "sysutil/passwordcollector.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

namespace {

// Counts its calls and ends the read after `limit` of them.
class CountingStatus : public CvStatusProvider {
  public:
    explicit CountingStatus(int limit = 1 << 30) : _limit(limit) {}
    void checkStatus(int mayThrow) override {
        ++calls;
        lastArgument = mayThrow;
        if (calls >= _limit) throw CvException("Client disconnect");
    }
    int calls = 0;
    int lastArgument = -1;

  private:
    int _limit;
};

// Counts its calls and runs a statement of its own inside the load's transaction.
class RecordingClient : public CvDbRepositoryClient {
  public:
    void prepare(CvDbRepository*, CvPackage*, RWDBConnection& c) override {
        ++prepared;
        inTransaction = c.inTransaction();
    }
    void postop(CvDbRepository*, CvPackage*, RWDBConnection&) override { ++postops; }
    void postUpload(CvDbRepository*, CvPackage*) override { ++uploads; }
    int prepared = 0, postops = 0, uploads = 0;
    bool inTransaction = false;
};

class DbRepositoryTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The log-in's password comes from libpq's sources, as the pool's definitions have none.
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        exec("DROP TABLE IF EXISTS t_cell");
        exec("CREATE TABLE t_cell (id int, name varchar(20), v float8, f real, ts timestamp(0),"
             " u bigint, d timestamp(0))");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void exec(const RWCString& sql) {
        RWDBResult r = admin.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    void fill(int rows) {
        exec(RWCString("INSERT INTO t_cell SELECT g, 'cell ' || g,"
                       " CASE WHEN g % 100 = 0 THEN NULL ELSE g * 0.5 END, 0.1,"
                       " timestamp '2005-03-01 00:00:00' + g * interval '1 second', 4294967295,"
                       " NULL FROM generate_series(1, ") +
             std::to_string(rows).c_str() + ") g");
    }

    // A package of the table's columns and a repository over it.
    std::unique_ptr<CvDbRepository> repository(int arraySize, const char* condition,
                                               CvStatusProvider* status = nullptr,
                                               CvDbRepositoryClient* client = nullptr) {
        package = std::make_unique<CvPackage>("CELL", nullptr);
        package->addAttributeColumn("id", INT);
        package->addAttributeColumn("name", STRING);
        package->addAttributeColumn("v", DOUBLE);
        package->addAttributeColumn("f", FLOAT);
        package->addAttributeColumn("ts", TIME);
        package->addAttributeColumn("u", UINT);
        package->addAttributeColumn("d", DATE);
        auto r = std::make_unique<CvDbRepository>(package.get(), arraySize, client, 0, status);
        CvNamedValuePairs pairs;
        pairs.add("SID", tvtest::TestDatabase::instance().name());
        pairs.add("User", tvtest::envText("DBUSER"));
        pairs.add("Condition", condition);
        r->configure(pairs);
        return r;
    }
    static void field(CvDbRepository& r, const char* name, const char* alias = nullptr) {
        CvNamedValuePairs attributes;
        if (alias) attributes.add("Alias", alias);
        r.addField(name, attributes);
    }
    CvValue cell(CvObjectBody* o, const char* column) {
        return CvValue(package->column(column)->value(o->rowRef()));
    }
    int sessionsIn(const char* what) {
        RWDBReader rd = admin
                            .executeSql(
                                "SELECT count(*) FROM pg_stat_activity WHERE query LIKE $1"
                                " AND state = 'active' AND pid <> pg_backend_pid() AND datname = "
                                "current_database()",
                                {RWDBValue(RWCString("%") + what + "%")})
                            .table()
                            .reader();
        int n = -1;
        if (rd()) rd >> n;
        return n;
    }

    RWDBConnection admin;
    std::unique_ptr<CvPackage> package;
};

TEST_F(DbRepositoryTest, StatementTextFromFieldsAliasesAndCondition) {
    auto r = repository(16, "from t_cell");
    EXPECT_EQ(r->sql(), "select * from t_cell");
    field(*r, "id");
    field(*r, "v", "v*2");
    EXPECT_EQ(r->sql(), "select id, v*2 from t_cell");
}

TEST_F(DbRepositoryTest, LoadsRowsInIdOrderWithNullsAndTellsTheStatusProviderPerBlock) {
    fill(2500);
    CountingStatus status;
    RecordingClient client;
    auto r = repository(1024, "from t_cell order by id", &status, &client);
    field(*r, "id");
    field(*r, "name");
    field(*r, "v");
    EXPECT_EQ(r->load(nullptr), 2500);
    EXPECT_EQ(status.calls, 3);
    EXPECT_EQ(status.lastArgument, 1);
    EXPECT_EQ(client.prepared, 1);
    EXPECT_TRUE(client.inTransaction);
    EXPECT_EQ(client.postops, 1);
    EXPECT_FALSE(r->connection());  // released by postop
    const CvObjectList& objects = r->objectList();
    ASSERT_EQ(objects.entries(), 2500);
    for (int i = 0; i < objects.entries(); ++i) {
        const int id = i + 1;
        ASSERT_EQ(cell(objects[i], "id").getInt(), id);
        ASSERT_EQ(cell(objects[i], "name").getString(), RWEString::format("cell %d", id));
        if (id % 100 == 0)
            ASSERT_TRUE(cell(objects[i], "v").isNull()) << id;
        else
            ASSERT_EQ(cell(objects[i], "v").getDouble(), id * 0.5);
    }
    r->uploadObjects(nullptr);
    EXPECT_EQ(client.uploads, 1);
    EXPECT_EQ(package->nFilterables(), 2500);
}

TEST_F(DbRepositoryTest, BlocksThatSpanSegmentsContinueInTheNextSegment) {
    fill(2100);  // blocks of 1000 over segments of 1024 rows
    auto r = repository(1000, "from t_cell order by id");
    field(*r, "v");
    field(*r, "id");
    ASSERT_EQ(r->load(nullptr), 2100);
    for (int i = 0; i < 2100; ++i) {
        const int id = i + 1;
        ASSERT_EQ(cell(r->objectList()[i], "id").getInt(), id);
        ASSERT_EQ(cell(r->objectList()[i], "v").isNull() != 0, id % 100 == 0) << id;
    }
}

TEST_F(DbRepositoryTest, AliasFeedsTheFieldsColumnAndTypesKeepTheirBits) {
    fill(3);
    auto r = repository(2, "from t_cell order by id");
    field(*r, "id");
    field(*r, "v", "v * 2");
    field(*r, "f");
    field(*r, "u");
    field(*r, "ts");
    ASSERT_EQ(r->load(nullptr), 3);
    CvObjectBody* second = r->objectList()[1];
    EXPECT_EQ(cell(second, "v").getDouble(), 2.0);
    EXPECT_EQ(cell(second, "f").getDouble(), 0.10000000149011612);
    EXPECT_EQ(cell(second, "u").getInt(), -1);
    const CvRowRef ref = second->rowRef();
    EXPECT_EQ(package->column("ts")->segment(ref.segment)->timeValue(ref.row),
              RWDBDateTime(RWDate(1, 3, 2005), 0, 0, 2).toRWTime());
}

TEST_F(DbRepositoryTest, EmptyResultAllocatesNothingAndReadAnswersTheList) {
    fill(5);
    CountingStatus status;
    auto r = repository(8, "from t_cell where id < 0", &status);
    field(*r, "id");
    EXPECT_EQ(r->load(nullptr), 0);
    EXPECT_EQ(status.calls, 0);
}

TEST_F(DbRepositoryTest, WithoutFieldsEveryRowStillMakesAnObject) {
    fill(7);
    auto r = repository(3, "from t_cell");
    EXPECT_EQ(r->sql(), "select * from t_cell");
    EXPECT_EQ(r->load(nullptr), 7);
}

TEST_F(DbRepositoryTest, ProgressLinesAtMostAboutEveryHundredThousandRows) {
    fill(250000);
    auto r = repository(1024, "from t_cell");
    field(*r, "id");
    tvtest::CaptureStderr err;
    EXPECT_EQ(r->load(nullptr), 250000);
    const std::string text = err.text();
    EXPECT_NE(text.find("Rows read =  100352"), std::string::npos) << text;
    EXPECT_NE(text.find("Rows read =  200704"), std::string::npos) << text;
    size_t lines = 0;
    for (size_t at = text.find("Rows read = "); at != std::string::npos;
         at = text.find("Rows read = ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(text.find("Initializing the query"), std::string::npos);
    EXPECT_NE(text.find("Fetching the query result"), std::string::npos);
}

TEST_F(DbRepositoryTest, FieldsThatCannotBeReadAreRefusedBeforeAnyRow) {
    fill(3);
    const struct {
        const char* field;
        const char* expected;
    } cases[] = {
        {"d", "Field d of package CELL has the type DATE"},
        {"nosuch", "Column name from repository not found in package definition: CELL.nosuch"},
    };
    for (const auto& c : cases) {
        CountingStatus status;
        auto r = repository(2, "from t_cell", &status);
        field(*r, "id");
        field(*r, c.field, "id");  // the statement is valid: the package refuses the field
        field(*r, "v");
        try {
            r->load(nullptr);
            ADD_FAILURE() << c.field << ": no exception";
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.why()).find(c.expected), std::string::npos) << e.why();
        }
        EXPECT_EQ(status.calls, 0) << c.field;
        EXPECT_EQ(r->objectList().entries(), 0);
        EXPECT_FALSE(r->connection());
    }
}

TEST_F(DbRepositoryTest, ValuesTheirFieldCannotHoldFailTheLoadNamingTableColumnAndRow) {
    const struct {
        const char* field;  // of the package: id INT, u UINT, v DOUBLE
        const char* type;   // of the table's column x
        const char* bad;    // row 2; row 1 holds 1
        const char* shown;  // the value's text in the message
    } cases[] = {
        {"id", "bigint", "2147483648", "2147483648"},  {"id", "bigint", "5000000000", "5000000000"},
        {"u", "bigint", "4294967296", "4294967296"},   {"u", "bigint", "-5", "-5"},
        {"v", "numeric", "1e400", "10000000000"},      {"id", "text", "'12abc'", "12abc"},
        {"id", "text", "' 7'", "\" 7\""},               {"id", "numeric", "2.7", "2.7"},
    };
    // Every table first: a failed load's session keeps its read lock until the pool drops it.
    int n = 0;
    for (const auto& c : cases) {
        const std::string table = "t_vals" + std::to_string(++n);
        exec(RWCString("DROP TABLE IF EXISTS ") + table.c_str() + "; CREATE TABLE " + table.c_str() + " (n int, x " +
             c.type + "); INSERT INTO " + table.c_str() + " VALUES (1, 1), (2, " + c.bad + ")");
    }
    exec("DROP TABLE IF EXISTS t_whole; CREATE TABLE t_whole (n int, x numeric); INSERT INTO t_whole VALUES (1, 7.000)");
    n = 0;
    for (const auto& c : cases) {
        const std::string table = "t_vals" + std::to_string(++n);
        const std::string where = std::string(c.field) + " from " + c.bad;
        for (int arraySize : {1, 4}) {
            auto r = repository(arraySize, ("from " + table + " order by n").c_str());
            field(*r, c.field, "x");
            try {
                r->load(nullptr);
                ADD_FAILURE() << where << ": no exception";
            } catch (const CvException& e) {
                const std::string text = e.asString().data();
                for (const std::string& part : {std::string("column x, row 2"), std::string(c.shown), "from " + table})
                    EXPECT_NE(text.find(part), std::string::npos) << where << ": " << part << "\n" << text;
            }
            EXPECT_EQ(r->objectList().entries(), 0) << where;
        }
    }
    // A decimal text holding a whole number still reads.
    auto r = repository(4, "from t_whole");
    field(*r, "id", "x");
    ASSERT_EQ(r->load(nullptr), 1);
    EXPECT_EQ(cell(r->objectList()[0], "id").getInt(), 7);
}

// Rows read through COPY: the objects of the plain read, the same failure for a value the
// field cannot hold, and a cancel from another thread still ends the read.
TEST_F(DbRepositoryTest, ReadsThroughCopyGiveThePlainReadsObjectsAndFailures) {
    fill(1500);
    exec("UPDATE t_cell SET name = (ARRAY[E'tab\\tx', E'nl\\ny', E'back\\\\z', '\\N', '', "
         "chr(233)])[id % 6 + 1], f = CASE WHEN id % 7 = 0 THEN NULL ELSE id * 0.25 END, "
         "ts = CASE WHEN id % 9 = 0 THEN NULL ELSE ts END, u = CASE WHEN id % 2 = 0 THEN id "
         "ELSE u END WHERE id % 3 <> 0");
    std::vector<std::string> rows[2];
    for (int byCopy = 0; byCopy < 2; ++byCopy) {
        auto r = repository(256, "from t_cell order by id");
        r->readByCopy(byCopy == 1);
        for (const char* name : {"id", "name", "v", "f", "ts", "u"}) field(*r, name);
        ASSERT_EQ(r->load(nullptr), 1500) << byCopy;
        const CvObjectList& objects = r->objectList();
        for (int i = 0; i < objects.entries(); ++i) {
            std::string row;
            for (const char* name : {"id", "name", "v", "f", "ts", "u"}) {
                const CvValue v = cell(objects[i], name);
                row += v.isNull() ? std::string("<null>") : std::string(v.getString().data());
                row += '|';
            }
            rows[byCopy].push_back(row);
        }
    }
    ASSERT_EQ(rows[0].size(), 1500u);
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[1][0], "1|nl\ny|0.5|0.25|2005/03/01 00:00:01|-1|");  // UINT as its bits

    exec("DROP TABLE IF EXISTS t_bad; CREATE TABLE t_bad (n int, x text); INSERT INTO t_bad "
         "VALUES (1, '1'), (2, '12abc')");
    std::string failures[2];
    for (int byCopy = 0; byCopy < 2; ++byCopy) {
        auto r = repository(4, "from t_bad order by n");
        r->readByCopy(byCopy == 1);
        field(*r, "id", "x");
        try {
            r->load(nullptr);
        } catch (const CvException& e) {
            failures[byCopy] = e.asString().data();
        }
        EXPECT_EQ(r->objectList().entries(), 0);
    }
    EXPECT_NE(failures[0].find("column x, row 2"), std::string::npos) << failures[0];
    EXPECT_EQ(failures[1], failures[0]);

    auto r = repository(4, "from (select 1 as id from pg_sleep(30)) s");
    r->readByCopy(true);
    field(*r, "id");
    std::string failure;
    RWThread worker = RWThreadFunction::make([&] {
        try {
            r->load(nullptr);
            failure = "no exception";
        } catch (const CvException& e) {
            failure = e.asString().data();
        }
    });
    worker.start();
    for (int i = 0; i < 500 && sessionsIn("pg_sleep(30)") != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sessionsIn("pg_sleep(30)"), 1);
    CvDbRepository::cancelThreadQueries(worker.threadId());
    worker.join();
    EXPECT_NE(failure.find("1013"), std::string::npos) << failure;
}

TEST_F(DbRepositoryTest, StatusProviderExceptionEndsTheReadAndTidies) {
    fill(50);
    CountingStatus status(2);
    auto r = repository(10, "from t_cell", &status);
    field(*r, "id");
    try {
        r->load(nullptr);
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Client disconnect");
        const std::string context = e.context().data();
        EXPECT_NE(context.find("CvDbRepository: Executing SQL: "), std::string::npos);
        EXPECT_NE(context.find("CvDbRepository::read"), std::string::npos);
    }
    EXPECT_EQ(r->objectList().entries(), 0);
    EXPECT_FALSE(r->connection());
    // The next load starts afresh on a new connection.
    CountingStatus fine;
    auto again = repository(10, "from t_cell", &fine);
    field(*again, "id");
    EXPECT_EQ(again->load(nullptr), 50);
}

TEST_F(DbRepositoryTest, EmptyConditionFailsWithTheStatement) {
    auto r = repository(4, "");
    field(*r, "id");
    try {
        r->load(nullptr);
        FAIL() << "no exception";
    } catch (const CvDBException& e) {
        EXPECT_NE(std::string(e.context().data()).find("select id "), std::string::npos);
    }
}

TEST_F(DbRepositoryTest, MissingInitializeProcedureIsTracedAndTheLoadGoesOn) {
    fill(4);
    exec("DROP FUNCTION rg_common.initialize()");
    auto r = repository(4, "from t_cell");
    field(*r, "id");
    tvtest::CaptureStderr err;
    EXPECT_EQ(r->load(nullptr), 4);
    EXPECT_NE(err.text().find("Failed with an exception."), std::string::npos) << err.text();
    exec("CREATE FUNCTION rg_common.initialize() RETURNS void LANGUAGE plpgsql AS"
         " $$BEGIN NULL; END$$");
}

TEST_F(DbRepositoryTest, CancelThreadQueriesEndsAReadOnAnotherThread) {
    auto r = repository(4, "from (select 1 as id from pg_sleep(30)) s");
    r->configure([] {
        CvNamedValuePairs p;
        p.add("ConnectionPolicy", "VIRGIN");
        return p;
    }());
    EXPECT_EQ(r->connectionPolicy(), 1);
    field(*r, "id");
    std::string failure;
    std::atomic<bool> done{false};
    RWThread worker = RWThreadFunction::make([&] {
        try {
            r->load(nullptr);
            failure = "no exception";
        } catch (const CvDBException& e) {
            failure = std::string(e.context().data()) + "|" + e.code().data();
        } catch (const CvException& e) {
            failure = std::string("CvException only: ") + e.why();
        }
        done = true;
    });
    worker.start();
    const unsigned tid = worker.threadId();
    for (int i = 0; i < 500 && sessionsIn("pg_sleep(30)") != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sessionsIn("pg_sleep(30)"), 1);
    ASSERT_TRUE(CvDbRepository::getConnection(tid));
    const auto start = std::chrono::steady_clock::now();
    CvDbRepository::cancelThreadQueries(tid);
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(done.load());
    EXPECT_NE(failure.find("CvDbRepository: Executing SQL: "), std::string::npos) << failure;
    EXPECT_NE(failure.find("CvDbRepository::read"), std::string::npos) << failure;
    EXPECT_NE(failure.find("1013"), std::string::npos) << failure;
    EXPECT_FALSE(CvDbRepository::getConnection(tid));
    for (int i = 0; i < 250 && sessionsIn("pg_sleep(30)") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sessionsIn("pg_sleep(30)"), 0);
    CvDbRepository::cancelThreadQueries(tid);  // no entry: nothing
}

TEST_F(DbRepositoryTest, ConfigurationKeysAndPolicyWords) {
    auto r = repository(4, "from a");
    const struct {
        const char* policy;
        int expected;
    } cases[] = {{"Virgin", 1}, {"other", 1}, {"POOLED", 0}, {"virgins", 0}, {"virgin", 1}};
    for (const auto& c : cases) {
        CvNamedValuePairs p;
        p.add("ConnectionPolicy", c.policy);
        r->configure(p);
        EXPECT_EQ(r->connectionPolicy(), c.expected) << c.policy;
    }
    CvNamedValuePairs p;
    p.add("condition", "ignored");  // keys are exact
    p.add("Condition", "from b");
    p.add("Condition", "from c");  // the later pair wins
    p.add("DateTimeFormat", "YYYY");
    r->configure(p);
    EXPECT_EQ(r->condition(), "from c");
    EXPECT_EQ(r->dateTimeFormat(), "YYYY");
}

TEST_F(DbRepositoryTest, DefinitionHidesOrKeepsThePasswordAsConfigured) {
    auto r = repository(4, "from t_cell");
    // The process's log-in password, which the definition's empty password takes for the
    // log-in, never reaches the written definition.
    const bool wasCollected = PasswordCollector::init_.load();
    const RWEString wasCached = PasswordCollector::_cachedPassword_;
    PasswordCollector::_cachedPassword_ = "s3cret";
    PasswordCollector::init_ = true;
    r->configure([] {
        CvNamedValuePairs p;
        p.add("Password", "");
        return p;
    }());
    PasswordCollector::_cachedPassword_ = wasCached;
    PasswordCollector::init_ = wasCollected;
    EXPECT_EQ(r->connectionDef().password(), "s3cret");
    field(*r, "id");
    field(*r, "v", "v*2");
    for (int hide : {0, 1}) {
        CvXMLElement parent(nullptr, "GATEWAY");
        r->xmlSchema(&parent, hide);
        const std::string text = CvXMLio::writeToString(&parent).data();
        EXPECT_NE(text.find("Type=\"DATABASE\""), std::string::npos) << text;
        EXPECT_NE(text.find("Name=\"CELL\""), std::string::npos) << text;
        EXPECT_EQ(text.find("Comment"), std::string::npos) << text;
        EXPECT_NE(text.find(hide ? "Password=\"#####\"" : "Password=\"\""), std::string::npos)
            << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_NE(text.find("<DATAMEMBER Name=\"id\" Alias=\"\""), std::string::npos) << text;
        EXPECT_NE(text.find("<DATAMEMBER Name=\"v\" Alias=\"v*2\""), std::string::npos) << text;
    }
}

TEST_F(DbRepositoryTest, SessionDateFormatIsBoundNotSpliced) {
    auto r = repository(4, "from t_cell");
    r->configure([] {
        CvNamedValuePairs p;
        p.add("DateTimeFormat", "YYYY'; drop table t_cell; --");
        return p;
    }());
    r->connect();
    r->setDateTimeFormat();
    RWDBReader rd =
        r->connection()->executeSql("select current_setting('cv.nls_date_format')").table().reader();
    RWCString value;
    ASSERT_TRUE(rd());
    rd >> value;
    EXPECT_EQ(value, "YYYY'; drop table t_cell; --");
    r->disconnect();
    exec("SELECT count(*) FROM t_cell");  // still there
}

// Run as a child with CV_DEVELOPMENT set (the switch is read when the library loads): the
// definition has a Comment exactly when DBREPO_EXPECT_COMMENT is "1".
TEST(DbRepositoryDefinition, CommentOnlyInDevelopmentChild) {
    const char* expect = std::getenv("DBREPO_EXPECT_COMMENT");
    if (!expect) GTEST_SKIP() << "runs as a child of CommentFollowsTheDevelopmentSwitch";
    CvPackage package("CELL", nullptr);
    CvDbRepository r(&package, 4, nullptr, 0, nullptr);
    CvNamedValuePairs pairs;
    pairs.add("Comment", "cells of the north");
    r.configure(pairs);
    CvXMLElement parent(nullptr, "GATEWAY");
    r.xmlSchema(&parent, 1);
    const std::string text = CvXMLio::writeToString(&parent).data();
    EXPECT_EQ(text.find("Comment=\"cells of the north\"") != std::string::npos,
              std::string(expect) == "1")
        << text;
}

TEST(DbRepositoryDefinition, CommentFollowsTheDevelopmentSwitch) {
    for (const char* value : {"1", "0", "7"}) {
        tvtest::EnvVar development("CV_DEVELOPMENT", value);
        tvtest::EnvVar expect("DBREPO_EXPECT_COMMENT", std::string(value) == "0" ? "0" : "1");
        const tvtest::ProgramRun run = tvtest::runProgram(
            {"/proc/self/exe", "--gtest_filter=DbRepositoryDefinition.CommentOnlyInDevelopmentChild"});
        EXPECT_EQ(run.status, 0) << value << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    }
}

}  // namespace
