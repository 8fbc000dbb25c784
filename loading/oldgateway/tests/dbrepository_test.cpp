// The database repository against the test database: the package SELECT, reads with nulls
// and defaults, inserts and updates, row locks held by a second session, load actions and
// bulk inserts, and reloads of single values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dbext/dbdescriptors.h"
#include "dbext/dbmanager.h"
#include "gatewaytest.h"
#include "kit/collections.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attdatetime.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attribute.h"
#include "oldgateway/dbtoolsrepository.h"
#include "oldgateway/modelgateway.h"
#include "oldgateway/sqlcommand.h"
#include "oldgateway/transaction.h"
#include "sysutil/passwordcollector.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/scratch.h"

namespace {

// The repository's trace is read once, at its first use.
const bool traced = [] {
    setenv("DBTREP_TRACE", "1", 1);
    return true;
}();

using gwtest::makePackage;
using gwtest::RecordedStatus;

bool anyReport(const std::string& part) {
    for (const auto& r : RecordedStatus::seen)
        if (r.text.find(part) != std::string::npos) return true;
    return false;
}

class DbRepo : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        db = open();
        other = open().connection();
        ASSERT_TRUE(other.isValid()) << other.status().message();
        sql("DROP TABLE IF EXISTS site, cell, clock, bulk");
        sql("CREATE TABLE site (Id varchar(40) PRIMARY KEY, name varchar(40), cnt integer)");
        sql("INSERT INTO site VALUES ('a', 'alpha', 1), ('b', 'beta', 2), ('o''b', NULL, NULL)");
        const char* user = std::getenv("DBUSER");
        const char* password = std::getenv("DBPASSWD");
        line = std::string("DEFAULT\t") + tvtest::TestDatabase::instance().name().data() +
                                 "\t \t" + (user && *user ? user : "/") + "\t" +
                                 (password && *password ? password : "unused");
        ASSERT_NE(descriptors.createAndInsert(RWEString(line.c_str())), nullptr);
        // Descriptors take the password from the process's collector: the test server's.
        PasswordCollector::_cachedPassword_ = RWEString(password && *password ? password : "unused");
        PasswordCollector::init_ = true;
    }

    void sql(const char* text) {
        RWDBResult r = other.executeSql(text);
        ASSERT_TRUE(r.isValid()) << text << ": " << r.status().message();
    }
    std::string value(const char* query) {
        RWDBResult r = other.executeSql(query);
        RWDBReader rd = r.table().reader();
        RWDBValue v;
        if (!rd()) return "<none>";
        rd >> v;
        return v.isNull() ? "<null>" : v.asString().data();
    }
    std::unique_ptr<AttributeFactory> package(const char* text) {
        auto p = makePackage(text, errors);
        p->databaseDescriptors(&descriptors);
        return p;
    }
    void readAll(AttributeFactory& p) {
        Repository repository(db);
        p.read(repository, "");
    }

    // A gateway definition file in `dir` over the template text, whose package "site" is
    // read from the test database.
    std::string definitionFile(tvtest::ScratchDir& dir, const std::string& templates) {
        dir.write("site.tpl", templates);
        dir.write("repo", "site DATABASE DEFAULT\n");
        const std::string dbfile = dir.write("databases", line + "\n");
        std::filesystem::permissions(dbfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return dir.write("g.def", "TEMPLATE site.tpl\nREPOSITORYFILE repo\nDATABASEFILE " + dbfile + "\n");
    }

    std::string line;  // the test database's descriptor
    std::ostringstream errors;
    RWDBDatabase db;
    RWDBConnection other;
    DatabaseDescriptors descriptors{"test"};
};

TEST(FactorySqlBuilder, SelectTexts) {
    std::ostringstream errors;
    auto p = makePackage("site { STRING Id STRING name INT cnt }", errors);
    EXPECT_EQ(std::string(FactorySqlBuilder::buildSql(*p, 0, nullptr).data()), "SELECT Id, name, cnt FROM site");
    p->condition("from site where cnt > 1");
    EXPECT_EQ(std::string(FactorySqlBuilder::buildSql(*p, 0, nullptr).data()), "SELECT Id, name, cnt from site where cnt > 1");

    auto aliased = makePackage("c { STRING Id ALIAS cell.cid INT n ALIAS cell.n STRING s ALIAS \"upper(x)\" }", errors);
    EXPECT_EQ(std::string(FactorySqlBuilder::buildSql(*aliased, 0, nullptr).data()),
              "SELECT cell.cid, cell.n, upper(x) FROM cell");
    aliased->replayCondition("FROM cell_old");
    EXPECT_EQ(std::string(FactorySqlBuilder::buildSql(*aliased, 1, nullptr).data()),
              "SELECT cell.cid, cell.n, upper(x) FROM cell_old");

    auto none = makePackage("n { STRING Id NOREAD INT t RELATIONMANY r site }", errors);
    none->findAttributeDef("t")->transient(1);
    EXPECT_TRUE(FactorySqlBuilder::buildSql(*none, 0, nullptr).isNull());
}

TEST_F(DbRepo, ReadsOneSelectWithNullsDefaultsAndNumericKeys) {
    sql("CREATE TABLE cell (Id varchar(10), owner numeric(12,6), cnt integer)");
    sql("INSERT INTO cell VALUES ('c1', 42, NULL), ('c2', NULL, 5)");
    auto site = package("site { STRING Id STRING name INT cnt }");
    tvtest::CaptureStdout out;
    readAll(*site);
    const std::string text = out.take();
    EXPECT_NE(text.find("TRACE: executed SELECT Id, name, cnt FROM site\n"), std::string::npos) << text;
    EXPECT_EQ(gwtest::ids(*site), (std::vector<std::string>{"a", "b", "o'b"}));
    EXPECT_EQ(std::string(site->findById("b")->attribute("name")->valueAsString().data()), "beta");
    EXPECT_TRUE(site->findById("o'b")->attribute("cnt")->isNull());

    auto cell = package("cell { STRING Id RELATION owner site INT cnt = 7 }");
    readAll(*cell);
    ASSERT_EQ(gwtest::ids(*cell), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(std::string(cell->findById("c1")->attribute("owner")->valueAsString().data()), "42");
    EXPECT_EQ(cell->findById("c1")->attribute("cnt")->getInt(), 7);  // the default for a null
    EXPECT_EQ(cell->findById("c2")->attribute("cnt")->getInt(), 5);

    site->condition("from site where cnt > 1");
    out.take();
    readAll(*site);
    EXPECT_NE(out.take().find("TRACE: executed SELECT Id, name, cnt from site where cnt > 1\n"), std::string::npos);
    EXPECT_EQ(gwtest::ids(*site), (std::vector<std::string>{"b"}));
}

TEST_F(DbRepo, NothingRunsForUnselectablePackagesOrUnsafeNames) {
    RecordedStatus recorded;
    tvtest::CaptureStdout out;
    auto none = package("site { STRING Id NOREAD INT t }");
    none->findAttributeDef("t")->transient(1);
    readAll(*none);
    EXPECT_EQ(none->heldObjects(), 0);
    auto bad = package("s { STRING Id ALIAS site;x.Id STRING name }");
    readAll(*bad);
    EXPECT_EQ(bad->heldObjects(), 0);
    EXPECT_EQ(out.take().find("TRACE: executed"), std::string::npos);
    EXPECT_TRUE(anyReport("Cannot execute SELECT site;x.Id, name FROM site;x"));
    EXPECT_EQ(value("SELECT count(*) FROM site"), "3");
}

TEST_F(DbRepo, ExportsUpdatesAndStopsAtAMissingRow) {
    RecordedStatus recorded;
    sql("DELETE FROM site");
    auto site = package("site { STRING Id STRING name INT cnt }");
    for (const char* id : {"x", "y", "z"}) site->create(RWEString(id));
    site->endOfDictionaryBuild();
    for (AttributeDictionary* o : site->objects()) {
        o->setCreated(true);
        o->attribute("cnt")->intVal(*site->findAttributeDef("cnt"), 3);
    }
    {
        Repository repository(db);
        site->write(repository);
        EXPECT_EQ(repository.rowCount(), 3);
        EXPECT_EQ(value("SELECT count(*) FROM site"), "0");  // not committed yet
        EXPECT_EQ(repository.commitTransaction(), 1);
        EXPECT_EQ(repository.rollbackTransaction(), 1);  // after a commit: nothing to report
    }
    EXPECT_EQ(value("SELECT count(*) FROM site WHERE cnt = 3"), "3");
    EXPECT_FALSE(anyReport("rollback"));

    // An update with a null value keeps the column; an update of a missing row stops.
    sql("DELETE FROM site WHERE Id = 'y'");
    for (AttributeDictionary* o : site->objects()) {
        o->setCreated(false);
        o->setUpdated(true);
    }
    site->findById("x")->attribute("name")->stringVal(*site->findAttributeDef("name"), "ex");
    site->findById("x")->attribute("cnt")->isNull(1);
    site->findById("z")->attribute("name")->stringVal(*site->findAttributeDef("name"), "zed");
    {
        Repository repository(db);
        site->write(repository);
        EXPECT_EQ(repository.rowCount(), 1);
        repository.commitTransaction();
    }
    EXPECT_EQ(value("SELECT name || '/' || cnt FROM site WHERE Id = 'x'"), "ex/3");
    EXPECT_EQ(value("SELECT name FROM site WHERE Id = 'z'"), "<null>");
    EXPECT_TRUE(anyReport("Cannot execute UPDATE, no rows updated. \n       UPDATE site SET"));
}

TEST_F(DbRepo, TimesKeepTheirWallClockText) {
    sql("CREATE TABLE clock (Id varchar(10), at timestamp(0), day timestamp(0))");
    auto clock = package("clock { STRING Id TIME at DATE day }");
    AttributeDictionary* o = clock->create(RWEString("t1"));
    clock->endOfDictionaryBuild();
    static_cast<AttTime*>(o->attribute("at"))
        ->timeVal(*clock->findAttributeDef("at"), RWTime(RWDate(10, 3, 2024), 14, 5, 9));
    const std::string written = o->attribute("at")->valueAsString().data();
    o->setCreated(true);
    {
        Repository repository(db);
        clock->write(repository);
        repository.commitTransaction();
    }
    EXPECT_EQ(value("SELECT to_char(at, 'YYYY-MM-DD HH24:MI:SS') FROM clock"), "2024-03-10 14:05:09");
    auto back = package("clock { STRING Id TIME at DATE day }");
    readAll(*back);
    ASSERT_EQ(back->heldObjects(), 1);
    EXPECT_EQ(std::string(back->findById("t1")->attribute("at")->valueAsString().data()), written);
}

TEST_F(DbRepo, RowLocksFailAtOnceAndSurviveNoFailStatements) {
    RecordedStatus recorded;
    auto site = package("site { STRING Id STRING name INT cnt }");
    readAll(*site);
    sql("BEGIN");
    sql("SELECT Id FROM site WHERE Id = 'a' FOR UPDATE");
    Repository repository(db);
    AttributeDictionary* a = site->findById("a");
    EXPECT_EQ(repository.lockDictionaryForWrite(a), 0);
    EXPECT_TRUE(anyReport("Error Number:54")) << (recorded.seen.empty() ? "" : recorded.seen.back().text);
    sql("ROLLBACK");

    // The quoted id goes as a bound value; a failing NOFAIL statement keeps the lock.
    EXPECT_EQ(repository.lockDictionaryForWrite(site->findById("o'b")), 1);
    RWOrdered actions;
    parseSqlCommands("<SQL>\n<NOFAIL/>\nupdate no_such_table set x = 1\n</SQL>\n"
                     "<SQL>\nupdate site set cnt = 9 where Id = 'b'\n</SQL>\n",
                     actions);
    EXPECT_EQ(repository.runPreLoadActions(actions), 1);
    actions.clearAndDestroy();
    RWDBResult held = other.executeSql("SELECT Id FROM site WHERE Id = 'o''b' FOR UPDATE NOWAIT");
    EXPECT_FALSE(held.isValid());
    EXPECT_EQ(held.status().sqlState(), RWCString("55P03"));
    EXPECT_EQ(repository.runSQLString("update no_such_table set x = 1", 0), 0);
    EXPECT_TRUE(anyReport("Cannot execute update no_such_table set x = 1"));
    repository.commitTransaction();
    EXPECT_EQ(value("SELECT cnt FROM site WHERE Id = 'b'"), "9");

    // A vanished row: the lock answers 0 with the object's own status.
    sql("DELETE FROM site WHERE Id = 'b'");
    Repository again(db);
    EXPECT_EQ(again.lockDictionaryForWrite(site->findById("b")), 0);
    EXPECT_NE(std::string(site->findById("b")->status().text().data())
                  .find("Dictionary <b> in PACKAGE <site> lock fail.\n       Row Locked by another user or no longer exists?"),
              std::string::npos);
}

TEST_F(DbRepo, ALostSessionFailsItsStatementAndTheCommit) {
    RecordedStatus recorded;
    auto site = package("site { STRING Id STRING name INT cnt }");
    readAll(*site);
    Repository repository(db);
    ASSERT_EQ(repository.lockDictionaryForWrite(site->findById("a")), 1);
    ASSERT_EQ(repository.runSQLString("insert into site values ('new', 'n', 1)", 0), 1);
    const std::string pid =
        std::to_string(static_cast<DbToolsRepository*>(repository.implementation())->connection(0).sessionId());
    sql(("SELECT pg_terminate_backend(" + pid + ")").c_str());
    for (int i = 0; i < 500 && value(("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).c_str()) != "0"; ++i)
        usleep(10000);

    // Even a NOFAIL statement fails: the transaction it belonged to is gone.
    EXPECT_EQ(repository.runSQLString("update site set cnt = 5 where Id = 'b'", 1), 0);
    EXPECT_TRUE(anyReport("Cannot execute update site set cnt = 5 where Id = 'b'"));
    // Work goes on on a new session, but the unit cannot commit half of itself.
    EXPECT_EQ(repository.runSQLString("update site set cnt = 6 where Id = 'b'", 0), 1);
    EXPECT_EQ(repository.commitTransaction(), 0);
    EXPECT_TRUE(anyReport("Cannot commit transaction."));
    EXPECT_EQ(value("SELECT count(*) FROM site WHERE Id = 'new'"), "0");
    EXPECT_EQ(value("SELECT cnt FROM site WHERE Id = 'b'"), "2");
    // The row lock went with the session.
    sql("BEGIN");
    sql("SELECT Id FROM site WHERE Id = 'a' FOR UPDATE NOWAIT");
    sql("ROLLBACK");
}

TEST_F(DbRepo, RemovesObjectsAndPackages) {
    auto site = package("site { STRING Id STRING name INT cnt }");
    readAll(*site);
    {
        Repository repository(db);
        EXPECT_EQ(repository.remove(*site->findById("o'b")), 1);
    }
    EXPECT_EQ(value("SELECT count(*) FROM site"), "2");
    {
        Repository repository(db);
        EXPECT_EQ(repository.remove(*site), 2);
    }
    EXPECT_EQ(value("SELECT count(*) FROM site"), "0");
}

TEST(LoadActions, ParsesBlocks) {
    RWOrdered commands;
    parseSqlCommands("<SQL>\n<NOFAIL/>\n</SQL>\n<SQL>\nupdate t set x=1\n</SQL>\n", commands);
    ASSERT_EQ(commands.entries(), 1u);
    auto* one = dynamic_cast<SQLStringCommand*>(commands.at(0));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::string(one->commandString().data()), "update t set x=1");
    EXPECT_EQ(one->noFail(), 1);
    commands.clearAndDestroy();

    parseSqlCommands("# comment\n<SQL>\ndelete from t # tail\nwhere a = 1\n</SQL>\n<BULKINSERT>\nbulk\n"
                     "INT n 0\n</BULKINSERT>\n<SQL>\nnever closed\n",
                     commands);
    ASSERT_EQ(commands.entries(), 2u);
    EXPECT_EQ(std::string(dynamic_cast<SQLStringCommand*>(commands.at(0))->commandString().data()),
              "delete from t \nwhere a = 1");
    EXPECT_EQ(dynamic_cast<SQLStringCommand*>(commands.at(0))->noFail(), 0);
    EXPECT_EQ(std::string(dynamic_cast<SQLBulkInserterCommand*>(commands.at(1))->table().data()), "bulk");
    commands.clearAndDestroy();
}

class BulkInsert : public DbRepo {
  protected:
    std::unique_ptr<SQLBulkInserterCommand> command(const std::vector<std::string>& lines) {
        auto c = std::make_unique<SQLBulkInserterCommand>("bulk");
        for (const auto& l : lines) {
            RWETokenizer tokens{RWCString(l.c_str())};
            c->addColumnData(tokens);
        }
        return c;
    }
    tvtest::ScratchDir dir;
};

TEST_F(BulkInsert, InsertsInBatchesOfAThousand) {
    sql("CREATE TABLE bulk (n integer, s varchar(200), d timestamp(0))");
    std::string ints, texts, secs;
    for (int i = 0; i < 2500; ++i) {
        ints += std::to_string(i) + "\n";
        texts += " text " + std::to_string(i) + "\n";
        secs += "3000000000\n";
    }
    const std::string half = std::string(texts, 0, texts.find(" text 1200\n"));
    auto c = command({"INT n 2500\t" + dir.write("n", ints),
                      "STRING s 2500\t" + dir.write("s1", half) + "\t" + dir.write("s2", texts.substr(half.size())),
                      "DATE d 2500 RWTime\t" + dir.write("d", secs)});
    Repository repository(db);
    RWOrdered list;  // borrows the command
    list.insert(c.get());
    EXPECT_EQ(repository.runPreLoadActions(list), 1);
    list.clear();
    EXPECT_EQ(c->batches(), (std::vector<int>{1000, 1000, 500}));
    repository.commitTransaction();
    EXPECT_EQ(value("SELECT count(*) || '/' || sum(n) FROM bulk"), "2500/3123750");
    EXPECT_EQ(value("SELECT s FROM bulk WHERE n = 1999"), " text 1999");
    // 3000000000 kit seconds are 1996-01-25 05:20:00 UTC, stored as local wall-clock time.
    const time_t posix = 3000000000L - 2177452800L;
    struct tm local {};
    localtime_r(&posix, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(value("SELECT DISTINCT to_char(d, 'YYYY-MM-DD HH24:MI:SS') FROM bulk"), expected);
}

TEST_F(BulkInsert, ParsedDatesEmptyBlocksAndRefusals) {
    RecordedStatus recorded;
    sql("CREATE TABLE bulk (n integer, s varchar(200), d timestamp(0))");
    Repository repository(db);
    auto dated = command({"INT n 2\t" + dir.write("n values", "1 2\n"),  // a blank belongs to the name
                          "DATE d 2 %Y-%m-%d\t" + dir.write("d", "2024-05-06\nnot a date\n")});
    EXPECT_EQ(dated->execute(*repository.implementation()), 1);
    auto empty = command({"INT n 0\t" + dir.write("n0", "")});
    EXPECT_EQ(empty->execute(*repository.implementation()), 1);
    EXPECT_TRUE(empty->batches().empty());

    const std::string wide(128, 'w');
    for (const auto& lines :
         {std::vector<std::string>{"INT n 2\t" + dir.write("n1", "5 6\n"), "STRING s 2\t" + dir.write("w", "ok\n" + wide + "\n")},
          std::vector<std::string>{"INT n 3\t" + dir.write("n2", "5 6\n")},
          std::vector<std::string>{"INT n 2\t" + dir.write("n3", "5 6\n"), "INT m 1\t" + dir.write("n4", "5\n")},
          // Numbers beyond their column's range end the values like any other non-number.
          std::vector<std::string>{"INT n 2\t" + dir.write("n5", "5 99999999999\n")},
          std::vector<std::string>{"DATE d 1 RWTime\t" + dir.write("d5", "4294967296\n")}}) {
        auto refused = command(lines);
        EXPECT_EQ(refused->execute(*repository.implementation()), 0);
    }
    EXPECT_TRUE(anyReport("column s row 2 holds 128 bytes"));
    EXPECT_TRUE(anyReport("column n has 2 values for 3 rows"));
    EXPECT_TRUE(anyReport("column n has 1 values for 2 rows"));
    EXPECT_TRUE(anyReport("column d has 0 values for 1 rows"));
    repository.commitTransaction();
    EXPECT_EQ(value("SELECT string_agg(n || ':' || coalesce(to_char(d, 'YYYY-MM-DD'), 'null'), ',' ORDER BY n) FROM bulk"),
              "1:2024-05-06,2:null");
}

TEST_F(DbRepo, ReloadsSingleValuesThroughABoundId) {
    sql("UPDATE site SET cnt = 11 WHERE Id = 'o''b'");
    auto site = package("site { STRING Id STRING name INT cnt }");
    readAll(*site);
    AttributeDictionary* ob = site->findById("o'b");
    EXPECT_EQ(std::string(ob->createSelectFromThisDictionary().data()), "FROM site WHERE Id = 'o''b'");
    EXPECT_EQ(ob->isUnchanged(), 1);
    sql("UPDATE site SET name = 'changed' WHERE Id = 'o''b'");
    EXPECT_EQ(ob->isUnchanged(), 0);
    EXPECT_EQ(site->findById("a")->isUnchanged(), 1);

    AttributeDef* cnt = site->findAttributeDef("cnt");
    delete ob->removeAttribute(cnt);
    ASSERT_EQ(ob->const_fetch(cnt), nullptr);
    tvtest::CaptureStdout out;
    ob->loadAttribute(RWEString("cnt"));
    EXPECT_NE(out.take().find("TRACE: executed SELECT cnt FROM site WHERE Id = $1\n"), std::string::npos);
    ASSERT_NE(ob->const_fetch(cnt), nullptr);
    EXPECT_EQ(ob->attribute("cnt")->getInt(), 11);
}

TEST_F(DbRepo, TransactionsLockValidateWriteAndCommit) {
    RecordedStatus recorded;
    sql("INSERT INTO site VALUES ('c', 'gamma', 3)");
    auto site = package("site { STRING Id STRING name INT cnt }");
    readAll(*site);
    site->setDictionaryWritability();
    ASSERT_EQ(site->dictionaryWritability(), 1);
    {
        Transaction t;
        int flags = 0;
        EXPECT_TRUE(t.lock(site->findById("a"), &flags));
        EXPECT_TRUE(t.lock(site->findById("b"), &flags));
        EXPECT_EQ(t.repositories(), 1u);
        EXPECT_EQ(flags, 0);

        sql("UPDATE site SET name = 'other' WHERE Id = 'o''b'");
        EXPECT_FALSE(t.lock(site->findById("o'b"), &flags));
        EXPECT_EQ(flags, Transaction::changedInDatabase);
        EXPECT_EQ(std::string(site->findById("o'b")->status().text().data()),
                  "Dictionary <o'b> in PACKAGE <site> has changed in the database.");

        sql("BEGIN");
        sql("SELECT Id FROM site WHERE Id = 'c' FOR UPDATE");
        flags = 0;
        EXPECT_FALSE(t.lock(site->findById("c"), &flags));
        EXPECT_EQ(flags, Transaction::notLocked);
        sql("ROLLBACK");
        EXPECT_EQ(t.entries(), 2u);

        site->findById("a")->attribute("name")->stringVal(*site->findAttributeDef("name"), "ay");
        EXPECT_EQ(t.writeDictionaries(), 2);
        EXPECT_EQ(value("SELECT name FROM site WHERE Id = 'a'"), "alpha");
        EXPECT_TRUE(t.commit());
        EXPECT_EQ(value("SELECT name FROM site WHERE Id = 'a'"), "ay");
        recorded.seen.clear();
    }
    EXPECT_TRUE(recorded.seen.empty()) << recorded.seen.front().text;  // the closing rollback
}

TEST_F(DbRepo, PackagesOnOneDatabaseCommitOnce) {
    RecordedStatus recorded;
    sql("CREATE TABLE cell (Id varchar(10) PRIMARY KEY, owner varchar(40) REFERENCES site (Id) "
        "DEFERRABLE INITIALLY DEFERRED)");
    sql("INSERT INTO cell VALUES ('c1', 'a')");
    auto site = package("site { STRING Id STRING name INT cnt }");
    auto cell = package("cell { STRING Id STRING owner }");
    readAll(*site);
    readAll(*cell);
    site->setDictionaryWritability();
    cell->setDictionaryWritability();
    {
        Transaction t;
        int flags = 0;
        ASSERT_TRUE(t.lock(site->findById("a"), &flags));
        ASSERT_TRUE(t.lock(cell->findById("c1"), &flags));
        EXPECT_EQ(t.repositories(), 1u);
        site->findById("a")->attribute("name")->stringVal(*site->findAttributeDef("name"), "ay");
        cell->findById("c1")->attribute("owner")->stringVal(*cell->findAttributeDef("owner"), "nowhere");
        EXPECT_EQ(t.writeDictionaries(), 2);
        EXPECT_FALSE(t.commit());  // the deferred reference fails the one commit
    }
    EXPECT_EQ(value("SELECT name FROM site WHERE Id = 'a'"), "alpha");
    EXPECT_EQ(value("SELECT owner FROM cell"), "a");
    EXPECT_TRUE(anyReport("Cannot commit transaction."));

    // The second write refused: the caller rolls back (here the end of the transaction)
    // and the first write goes with it.
    sql("ALTER TABLE cell ADD CONSTRAINT short_owner CHECK (length(owner) < 5)");
    readAll(*site);
    readAll(*cell);
    {
        Transaction t;
        int flags = 0;
        ASSERT_TRUE(t.lock(site->findById("a"), &flags));
        ASSERT_TRUE(t.lock(cell->findById("c1"), &flags));
        site->findById("a")->attribute("name")->stringVal(*site->findAttributeDef("name"), "ay");
        cell->findById("c1")->attribute("owner")->stringVal(*cell->findAttributeDef("owner"), "toolong");
        EXPECT_EQ(t.writeDictionaries(), 1);
        EXPECT_TRUE(anyReport("Cannot execute UPDATE, result not valid. "));
    }
    EXPECT_EQ(value("SELECT name FROM site WHERE Id = 'a'"), "alpha");
    EXPECT_EQ(value("SELECT owner FROM cell"), "a");

    // A package without a database cannot be locked.
    auto lost = makePackage("site { STRING Id STRING name INT cnt }", errors);
    readAll(*lost);
    Transaction t;
    int flags = 0;
    EXPECT_FALSE(t.lock(lost->findById("a"), &flags));
    EXPECT_TRUE(anyReport("Cannot obtain database for factory named <site>"));
}

// Remembers the sessions it is told about.
struct Sessions : RWEConnectionIdClient {
    std::vector<int> ids;
    void connectionId(int sid, int) override { ids.push_back(sid); }
};

TEST_F(DbRepo, GatewayLoadsExportsAndRemovesThroughTheDatabase) {
    RecordedStatus recorded;
    tvtest::ScratchDir dir;
    Sessions sessions;
    AppGateWay g(definitionFile(dir, "PACKAGE site {\n  STRING Id\n  STRING name\n  INT cnt\n}\n").c_str(), errors, 0,
                 &sessions);
    g.startup();
    AttributeFactory* site = g.findByName("site");
    ASSERT_NE(site, nullptr) << errors.str();
    // A pre-load action runs in the load's transaction, which the load commits.
    site->preLoadActionFile(RWEString(dir.write("pre.sql", "<SQL>\ninsert into site values ('pre', 'p', 0)\n</SQL>\n").c_str()));
    g.loadAttributeDictionary(RWEString("site"), AppGateWay::FORMAT_DATABASE);
    EXPECT_EQ(gwtest::ids(*site), (std::vector<std::string>{"a", "b", "o'b", "pre"}));
    EXPECT_EQ(value("SELECT count(*) FROM site"), "4");
    ASSERT_EQ(sessions.ids.size(), 1u);  // the DATABASE entry's connection
    EXPECT_GT(sessions.ids[0], 0);
    site->preLoadActionFile("");

    EXPECT_EQ(g.removeFromDatabase(*site->findById("pre")), 1);
    EXPECT_EQ(g.removeFromDatabase(*site), 3);
    EXPECT_EQ(value("SELECT count(*) FROM site"), "0");
    g.setAllCreated(1);
    EXPECT_EQ(g.exportAttributeDictionarys(AppGateWay::FORMAT_DATABASE), 0);
    EXPECT_EQ(value("SELECT count(*) FROM site"), "4");
    EXPECT_TRUE(recorded.seen.empty()) << recorded.seen.front().text;
}

// An export that hits a duplicate key part-way commits nothing of the package and
// answers failure; with the conflict gone the same export writes every row.
TEST_F(DbRepo, AnExportThatFailsPartWayCommitsNothing) {
    RecordedStatus recorded;
    tvtest::ScratchDir dir;
    AppGateWay g(definitionFile(dir, "PACKAGE site {\n  STRING Id\n  STRING name\n  INT cnt\n}\n").c_str(), errors, 0);
    g.startup();
    AttributeFactory* site = g.findByName("site");
    ASSERT_NE(site, nullptr) << errors.str();
    sql("DELETE FROM site");
    sql("INSERT INTO site VALUES ('c', 'taken', 9)");
    for (const char* id : {"a", "b", "c", "d"}) site->create(RWEString(id));
    site->endOfDictionaryBuild();
    g.setAllCreated(1);
    EXPECT_EQ(g.exportAttributeDictionary(RWEString("site"), AppGateWay::FORMAT_DATABASE), 1);
    EXPECT_EQ(value("SELECT string_agg(Id || '/' || name, ',' ORDER BY Id) FROM site"), "c/taken");
    EXPECT_TRUE(anyReport("duplicate key"));

    sql("DELETE FROM site");
    EXPECT_EQ(g.exportAttributeDictionary(RWEString("site"), AppGateWay::FORMAT_DATABASE), 0);
    EXPECT_EQ(value("SELECT string_agg(Id, ',' ORDER BY Id) FROM site"), "a,b,c,d");
}

// Load actions and the read are one unit: a failing pre- or post-load action rolls back
// what the actions before it did, and the update fails with the package's objects kept.
TEST_F(DbRepo, AFailingLoadActionRollsTheUnitBackAndFailsTheUpdate) {
    RecordedStatus recorded;
    tvtest::ScratchDir dir;
    AppGateWay g(definitionFile(dir, "PACKAGE site {\n  STRING Id\n  STRING name\n  INT cnt\n}\n").c_str(), errors, 0);
    g.startup();
    AttributeFactory* site = g.findByName("site");
    ASSERT_NE(site, nullptr) << errors.str();
    g.loadAttributeDictionary(RWEString("site"), AppGateWay::FORMAT_DATABASE);
    const std::vector<std::string> loaded{"a", "b", "o'b"};
    ASSERT_EQ(gwtest::ids(*site), loaded);
    const std::string actions = dir.write("actions.sql",
                                          "<SQL>\ndelete from site where Id = 'a'\n</SQL>\n"
                                          "<SQL>\ninsert into no_such_table values (1)\n</SQL>\n");
    for (const bool pre : {true, false}) {
        SCOPED_TRACE(pre ? "pre-load" : "post-load");
        site->preLoadActionFile(RWEString(pre ? actions.c_str() : ""));
        site->postLoadActionFile(RWEString(pre ? "" : actions.c_str()));
        RecordedStatus::seen.clear();
        EXPECT_EQ(g.updateAttributeDictionary(site, 1), nullptr);
        EXPECT_EQ(value("SELECT count(*) FROM site WHERE Id = 'a'"), "1");
        EXPECT_EQ(gwtest::ids(*site), loaded);
        EXPECT_TRUE(anyReport(std::string(pre ? "Pre" : "Post") + "-load actions of package site failed"));
    }
    site->postLoadActionFile("");
    EXPECT_EQ(g.updateAttributeDictionary(site, 1), site);
    EXPECT_EQ(gwtest::ids(*site), loaded);
}

// A load whose pre-load action fails is the gateway's failure, whichever way the package is
// loaded and whichever gateway loads it; a load that goes well records nothing.
TEST_F(DbRepo, AFailingPreLoadActionIsTheGatewaysFailure) {
    RecordedStatus recorded;
    tvtest::ScratchDir dir;
    const std::string def = definitionFile(dir, "PACKAGE site {\n  STRING Id\n  STRING name\n  INT cnt\n}\n");
    const std::string actions = dir.write("actions.sql",
                                          "<SQL>\ndelete from site where Id = 'a'\n</SQL>\n"
                                          "<SQL>\ninsert into no_such_table values (1)\n</SQL>\n");
    const std::vector<std::pair<const char*, std::function<void(AppGateWay&)>>> loads = {
        {"every package", [](AppGateWay& g) { g.loadAttributeDictionarys(); }},
        {"by name", [](AppGateWay& g) { g.loadAttributeDictionary(RWEString("site")); }},
        {"from the database", [](AppGateWay& g) { g.loadAttributeDictionary(RWEString("site"), AppGateWay::FORMAT_DATABASE); }},
    };
    for (const bool model : {false, true}) {
        for (const auto& [how, load] : loads) {
            SCOPED_TRACE(std::string(model ? "model gateway, " : "gateway, ") + how);
            std::unique_ptr<AppGateWay> g = model ? std::make_unique<ModelGateWay>(def.c_str(), errors)
                                                  : std::make_unique<AppGateWay>(def.c_str(), errors, 0);
            g->startup();
            AttributeFactory* site = g->findByName("site");
            ASSERT_NE(site, nullptr) << errors.str();
            ASSERT_EQ(g->status().code(), Status::OK);
            site->preLoadActionFile(RWEString(actions.c_str()));
            load(*g);
            EXPECT_EQ(g->status().code(), Status::ERROR);
            EXPECT_NE(std::string(g->status().text().data()).find("Pre-load actions of package site failed"),
                      std::string::npos)
                << g->status().text().data();
            EXPECT_EQ(value("SELECT count(*) FROM site WHERE Id = 'a'"), "1");  // rolled back

            g->status().clear();
            site->preLoadActionFile("");
            load(*g);
            EXPECT_EQ(g->status().code(), Status::OK) << g->status().text().data();
            EXPECT_EQ(gwtest::ids(*site), (std::vector<std::string>{"a", "b", "o'b"}));
        }
    }
}

TEST_F(DbRepo, AModelGatewayTellsItsClientAboutEveryConnection) {
    RecordedStatus recorded;
    tvtest::ScratchDir dir;
    const std::string def = definitionFile(dir, "PACKAGE site {\n  STRING Id\n  STRING name\n  INT cnt\n}\n");
    Sessions sessions;
    ModelGateWay g(def.c_str(), errors, &sessions);
    EXPECT_EQ(g.attributeFactoryCount(), 0);  // not started by the constructor
    g.startup();
    auto* site = dynamic_cast<ModelFactory*>(g.findByName("site"));
    ASSERT_NE(site, nullptr) << errors.str();
    g.loadAttributeDictionarys();
    EXPECT_EQ(gwtest::ids(*site), (std::vector<std::string>{"a", "b", "o'b"}));
    ASSERT_EQ(sessions.ids.size(), 1u);
    EXPECT_GT(sessions.ids[0], 0);
    sql("DELETE FROM site WHERE Id = 'b'");
    EXPECT_EQ(g.updateAttributeDictionary(site, 1), site);
    EXPECT_EQ(gwtest::ids(*site), (std::vector<std::string>{"a", "o'b"}));
    EXPECT_EQ(sessions.ids.size(), 2u);
    EXPECT_TRUE(recorded.seen.empty()) << recorded.seen.front().text;

    // Without a client the same gateway loads all the same.
    ModelGateWay plain(def.c_str(), errors);
    plain.startup();
    plain.loadAttributeDictionarys();
    EXPECT_EQ(gwtest::ids(*plain.findByName("site")), (std::vector<std::string>{"a", "o'b"}));
    EXPECT_EQ(sessions.ids.size(), 2u);
}

TEST_F(DbRepo, GroupsReloadTheirMissingMembersByBoundId) {
    sql("UPDATE site SET cnt = 7 WHERE Id = 'o''b'");
    tvtest::ScratchDir dir;
    AppGateWay g(
        definitionFile(dir, "GROUP counts {\n  INT cnt\n}\nPACKAGE site {\n  STRING Id\n  STRING name\n  GROUP counts\n}\n")
            .c_str(),
        errors, 1);
    AttributeFactory* site = g.findByName("site");
    ASSERT_NE(site, nullptr) << errors.str();
    g.loadAttributeDictionary(RWEString("site"), AppGateWay::FORMAT_DATABASE);
    AttributeDictionary* ob = site->findById("o'b");
    ASSERT_NE(ob, nullptr) << errors.str();
    AttributeDef* cnt = site->findAttributeDef("cnt");
    AttributeDef* name = site->findAttributeDef("name");
    delete ob->removeAttribute(cnt);
    sql("UPDATE site SET cnt = 8, name = 'not read' WHERE Id = 'o''b'");
    ob->loadGroup(RWEString("counts"));
    ASSERT_NE(ob->const_fetch(cnt), nullptr);
    EXPECT_EQ(ob->attribute("cnt")->getInt(), 8);
    EXPECT_TRUE(ob->const_fetch(name)->isNull());  // not a member of the group
    sql("UPDATE site SET cnt = 9 WHERE Id = 'o''b'");
    ob->loadGroup(RWEString("counts"));  // a held member is not read again
    EXPECT_EQ(ob->attribute("cnt")->getInt(), 8);
}

}  // namespace
