#include "testing/database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

namespace tvtest {

RWCString envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? RWCString(v) : RWCString();
}

std::vector<std::string> firstColumn(RWDBConnection& connection, const std::string& sql) {
    std::vector<std::string> out;
    RWDBResult r = connection.executeSql(sql.c_str());
    EXPECT_TRUE(r.isValid()) << sql;
    RWDBTable table = r.table();
    if (!table.isValid()) return out;
    RWDBReader reader = table.reader();
    while (reader()) {
        RWDBNullIndicator null;
        RWCString value;
        reader >> null >> value;
        out.push_back(null ? "NULL" : value.data());
    }
    return out;
}

namespace {
std::atomic<bool> g_made{false};
}

TestDatabase& TestDatabase::instance() {
    static TestDatabase db;
    return db;
}

bool TestDatabase::made() { return g_made; }

TestDatabase::TestDatabase() {
    g_made = true;
    RWDBDatabase db = RWDBManager::database("PG", "postgres", envText("DBUSER"),
                                            envText("DBPASSWD"), RWCString());
    if (!db.isValid()) {
        _error = db.status().message();
        return;
    }
    _admin = db.connection();
    std::random_device random;
    _name = "telvora_test_" + std::to_string(getpid()) + "_" + std::to_string(random() % 100000);
    _quoted = _admin.quoteIdentifier(_name);
    RWDBResult r = _admin.executeSql("CREATE DATABASE " + _quoted + " TEMPLATE telvora_template");
    if (!r.isValid()) _error = r.status().message();
}

TestDatabase::~TestDatabase() {
    if (ok()) _admin.executeSql("DROP DATABASE IF EXISTS " + _quoted + " WITH (FORCE)");
}

RWDBDatabase TestDatabase::open() const {
    return RWDBManager::database("PG", _name, envText("DBUSER"), envText("DBPASSWD"), RWCString());
}

void PgTest::SetUp() {
    const TestDatabase& t = TestDatabase::instance();
    if (t.ok()) return;
    const std::string why =
        "no test database: " + t.error().str() +
        " (run scripts/test, or db/cluster start DIR and eval \"$(db/cluster env DIR)\")";
    if (std::getenv("TELVORA_DB_REQUIRED")) {
        FAIL() << why;
    } else {
        GTEST_SKIP() << why;
    }
}

}  // namespace tvtest
