// The descriptors file and the descriptors' databases.
#include "dbext/dbdescriptors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbext/dbcookies.h"
#include "kit/db.h"
#include "pooltest.h"
#include "sysutil/passwordcollector.h"
#include "testing/capture.h"
#include "tracelog/trace.h"
#include "testing/scratch.h"

namespace {

std::vector<Status> reported;
void recordStatus(const Status& s) {
    reported.push_back(s);
}

class DescriptorFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratch.str();
        ::chmod(dir.c_str(), 0711);  // others may pass through, as a user without rights
        reported.clear();
        oldHandler = Status::_errorHandler;
        Status::_errorHandler = recordStatus;
    }
    void TearDown() override {
        Status::_errorHandler = oldHandler;
    }
    // A private file (0600) with that text.
    std::string file(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    static const DatabaseDescriptor& at(const DatabaseDescriptors& d, size_t i) {
        return *static_cast<const DatabaseDescriptor*>(d.databaseDescriptors()[i]);
    }
    // The one error the status recorded.
    void expectError(DatabaseDescriptors& d, const std::string& text) {
        EXPECT_EQ(d.status().code(), Status::ERROR);
        EXPECT_EQ(d.status().heading(), "DatabaseDescriptors::read()");
        EXPECT_EQ(d.status().text(), text);
        ASSERT_EQ(reported.size(), 1u);
        reported.clear();
    }

    tvtest::ScratchDir scratch;
    std::string dir;
    Status::ErrorHandler oldHandler = nullptr;
};

TEST_F(DescriptorFile, LinesGiveDescriptorsFieldByField) {
    DatabaseDescriptors d("fields");
    const std::string path = file("dbd",
                                  "# label server database user password\n"
                                  "\n"
                                  "main\tsrv\tdb\tscott\ttiger\n"
                                  "blank\t \tdb2\n"
                                  "doubled\t\tsrv3\n"
                                  "\t\t\t\n"
                                  "\t\tlead\tsrv5\n"
                                  " \tsrv6\n"
                                  "many\ts\td\tu\tp\textra\tmore\n"
                                  "main\tsecond\n"
                                  "spaced out\t srv \tdb\r\n"
                                  "last\tno line end");
    ASSERT_EQ(d.read(path), 1);
    EXPECT_TRUE(reported.empty());
    const struct {
        const char* label;
        const char* server;
        const char* database;
        const char* user;
        const char* password;
    } expected[] = {
        {"main", "srv", "db", "scott", "tiger"},
        {"blank", "", "db2", "/", ""},
        {"doubled", "srv3", "", "/", ""},
        {"lead", "srv5", "", "/", ""},
        {" ", "srv6", "", "/", ""},
        {"many", "s", "d", "u", "p"},
        {"main", "second", "", "/", ""},
        {"spaced out", " srv ", "db\r", "/", ""},
        {"last", "no line end", "", "/", ""},
    };
    ASSERT_EQ(d.databaseDescriptors().entries(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const DatabaseDescriptor& x = at(d, i);
        EXPECT_EQ(x.databaseLabel, expected[i].label) << i;
        EXPECT_EQ(x.serverName, expected[i].server) << i;
        EXPECT_EQ(x.databaseName, expected[i].database) << i;
        EXPECT_EQ(x.userName, expected[i].user) << i;
        EXPECT_EQ(x.passWord, expected[i].password) << i;
        EXPECT_EQ(x.ownerName, "fields");
    }
    EXPECT_EQ(d.find("main")->serverName, "srv");  // the earlier of two
    EXPECT_EQ(d.find("MAIN"), nullptr);
    EXPECT_EQ(d.find("nothing"), nullptr);

    // A second file appends.
    ASSERT_EQ(d.read(file("more", "extra\tsrv\n")), 1);
    EXPECT_EQ(d.databaseDescriptors().entries(), std::size(expected) + 1);
}

TEST_F(DescriptorFile, ALineOfMoreThan1023CharactersEndsTheReading) {
    DatabaseDescriptors d("long");
    const std::string longest = "fits\t" + std::string(1023 - 5, 's');
    ASSERT_EQ(longest.size(), 1023u);
    ASSERT_EQ(d.read(file("dbd", "before\tsrv\n" + longest + "\n" + "too long\t" +
                                     std::string(1024 - 9, 's') + "\nafter\tsrv\n")),
              1);
    EXPECT_TRUE(reported.empty());
    ASSERT_EQ(d.databaseDescriptors().entries(), 2u);
    EXPECT_EQ(at(d, 1).serverName.length(), 1018u);
    EXPECT_EQ(d.find("after"), nullptr);
}

TEST_F(DescriptorFile, FilesThatCannotOrMustNotBeReadAreRefused) {
    DatabaseDescriptors d("refused");
    ASSERT_EQ(d.read(file("good", "kept\tsrv\n")), 1);

    EXPECT_EQ(d.read(dir), 0);
    expectError(d, "Database descriptors file, " + dir + ", is not a valid file.");
    const std::string missing = dir + "/missing";
    EXPECT_EQ(d.read(missing), 0);
    expectError(d, "Database descriptors file, " + missing + ", is not a valid file.");

    // Passwords in the clear: no access for group or others, as for libpq's password file.
    for (const mode_t mode : {0640, 0604, 0620, 0602, 0660}) {
        const std::string open = file("open", "leaked\tsrv\n", mode);
        EXPECT_EQ(d.read(open), 0) << std::oct << mode;
        expectError(d, "Database descriptors file, " + open +
                           ", has group or world access; permissions should be u=rw (0600) or "
                           "less.");
    }
    EXPECT_EQ(d.read(file("owner only", "fine\tsrv\n", 0400)), 1);

    // Unreadable: root reads every file, so that case runs as another user.
    const std::string locked = file("locked", "hidden\tsrv\n", 0000);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const int result = d.read(locked);
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(result, 0);
    expectError(d, "Failed to open database descriptors file, " + locked + ".");

    EXPECT_EQ(d.databaseDescriptors().entries(), 2u);  // what was read before stays
    EXPECT_EQ(d.find("hidden"), nullptr);
    EXPECT_EQ(d.find("leaked"), nullptr);
}

TEST_F(DescriptorFile, CookiesCarryCredentialsToTheNextReadingAndCollectOutcomes) {
    const std::string path = file("dbd", "one\tsrv\tdb\tscott\ttiger\ntwo\tsrv\tdb\tadams\tx\n");
    // Cookies live as long as the process: an owner of its own for every run.
    static int run = 0;
    const RWEString owner = RWEString::format("cookies %d", ++run);
    {
        DatabaseDescriptors empty(owner);
        EXPECT_EQ(empty.hasCookies(), 1);
        EXPECT_EQ(empty.hasFailedConnections(), 0);
    }
    {
        DatabaseDescriptors d(owner);
        ASSERT_EQ(d.read(path), 1);
        EXPECT_EQ(d.hasCookies(), 0);
        DatabaseDescriptor* one = d.find("one");
        one->userName = "changed";
        one->passWord = "at run time";
        one->failedConnection(0);  // worked: saved
        EXPECT_EQ(d.hasCookies(), 0);
        d.find("two")->failedConnection(4);
        d.find("two")->failedConnection(1);
        EXPECT_EQ(d.hasCookies(), 1);
        EXPECT_EQ(d.hasFailedConnections(), 1);
    }
    DatabaseDescriptors again(owner);
    ASSERT_EQ(again.read(path), 1);
    EXPECT_EQ(again.find("one")->userName, "changed");
    EXPECT_EQ(again.find("one")->passWord, "at run time");
    EXPECT_EQ(again.find("two")->userName, "adams");  // a failure saved nothing
    EXPECT_EQ(again.find("two")->passWord, "x");
    EXPECT_EQ(again.hasFailedConnections(), 1);

    DatabaseDescriptors otherOwner(owner + " else");
    ASSERT_EQ(otherOwner.read(path), 1);
    EXPECT_EQ(otherOwner.find("one")->userName, "scott");
    EXPECT_EQ(otherOwner.hasCookies(), 0);
}

TEST_F(DescriptorFile, TracesShowTheFieldsButNeverAPassword) {
    CvEnvironment("TRACE_DBD").putEnv("1");
    tvtest::captureStdout();
    {
        DatabaseDescriptors d("traced");
        d.read(file("dbd", "main\tsrv\tdb\tscott\ttopsecret\n"));
    }
    const std::string out = tvtest::capturedStdout();
    CvEnvironment("TRACE_DBD").putEnv(nullptr);
    EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
    EXPECT_NE(out.find("DatabaseDescriptor: DatabaseDescriptor::read( main\tsrv\tdb\tscott )\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DatabaseDescriptor: DatabaseDescriptor\ndatabaseLabel=main\n"
                       "serverName=srv\ndatabaseName=db\nuserName=scott\ncurrentUserName=\n"
                       "no database\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DatabaseDescriptor: DatabaseDescriptor::~DatabaseDescriptor() main\n"
                       "DatabaseDescriptor: _database="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DatabaseDescriptor: deleted _database\n"), std::string::npos) << out;
}

// Descriptors of the test database.
class DescriptorDatabase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useTestServer();
        // The definitions' password is the collector's: as if it had collected DBPASSWD.
        PasswordCollector::_cachedPassword_ = tvtest::envText("DBPASSWD");
        PasswordCollector::init_ = true;
    }
    void TearDown() override { PasswordCollector::init_ = false; }
    std::unique_ptr<DatabaseDescriptor> descriptor(const char* label) {
        auto d = std::make_unique<DatabaseDescriptor>("db");
        const RWCString line = RWCString(label) + "\t" + tvtest::TestDatabase::instance().name() +
                               "\t \t" + tvtest::envText("DBUSER") + "\tfile password";
        EXPECT_EQ(d->read(line), 1);
        return d;
    }
};

TEST_F(DescriptorDatabase, TheDatabaseOpensOnceAndReopensWhenTheCredentialsChange) {
    CvEnvironment("TRACE_DBD").putEnv("1");
    auto d = descriptor("main");
    tvtest::captureStdout();
    const RWDBDatabase* db = d->database();
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->isValid()) << db->status().message();
    EXPECT_TRUE(db->connection().isValid());
    EXPECT_EQ(d->database(), db);
    d->passWord = "changed";  // for instance from a cookie
    EXPECT_TRUE(d->database()->isValid());
    d->closeDatabase();
    d->database();
    const std::string out = tvtest::capturedStdout();
    CvEnvironment("TRACE_DBD").putEnv(nullptr);
    const std::string opened = "DatabaseDescriptor: openDatabase " +
                               tvtest::TestDatabase::instance().name().str() + ", " +
                               tvtest::envText("DBUSER").str() + ",  isValid=1\n";
    size_t opens = 0;
    for (size_t at = out.find(opened); at != std::string::npos; at = out.find(opened, at + 1))
        ++opens;
    EXPECT_EQ(opens, 3u) << out;
    EXPECT_EQ(out.find("file password"), std::string::npos);
    EXPECT_EQ(d->currentPassWord, "changed");

    // A user the server does not know gives an invalid handle, not an exception.
    auto stranger = descriptor("stranger");
    stranger->userName = "no_such_role";
    EXPECT_FALSE(stranger->database()->isValid());
}

TEST_F(DescriptorDatabase, OracleSidAndTwoTaskAreGivenTheFirstServerOnlyWhenUnset) {
    CvEnvironment sid("ORACLE_SID");
    CvEnvironment twoTask("TWO_TASK");
    sid.putEnv(nullptr);
    twoTask.putEnv("preset");
    auto first = descriptor("first");
    first->openDatabase();
    EXPECT_EQ(sid.text(), tvtest::TestDatabase::instance().name());
    EXPECT_EQ(twoTask.text(), "preset");
    auto second = descriptor("second");
    second->serverName = "postgres";
    second->openDatabase();
    EXPECT_EQ(sid.text(), tvtest::TestDatabase::instance().name());
    sid.putEnv(nullptr);
    twoTask.putEnv(nullptr);
}

}  // namespace
