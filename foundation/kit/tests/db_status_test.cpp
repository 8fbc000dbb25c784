// Database statuses, the Oracle error numbers of server errors, and value texts (no server).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "db_text.h"

namespace {

TEST(RWDBStatus, ServerErrorsMapOntoOracleNumbers) {
    struct Case {
        const char* state;
        const char* primary;
        bool procedureCall;
        RWDBStatus::ErrorCode code;
        long oracle;
        const char* vendor;
    } cases[] = {
        {"23505", "duplicate key value", false, RWDBStatus::serverError, 1,
         "ORA-00001: duplicate key value"},
        {"40P01", "deadlock detected", false, RWDBStatus::serverError, 60,
         "ORA-00060: deadlock detected"},
        {"55P03", "could not obtain lock on row in relation \"t\"", false, RWDBStatus::serverError,
         54, "ORA-00054: could not obtain lock on row in relation \"t\""},
        {"55P03", "canceling statement due to lock timeout", false, RWDBStatus::serverError, 4021,
         "ORA-04021: canceling statement due to lock timeout"},
        {"23503", "insert or update on table \"a\" violates", false, RWDBStatus::serverError, 2291,
         "ORA-02291: insert or update on table \"a\" violates"},
        {"23503", "update or delete on table \"a\" violates", false, RWDBStatus::serverError, 2292,
         "ORA-02292: update or delete on table \"a\" violates"},
        {"U0200", "no entity instances", false, RWDBStatus::serverError, 20200,
         "ORA-20200: no entity instances"},
        {"57P01", "terminating connection", false, RWDBStatus::serverError, 28,
         "ORA-00028: terminating connection"},
        {"42883", "function f(integer) does not exist", true, RWDBStatus::invalidUsage, 6550,
         "ORA-06550: function f(integer) does not exist"},
        {"42883", "function f(integer) does not exist", false, RWDBStatus::serverError, 6550,
         "ORA-06550: function f(integer) does not exist"},
        // Without an Oracle counterpart: 20000 and the plain text.
        {"P0001", "raised", false, RWDBStatus::serverError, 20000, "raised"},
        {"U02A0", "not an application number", false, RWDBStatus::serverError, 20000,
         "not an application number"},
        {"XX000", "internal", false, RWDBStatus::serverError, 20000, "internal"},
    };
    for (const Case& k : cases) {
        const RWDBStatus s = rwdb::serverStatus(k.state, k.primary, "", "", k.procedureCall);
        EXPECT_EQ(s.errorCode(), k.code) << k.state;
        EXPECT_EQ(s.vendorError1(), k.oracle) << k.state;
        EXPECT_EQ(s.vendorMessage1(), k.vendor) << k.state;
        EXPECT_EQ(s.vendorError2(), 0);
        EXPECT_EQ(s.sqlState(), k.state);
        EXPECT_EQ(s.message(), RWCString("[") + RWDBStatus::codeName(k.code) + "] " + k.primary);
    }
    EXPECT_EQ(rwdb::serverStatus("23505", "dup", "Key (id)=(1) exists.", "a hint").vendorMessage2(),
              "Key (id)=(1) exists.");
    EXPECT_EQ(rwdb::serverStatus("23505", "dup", "", "a hint").vendorMessage2(), "a hint");
}

TEST(RWDBStatus, ConnectionFailuresAreNotConnected) {
    struct Case {
        const char* message;
        bool lost;
        long oracle;
        const char* state;
    } cases[] = {
        {"connection to server failed: FATAL:  password authentication failed for user \"u\"\n",
         false, 1017, "28P01"},
        {"connection to server failed: FATAL:  role \"u\" does not exist\n", false, 1017, "28P01"},
        {"connection to server failed: FATAL:  database \"d\" does not exist\n", false, 12514,
         "3D000"},
        {"connection to server on socket \"/x/.s.PGSQL.5432\" failed: No such file or directory\n"
         "\tIs the server running locally?\n",
         false, 12541, "08001"},
        {"server closed the connection unexpectedly\n", true, 3113, "08006"},
    };
    for (const Case& k : cases) {
        const RWDBStatus s = rwdb::connectionStatus(k.message, k.lost);
        EXPECT_EQ(s.errorCode(), RWDBStatus::notConnected);
        EXPECT_EQ(s.vendorError1(), k.oracle) << k.message;
        EXPECT_EQ(s.sqlState(), k.state);
        EXPECT_TRUE(s.message().view().starts_with("[NOTCONNECTED] ")) << s.message();
        EXPECT_FALSE(s.message().contains("\n"));
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "ORA-%05ld: ", k.oracle);
        EXPECT_TRUE(s.vendorMessage1().view().starts_with(prefix)) << s.vendorMessage1();
    }
}

TEST(RWDBStatus, DefaultIsNotInitializedAndOkHasNoMessage) {
    const RWDBStatus none;
    EXPECT_EQ(none.errorCode(), RWDBStatus::notInitialized);
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(none.message().view().starts_with("[NOTINITIALIZED] "));
    const RWDBStatus ok = rwdb::okStatus();
    EXPECT_TRUE(ok.isValid());
    EXPECT_TRUE(ok.message().isNull());
}

TEST(RWDBValue, ReadsTheServersTextForms) {
    struct Case {
        const char* text;
        bool intOk;
        int i;
        bool longOk;
        long l;
        bool unsignedOk;
        bool doubleOk;
        double d;
    } cases[] = {
        {"42", true, 42, true, 42, true, true, 42},
        {"-7", true, -7, true, -7, false, true, -7},
        {"12.75", true, 12, true, 12, true, true, 12.75},
        {"-12.9", true, -12, true, -12, false, true, -12.9},
        {"1e3", true, 1000, true, 1000, true, true, 1000},
        {"t", true, 1, true, 1, true, false, 0},
        {"2147483648", false, 0, true, 2147483648L, true, true, 2147483648.0},
        {"abc", false, 0, false, 0, false, false, 0},
        {"", false, 0, false, 0, false, false, 0},
        {"12 ", false, 0, false, 0, false, false, 0},
        {"Infinity", false, 0, false, 0, false, true, HUGE_VAL},
        {"-Infinity", false, 0, false, 0, false, true, -HUGE_VAL},
    };
    for (const Case& k : cases) {
        int i = 0;
        long l = 0;
        unsigned u = 0;
        double d = 0;
        EXPECT_EQ(rwdb::parseNumber(k.text, i), k.intOk) << k.text;
        if (k.intOk) {
            EXPECT_EQ(i, k.i) << k.text;
        }
        EXPECT_EQ(rwdb::parseNumber(k.text, l), k.longOk) << k.text;
        if (k.longOk) {
            EXPECT_EQ(l, k.l) << k.text;
        }
        EXPECT_EQ(rwdb::parseNumber(k.text, u), k.unsignedOk) << k.text;
        EXPECT_EQ(rwdb::parseNumber(k.text, d), k.doubleOk) << k.text;
        if (k.doubleOk) {
            EXPECT_EQ(d, k.d) << k.text;
        }
    }
    double nan = 0;
    EXPECT_TRUE(rwdb::parseNumber("NaN", nan));
    EXPECT_TRUE(std::isnan(nan));

    EXPECT_EQ(RWDBValue(2.5).asString(), "2.5");
    EXPECT_EQ(RWDBValue(2.5).asInt(), 2);
    EXPECT_EQ(RWDBValue(-3).type(), RWDBValue::Int);
    EXPECT_EQ(RWDBValue(RWDBValue::Decimal, "x").asDouble(), 0.0);
    EXPECT_EQ(RWDBValue(RWDBValue::String, "A").asUnsignedChar(), 'A');
    const RWDBValue null;
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.asLong(), 0);
    EXPECT_EQ(null.asString(), "");
}

TEST(RWDBValue, EmptyStringsAreBoundAsNullWhileSwitchedOn) {
    EXPECT_EQ(rwdb::boundText(RWDBValue("")), nullptr);
    EXPECT_EQ(rwdb::boundText(RWDBValue()), nullptr);
    EXPECT_STREQ(rwdb::boundText(RWDBValue("a")), "a");
    RWDBManager::emptyStringIsNull(false);
    EXPECT_STREQ(rwdb::boundText(RWDBValue("")), "");
    RWDBManager::emptyStringIsNull(true);
}

}  // namespace

namespace {

// Installs a fixed local zone for one test.
class LocalZone {
  public:
    explicit LocalZone(long secondsWest) : zone_(secondsWest, "TST") {
        old_ = RWZone::local(&zone_);
    }
    ~LocalZone() { RWZone::local(old_); }

  private:
    RWZoneSimple zone_;
    const RWZone* old_;
};

TEST(RWDBDateTime, ReadsTheServersDateAndTimestampTexts) {
    const LocalZone zone(-3600);  // one hour east of UTC
    const RWDate march1(1, 3, 2024);
    struct Case {
        const char* text;
        bool ok;
        RWDateTime expected;
    } cases[] = {
        {"2024-03-01", true, RWDateTime(march1, 0, 0, 0, 0)},
        {"2024-03-01 12:34:56", true, RWDateTime(march1, 12, 34, 56, 0)},
        {"2024-03-01 12:34:56.25", true, RWDateTime(march1, 12, 34, 56, 250)},
        {"2024-03-01 12:34:56.123456", true, RWDateTime(march1, 12, 34, 56, 123)},
        // With an offset the text names an instant: 12:34:56 at +03 is 10:34:56 here.
        {"2024-03-01 12:34:56+03", true, RWDateTime(march1, 10, 34, 56, 0)},
        {"2024-03-01 12:34:56-02:30", true, RWDateTime(march1, 16, 4, 56, 0)},
        {"2024-02-30", false, RWDateTime()},
        {"2024-03-01 BC", false, RWDateTime()},
        {"infinity", false, RWDateTime()},
        {"2024-03-01 25:00:00", false, RWDateTime()},
        {"2024-3-1", false, RWDateTime()},
        {"", false, RWDateTime()},
    };
    for (const Case& k : cases) {
        RWDateTime v;
        EXPECT_EQ(rwdb::parseDateTime(k.text, v), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(v, k.expected) << k.text;
            RWDateTime back;  // the bound text reads back as the same instant
            EXPECT_TRUE(rwdb::parseDateTime(rwdb::dateTimeText(v).view(), back));
            EXPECT_EQ(back, v) << k.text;
        }
    }
    EXPECT_EQ(rwdb::dateTimeText(RWDateTime(march1, 1, 2, 3, 4)), "2024-03-01 01:02:03.004");
    EXPECT_TRUE(rwdb::dateTimeText(RWDateTime(RWDateTime::invalid)).isNull());
    EXPECT_EQ(rwdb::boundText(RWDBValue(RWDBDateTime())), nullptr);
    EXPECT_EQ(RWDBValue(RWDBValue::DateTime, "2024-03-01 12:00:00").asDate(), march1);
    EXPECT_TRUE(RWDBValue(RWDBValue::DateTime, "x", true).asDateTime().isNull());
    EXPECT_FALSE(RWDBValue(RWDBValue::String, "x").asDateTime().isValid());
}

TEST(RWDBDateTime, AFixedLocalZoneBecomesTheSessionTimeZone) {
    {
        const LocalZone east(-3600);
        EXPECT_EQ(rwdb::sessionTimeZone(), "<+0100>-01:00:00");
    }
    {
        const LocalZone west(12600);
        EXPECT_EQ(rwdb::sessionTimeZone(), "<-0330>+03:30:00");
    }
}

}  // namespace
