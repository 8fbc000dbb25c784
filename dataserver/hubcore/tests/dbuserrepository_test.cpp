// The database user repository against the test database: users read from cvd_ds_user and
// from tables and views the tests make, through the client's own connection item; the
// mapping, the configuration faults, names that reach the database only as data, and
// thirty-two clients logging in at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "hubcore/connectioncontextitem.h"
#include "hubcore/dscontext.h"
#include "hubcore/userrepositories.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/parameters.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

class DbUsers : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        psql("TRUNCATE cvd_ds_user;"
             "INSERT INTO cvd_ds_user VALUES ('bob', 'b1', 'user', 'bob.cfg'),"
             " ('o''brien', 'o1', 'admin', NULL), ('x'' OR ''1''=''1', 'inj', 'user', NULL);"
             "DROP VIEW IF EXISTS ds_user_twice;"
             "CREATE VIEW ds_user_twice AS SELECT login_name, user_type FROM (VALUES"
             " ('dup', 'first', 1), ('dup', 'second', 2)) AS t(login_name, user_type, n) ORDER BY n;");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    std::string database() const { return tvtest::TestDatabase::instance().name().data(); }
    std::string psql(const std::string& sql) {
        const auto run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", database(), "-c", sql});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string out = run.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // A CLIENTS entry over the test database with the given TABLE entry's inside.
    std::unique_ptr<DbUserRepository> repository(const std::string& table, const std::string& login = "") {
        const std::string db = login.empty()
                                   ? "(DATABASE \"" + database() + "\") (USER \"" +
                                         tvtest::envText("DBUSER").data() + "\") (PASSWORD \"******\")"
                                   : login;
        const std::string text = "(CLIENTS (DIRECTORY \"" + dir.str() + "\") (PASSWORD) (DB " + db +
                                 " (TABLE " + table + ")))";
        FormFileEntry clients;
        EXPECT_EQ(clients.readFromString(text.c_str()), 1) << text;
        return std::make_unique<DbUserRepository>(clients);
    }

    static constexpr const char* shipped =
        "cvd_ds_user (FIELD userid login_name) (FIELD Password password_hash) (FIELD UserType user_type)"
        " (FIELD ConfigFile config_file)";

    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> login;
};

TEST_F(DbUsers, AUserIsReadByTheBoundNameWithTheMappedAttributes) {
    auto r = repository(shipped);
    ASSERT_TRUE(r->isValid());
    EXPECT_EQ(r->selectSQL(), "login_name, password_hash, user_type, config_file FROM cvd_ds_user");
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const DSUser bob = r->getUser(context, "bob");
    EXPECT_EQ(bob.username(), "bob");
    ASSERT_EQ(bob.valueCount(), 3);
    EXPECT_EQ(bob.name(0), "Password");
    EXPECT_EQ(bob.getValue("UserType"), "user");
    EXPECT_EQ(bob.getValue("ConfigFile"), "bob.cfg");
    const DSUser obrien = r->getUser(context, "o'brien");
    EXPECT_EQ(obrien.username(), "o'brien");
    EXPECT_TRUE(obrien.adminUser());
    EXPECT_EQ(obrien.getValue("ConfigFile"), "");
    // A name made to change the statement's text is only data: it finds its own row.
    EXPECT_EQ(r->getUser(context, "x' OR '1'='1").getValue("Password"), "inj");
    EXPECT_EQ(tvtest::messageOf([&] { r->getUser(context, "BOB"); }), "User not found: BOB");
    // The client's connection item stays in its context for later requests.
    EXPECT_NE(context.findContextItem(ConnectionContextItem::staticId(r->connectionDef())), nullptr);
}

TEST_F(DbUsers, TheLoginTakesParameterReferences) {
    tvtest::CurrentParameters parameters("(STRING UserDb " + database() + ") (STRING UserLogin " +
                                         tvtest::envText("DBUSER").data() + ")");
    auto r = repository(shipped, "(DATABASE $UserDb) (USER $UserLogin) (PASSWORD \"******\")");
    ASSERT_TRUE(r->isValid());
    EXPECT_EQ(r->connectionDef().sid(), RWEString(database()));
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    EXPECT_EQ(r->getUser(context, "bob").getValue("UserType"), "user");
}

TEST_F(DbUsers, TheMappingTakesUseridInAnyCaseAndARepeatedAttributeKeepsItsPlace) {
    auto r = repository("cvd_ds_user (FIELD UserType user_type) (FIELD USERID login_name) (FIELD UserType config_file)");
    ASSERT_TRUE(r->isValid());
    EXPECT_EQ(r->userIdColumn(), "login_name");
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const DSUser bob = r->getUser(context, "bob");
    ASSERT_EQ(bob.valueCount(), 1);
    EXPECT_EQ(bob.getValue("UserType"), "bob.cfg");
    // Two rows of one login: the first the database gives.
    auto twice = repository("ds_user_twice (FIELD userid login_name) (FIELD UserType user_type)");
    EXPECT_EQ(twice->getUser(context, "dup").getValue("UserType"), "first");
}

TEST_F(DbUsers, ConfigurationFaultsLeaveTheRepositoryInvalid) {
    {
        tvtest::CaptureStderr trace;
        auto r = repository("cvd_ds_user (FIELD Password password_hash)");
        EXPECT_FALSE(r->isValid());
        EXPECT_NE(trace.text().find("Client Configuration Oracle Connection - Must specify a 'userid' field"),
                  std::string::npos)
            << trace.text();
    }
    // A login entry missing: never read, the repository invalid, the server goes on.
    const std::string user = std::string("(USER \"") + tvtest::envText("DBUSER").data() + "\")";
    for (const std::string& login : {user + " (PASSWORD x)", "(DATABASE \"" + database() + "\") (PASSWORD x)",
                                     "(DATABASE \"" + database() + "\") " + user}) {
        tvtest::CaptureStderr trace;
        auto r = repository(shipped, login);
        EXPECT_FALSE(r->isValid()) << login;
        EXPECT_NE(trace.text().find("Client Configuration Oracle Connection ("), std::string::npos) << trace.text();
        EXPECT_NE(trace.text().find(") failed - "), std::string::npos) << trace.text();
    }
    // The password entry's value is not read, so no trace line shows it.
    tvtest::CaptureStderr trace;
    auto r = repository("cvd_ds_user", "(DATABASE \"" + database() + "\") " + user + " (PASSWORD s3cr3t)");
    EXPECT_EQ(trace.text().find("s3cr3t"), std::string::npos);
}

TEST_F(DbUsers, ATableTheCatalogLacksFailsTheLookUpWithoutReachingTheStatement) {
    auto r = repository("\"cvd_ds_user; DROP TABLE cvd_ds_user\" (FIELD userid login_name)");
    ASSERT_TRUE(r->isValid());
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const std::string refused = tvtest::messageOf([&] { r->getUser(context, "bob"); });
    EXPECT_NE(refused, "(no exception)");
    EXPECT_NE(refused.find("cvd_ds_user; DROP TABLE"), std::string::npos) << refused;
    EXPECT_EQ(psql("SELECT count(*) FROM cvd_ds_user"), "3");
    auto column = repository("cvd_ds_user (FIELD userid \"login_name = login_name OR true --\")");
    EXPECT_NE(tvtest::messageOf([&] { column->getUser(context, "nobody"); }), "(no exception)");
}

TEST_F(DbUsers, ThirtyTwoClientsLookUpAtOnceEachOnItsOwnConnection) {
    auto r = repository(shipped);
    ASSERT_TRUE(r->isValid());
    constexpr int clients = 32;
    std::vector<std::unique_ptr<DataServerContext>> contexts;
    for (int i = 0; i < clients; ++i)
        contexts.push_back(std::make_unique<DataServerContext>(nullptr, nullptr, DataContent::XML, 1));
    std::atomic<int> found{0};
    std::vector<std::string> failures(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            try {
                if (r->getUser(*contexts[i], i % 2 ? "bob" : "o'brien").valueCount() == 3) ++found;
            } catch (CvException& e) {
                failures[i] = e.why();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), clients);
    for (const auto& f : failures) EXPECT_EQ(f, "");
    for (int i = 0; i < clients; ++i)
        EXPECT_NE(contexts[i]->findContextItem(ConnectionContextItem::staticId(r->connectionDef())), nullptr);
}

}  // namespace
