// Connection definitions: the text form, the password from the collector, the provider.
#include "dbext/dbconnectiondef.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbext/dbexception.h"
#include "kitext/exception.h"
#include "pooltest.h"
#include "sysutil/passwordcollector.h"

namespace {

// The collector as if it had collected this password.
class Collected {
  public:
    explicit Collected(const char* password) {
        PasswordCollector::_cachedPassword_ = password;
        PasswordCollector::init_ = true;
    }
    ~Collected() {
        PasswordCollector::init_ = false;
        PasswordCollector::_cachedPassword_ = RWEString();
    }
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;
};

DbConnectionDef made(const char* sid, const char* user) {
    DbConnectionDef d;
    d.sid(sid);
    d.username(user);
    return d;
}

TEST(DbConnectionDef, FromStringTakesUserAndSidOnlyFromAWellFormedText) {
    const struct {
        const char* text;
        const char* user;  // null: unchanged
        const char* sid;
    } cases[] = {
        {"scott/tiger@orcl", "scott", "orcl"},
        {"scott@orcl", "scott", "orcl"},
        {"scott/@orcl", "scott", "orcl"},
        {"a/b@c/d", "a", "c/d"},
        {"a@b@c", "a", "b@c"},
        {"scott/tiger", nullptr, nullptr},
        {"/tiger@orcl", nullptr, nullptr},
        {"@orcl", nullptr, nullptr},
        {"scott@", nullptr, nullptr},
        {"scott/tiger@", nullptr, nullptr},
        {"scott@orcl/x", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    const Collected collected("collected");
    for (const auto& c : cases) {
        DbConnectionDef d = made("old sid", "old user");
        d.dbname("db");
        d.password("ignored");
        d.fromString(c.text);
        EXPECT_EQ(d.username(), c.user ? c.user : "old user") << c.text;
        EXPECT_EQ(d.sid(), c.sid ? c.sid : "old sid") << c.text;
        EXPECT_EQ(d.password(), "collected") << c.text;
        EXPECT_EQ(d.dbname(), "db") << c.text;

        const DbConnectionDef fromText{RWEString(c.text)};
        EXPECT_EQ(fromText.username(), c.user ? c.user : "") << c.text;
        EXPECT_EQ(fromText.sid(), c.sid ? c.sid : "") << c.text;
        EXPECT_EQ(fromText.password(), "collected");
        EXPECT_EQ(fromText.isValid(), c.user ? 1 : 0) << c.text;
    }
}

TEST(DbConnectionDef, TextFormsAndValidity) {
    const DbConnectionDef empty;
    EXPECT_EQ(empty.asString(0), "@");
    EXPECT_EQ(empty.asString(1), "/@");
    EXPECT_EQ(empty.isValid(), 0);
    EXPECT_EQ(empty.password(), "");  // not looked up

    const Collected collected("pw");
    const DbConnectionDef d("orcl", "scott", "tiger");
    EXPECT_EQ(d.asString(0), "scott@orcl");
    EXPECT_EQ(d.asString(1), "scott/pw@orcl");
    EXPECT_EQ(d.isValid(), 1);
    DbConnectionDef noSid = d;
    noSid.sid("");
    EXPECT_EQ(noSid.isValid(), 0);
    DbConnectionDef nullParts(static_cast<const char*>(nullptr), nullptr, nullptr);
    EXPECT_EQ(nullParts.asString(0), "@");
    DbConnectionDef withDb = d;
    withDb.dbname("x");
    EXPECT_EQ(withDb.isValid(), 1);
    EXPECT_EQ(withDb.asString(0), "scott@orcl");  // dbname is in no text form
}

TEST(DbConnectionDef, ThePasswordAlwaysComesFromTheCollector) {
    DbConnectionDef d = made("orcl", "scott");
    {
        const Collected collected("first");
        d.password("from the caller");
        EXPECT_EQ(d.password(), "first");
    }
    const Collected collected("second");
    d.password("again");
    EXPECT_EQ(d.password(), "first");  // a set password stays
    d.lookupPassword();
    EXPECT_EQ(d.password(), "first");

    const DbConnectionDef parts(RWEString("orcl"), RWEString("scott"), RWEString("tiger"));
    EXPECT_EQ(parts.password(), "second");

    // Copies carry all four fields.
    DbConnectionDef source = made("s", "u");
    source.dbname("db");
    source.lookupPassword();
    const DbConnectionDef copy(source);
    DbConnectionDef assigned;
    assigned = source;
    for (const DbConnectionDef* x : {&copy, static_cast<const DbConnectionDef*>(&assigned)}) {
        EXPECT_EQ(x->sid(), "s");
        EXPECT_EQ(x->username(), "u");
        EXPECT_EQ(x->password(), "second");
        EXPECT_EQ(x->dbname(), "db");
    }
}

TEST(DbConnectionDef, FromEnvironmentReadsDbsidAndDbuser) {
    const Collected collected("pw");
    CvEnvironment sid("DBSID"), user("DBUSER");
    const RWCString oldSid = sid.text(), oldUser = user.text();
    const bool hadSid = sid.isSet(), hadUser = user.isSet();
    sid.putEnv(nullptr);
    user.putEnv(nullptr);
    const DbConnectionDef unset = DbConnectionDef::fromEnvironment();
    EXPECT_EQ(unset.sid(), "");
    EXPECT_EQ(unset.username(), "");
    EXPECT_EQ(unset.password(), "pw");
    sid.putEnv("orcl");
    user.putEnv("scott");
    EXPECT_EQ(DbConnectionDef::fromEnvironment().asString(0), "scott@orcl");
    sid.putEnv(hadSid ? oldSid.data() : nullptr);
    user.putEnv(hadUser ? oldUser.data() : nullptr);
}

// The collector runs the site's password script: here a stand-in on PATH.
TEST(DbConnectionDef, TheFirstDefinitionCollectsThePasswordOnceAndFailuresPassOut) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("telvora-dbdef-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string script = (dir / "crypt_util.ksh").string();
    const std::string runs = (dir / "runs").string();
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << runs << "'\necho \"pw-of-$2\"\n";
    ::chmod(script.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    CvEnvironment user("DBUSER"), home("PM_HOME");
    const RWCString oldUser = user.text();
    const bool hadUser = user.isSet();
    home.putEnv("/opt/pm");
    PasswordCollector::init_ = false;

    user.putEnv(nullptr);
    EXPECT_THROW(DbConnectionDef("orcl", "scott", ""), CvException);
    user.putEnv("scott");
    const DbConnectionDef first("orcl", "scott", "");
    const DbConnectionDef second{RWEString("adams@orcl")};
    EXPECT_EQ(first.password(), "pw-of-scott");
    EXPECT_EQ(second.password(), "pw-of-scott");  // the one password of the process
    std::ifstream in(runs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "run\n");

    PasswordCollector::init_ = false;
    PasswordCollector::_cachedPassword_ = RWEString();
    user.putEnv(hadUser ? oldUser.data() : nullptr);
    home.putEnv(nullptr);
    ::setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST_F(PoolTest, TheDefaultProviderHandsOutPooledOrDedicatedConnections) {
    DefaultDbConnectionProvider pooled(0), dedicated(1);
    SmartPtr<RWDBConnection> a = pooled.connection(def);
    ASSERT_TRUE(a->isValid());
    const int pid = a->sessionId();
    a = SmartPtr<RWDBConnection>();
    EXPECT_NE(dedicated.connection(def)->sessionId(), pid);
    EXPECT_EQ(pooled.connection(def)->sessionId(), pid);

    DbConnectionDef stranger(def);
    stranger.username("no_such_role");
    EXPECT_THROW(pooled.connection(stranger), CvDBException);  // passes through unchanged
}

}  // namespace
