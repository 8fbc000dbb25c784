// CvDBException from statuses, and the daylight-saving rule against the test database.
#include "dbext/dbexception.h"

#include <gtest/gtest.h>

#include <memory>

#include "dbext/dstrule.h"
#include "kit/db.h"
#include "kit/time.h"
#include "testing/database.h"

namespace {

TEST(CvDBException, TakesItsDisplayFieldsFromTheStatus) {
    const struct {
        RWDBStatus status;
        const char* vendor;
        const char* code;
        const char* trace;
    } cases[] = {
        {RWDBStatus(RWDBStatus::serverError, "dup", "ORA-00001: dup", "Key (id)=(1)", 1, 0),
         "ORA-00001: dup - Key (id)=(1)", "1", "RWDBStatus := 5"},
        {RWDBStatus(RWDBStatus::serverError, "x", "", "second only", 0, 942), "second only", "942",
         "RWDBStatus := 5"},
        {RWDBStatus(RWDBStatus::serverError, "x", "first only", "", 1, 2), "first only", "1 - 2",
         "RWDBStatus := 5"},
        {RWDBStatus(RWDBStatus::notConnected, "gone"), "", "", "RWDBStatus := 8"},
    };
    for (const auto& c : cases) {
        const CvDBException e(c.status, "Somewhere");
        EXPECT_EQ(RWCString(e.why()), c.status.message());
        EXPECT_EQ(e.originator(), "Somewhere");
        EXPECT_EQ(e.vendorMessage(), c.vendor);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.traceMessage(), c.trace);
        EXPECT_EQ(e.context(), "");
    }
    const CvDBException plain(RWCString("only a message"));
    EXPECT_STREQ(plain.why(), "only a message");
    EXPECT_EQ(plain.code(), "");
}

TEST(CvDBException, HandlersThrowForEveryFailureButTheAggregateWarning) {
    EXPECT_NO_THROW(CvDBException::throwOnError(RWDBStatus(RWDBStatus::ok, "")));
    EXPECT_NO_THROW(CvDBException::throwOnODBCError(RWDBStatus(RWDBStatus::ok, "")));
    const RWDBStatus warning(RWDBStatus::serverError, "null ignored", "", "", 24347);
    EXPECT_NO_THROW(CvDBException::throwOnError(warning));
    try {
        CvDBException::throwOnODBCError(warning);
        ADD_FAILURE() << "no exception";
    } catch (const CvDBException& e) {
        EXPECT_EQ(e.originator(), "Database (ODBC)");
        EXPECT_EQ(e.code(), "24347");
    }
    try {
        CvDBException::throwOnError(RWDBStatus(RWDBStatus::typeConversion, "bad"));
        ADD_FAILURE() << "no exception";
    } catch (const CvDBException& e) {
        EXPECT_EQ(e.originator(), "Database (Oracle)");
        EXPECT_EQ(e.traceMessage(), "RWDBStatus := 3");
    }
}

TEST(CvDBException, RaiseAndCloneKeepTheTypeAndFields) {
    const CvDBException e(RWDBStatus(RWDBStatus::serverError, "m", "v", "", 60), "o");
    try {
        e.raise();
        ADD_FAILURE() << "raise returned";
    } catch (const CvDBException& again) {
        EXPECT_EQ(again.code(), "60");
    }
    const std::unique_ptr<RWTHRxmsg> copy(e.clone());
    const auto* db = dynamic_cast<const CvDBException*>(copy.get());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->vendorMessage(), "v");
    EXPECT_EQ(db->originator(), "o");
}

// A zone with or without daylight saving under a given standard-time name.
class NamedZone : public RWZone {
  public:
    NamedZone(const char* name, bool dst) : name_(name), dst_(dst) {}
    long timeZoneOffset() const override { return 0; }
    long altZoneOffset() const override { return 0; }
    bool daylightObserved() const override { return dst_; }
    RWCString timeZoneName() const override { return name_; }
    RWCString altZoneName() const override { return name_; }
    void toLocal(int64_t posix, std::tm& local) const override { utc().toLocal(posix, local); }
    int64_t toPosix(const std::tm& local) const override { return utc().toPosix(local); }

  private:
    RWCString name_;
    bool dst_;
};

// Installs a zone for one scope.
class LocalZone {
  public:
    explicit LocalZone(const RWZone& zone) : old_(RWZone::local(&zone)) {}
    ~LocalZone() { RWZone::local(old_); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    const RWZone* old_;
};

TEST(CvSetDSTRule, RuleFollowsTheStandardTimeNameOfAZoneWithDaylightSaving) {
    const struct {
        const char* name;
        bool dst;
        const char* rule;
    } cases[] = {
        {"PST", true, "NoAm"},   {"MST", true, "NoAm"},  {"CST", true, "NoAm"},
        {"EST", true, "NoAm"},   {"GMT", true, "WeEu"},  {"MET", true, "WeEu"},
        {"EST", false, "NoDST"}, {"CET", true, "NoDST"}, {"est", true, "NoDST"},
        {"ESTX", true, "NoDST"}, {"", true, "NoDST"},    {"GMT", false, "NoDST"},
    };
    for (const auto& c : cases) {
        const NamedZone zone(c.name, c.dst);
        const LocalZone installed(zone);
        EXPECT_EQ(CvSetDSTRule(RWDBConnection()).dstRule(), c.rule) << c.name << " " << c.dst;
    }
}

class DSTRuleTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        db.setErrorHandler(CvDBException::throwOnError);
        conn = db.connection();
    }
    RWCString storedRule() {
        RWDBReader rd = conn.executeSql("SELECT rule FROM cv_date.dst_rule").table().reader();
        RWCString rule;
        if (rd()) rd >> rule;
        return rule;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(DSTRuleTest, TheRuleIsStoredInsideTheCallersTransaction) {
    {
        const NamedZone plain("EST", false);
        const LocalZone installed(plain);
        CvSetDSTRule(conn).execute();
        EXPECT_EQ(storedRule(), "NoDST");
    }
    const NamedZone eastern("EST", true);
    const LocalZone installed(eastern);
    conn.beginTransaction();
    CvSetDSTRule(conn).execute();
    EXPECT_EQ(storedRule(), "NoAm");
    conn.rollbackTransaction();  // no commit of its own
    EXPECT_EQ(storedRule(), "NoDST");

    const NamedZone london("GMT", true);
    const LocalZone inLondon(london);
    CvSetDSTRule(conn).execute();
    EXPECT_EQ(storedRule(), "WeEu");
}

TEST_F(DSTRuleTest, AnUnknownRuleIsADatabaseErrorAndAMissingProcedureIsNamed) {
    struct Bogus : CvSetDSTRule {
        using CvSetDSTRule::CvSetDSTRule;
        RWEString dstRule() const override { return "Martian"; }
    };
    try {
        Bogus(conn).execute();
        ADD_FAILURE() << "an unknown rule was accepted";
    } catch (const CvDBException& e) {
        EXPECT_EQ(e.code(), "20001");
        EXPECT_TRUE(e.vendorMessage().contains("Martian")) << e.vendorMessage();
    }

    conn.beginTransaction();
    conn.executeSql("DROP FUNCTION cv_date.setdstrule");
    try {
        CvSetDSTRule(conn).execute();
        ADD_FAILURE() << "a missing procedure was called";
    } catch (const CvDBException&) {
        ADD_FAILURE() << "a missing procedure is no database error";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Stored procedure not found in database: cv_date.setDSTRule");
    }
    conn.rollbackTransaction();
}

}  // namespace
