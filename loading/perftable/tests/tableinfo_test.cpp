// The database target of a table: validity, identity, the password asked once of the
// site's password script, and the stored form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "kit/vstream.h"
#include "perftable/tableinfo.h"
#include "sysutil/passwordcollector.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/trace.h"

namespace {

// Stands in for the site's password script: "-g <user>" prints the user's password and
// every run leaves a line in $RUN_LOG.
const char* const kScript = R"(#!/bin/sh
echo run >> "$RUN_LOG"
[ "$1" = "-g" ] || exit 2
case "$2" in
  loader) echo "s3cret" ;;
  nobody) ;;
  *) exit 1 ;;
esac
)";

class TableInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PasswordCollector::init_ = false;
        PasswordCollector::_cachedPassword_ = RWEString();
        ::mkdir(dir_.file("bin").c_str(), 0755);
        dir_.write("bin/crypt_util.ksh", kScript);
        ::chmod(dir_.file("bin/crypt_util.ksh").c_str(), 0755);
        pmHome_.putEnv("/opt/pm");
        dbUser_.putEnv("loader");
    }
    void TearDown() override {
        dbUser_.putEnv(nullptr);
        pmHome_.putEnv(nullptr);
        PasswordCollector::init_ = false;
    }

    int runs() const {
        const std::string text = tvtest::readText(runLog_);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    static DatabaseTableInfo described(const char* password, const char* user = "pm") {
        return DatabaseTableInfo("tvdb", user, password, "series", "calendar", "map", "history",
                                 "fact", "caltab", InsertUpdate, 1);
    }

    tvtest::ScratchDir dir_;
    std::string runLog_ = dir_.file("runs");
    tvtest::EnvVar runLogVar_{"RUN_LOG", runLog_};
    tvtest::EnvVar path_{"PATH", dir_.file("bin") + ":/usr/bin:/bin"};
    CvEnvironment dbUser_{"DBUSER"}, pmHome_{"PM_HOME"};
};

}  // namespace

TEST_F(TableInfoTest, DefaultDescriptionIsInvalid) {
    DatabaseTableInfo info;
    EXPECT_EQ(info.requeue(), 1);
    EXPECT_EQ(info.insertMode(), NoInsertMode);
    EXPECT_EQ(info.sid(), "");
    EXPECT_EQ(info.isValid(), 0);
}

TEST_F(TableInfoTest, ArgumentsLandInTheirFields) {
    DatabaseTableInfo info("tvdb", "pm", "pw", "series", "calendar", "map", "history", "fact",
                           "caltab", UpdateOnly, 0);
    EXPECT_EQ(info.sid(), "tvdb");
    EXPECT_EQ(info.dbUsername(), "pm");
    EXPECT_EQ(info.tableName(), "series");
    EXPECT_EQ(info.calendarVariableName(), "calendar");
    EXPECT_EQ(info.mapTableName(), "map");
    EXPECT_EQ(info.historyTableName(), "history");
    EXPECT_EQ(info.factTableName(), "fact");
    EXPECT_EQ(info.calendarTableName(), "caltab");
    EXPECT_EQ(info.insertMode(), UpdateOnly);
    EXPECT_EQ(info.requeue(), 0);
    DatabaseTableInfo nulls(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, NoInsertMode, 1);
    EXPECT_EQ(nulls.factTableName(), "");
}

TEST_F(TableInfoTest, EqualByFactTable) {
    DatabaseTableInfo a = described("pw", "pm"), b = described("pw", "other");
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.compareTo(&b), 0);
    EXPECT_NE(a.hash(), b.hash()) << "the hash stays the identity one";
    DatabaseTableInfo c("tvdb", "pm", "pw", "", "", "", "", "fact2", "", InsertOnly, 1);
    DatabaseTableInfo d("tvdb", "pm", "pw", "", "", "", "", "facu", "", InsertOnly, 1);
    EXPECT_FALSE(a.isEqual(&c));
    EXPECT_LT(a.compareTo(&c), 0) << "a prefix comes first";
    EXPECT_LT(c.compareTo(&d), 0);
}

TEST_F(TableInfoTest, MaskedPasswordIsCollectedOnce) {
    DatabaseTableInfo info = described("******");
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(info.isValid(), 1);
    EXPECT_EQ(info.dbPassword(), "s3cret");
    EXPECT_EQ(info.dbPassword(), "s3cret");
    EXPECT_EQ(info.isValid(), 1);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(info.passwordCollected(), 1);
}

TEST_F(TableInfoTest, StoredPasswordRunsNothing) {
    DatabaseTableInfo info = described("tiger");
    EXPECT_EQ(info.dbPassword(), "tiger");
    EXPECT_EQ(info.isValid(), 1);
    EXPECT_EQ(runs(), 0);
}

TEST_F(TableInfoTest, NoPasswordFromTheServiceAsksOnlyOnce) {
    dbUser_.putEnv("nobody");
    DatabaseTableInfo empty = described("");
    EXPECT_EQ(empty.isValid(), 0);
    EXPECT_EQ(empty.dbPassword(), "");
    EXPECT_EQ(runs(), 1);
    DatabaseTableInfo masked = described("******");
    EXPECT_EQ(masked.isValid(), 1) << "only an empty password makes it invalid";
    EXPECT_EQ(masked.dbPassword(), "******");
    EXPECT_EQ(runs(), 2);
}

TEST_F(TableInfoTest, AssignmentKeepsTheCollectedMark) {
    DatabaseTableInfo collected = described("******");
    EXPECT_EQ(collected.dbPassword(), "s3cret");
    DatabaseTableInfo fresh = described("******");
    DatabaseTableInfo copy(collected);
    EXPECT_EQ(copy.passwordCollected(), 1);
    fresh = described("******");
    EXPECT_EQ(fresh.passwordCollected(), 0);
    collected = described("******");
    EXPECT_EQ(collected.passwordCollected(), 1);
    EXPECT_EQ(collected.dbPassword(), "******") << "collected already: nothing asked again";
    EXPECT_EQ(runs(), 1);
}

TEST_F(TableInfoTest, StoredFormLeavesThePasswordOut) {
    DatabaseTableInfo info = described("tiger");
    std::ostringstream bytes;
    {
        RWbostream out(bytes);
        info.saveGuts(out);
    }
    const std::string stored = bytes.str();
    EXPECT_EQ(stored.size(), info.binaryStoreSize());
    EXPECT_EQ(stored.find("tiger"), std::string::npos);
    EXPECT_NE(stored.find("******"), std::string::npos);
    EXPECT_EQ(stored.find("series"), std::string::npos) << "the series name is not stored";

    std::istringstream in(stored);
    RWbistream input(in);
    DatabaseTableInfo restored;
    restored.restoreGuts(input);
    EXPECT_TRUE(input.good());
    EXPECT_EQ(restored.sid(), "tvdb");
    EXPECT_EQ(restored.dbUsername(), "pm");
    EXPECT_EQ(restored.mapTableName(), "map");
    EXPECT_EQ(restored.historyTableName(), "history");
    EXPECT_EQ(restored.factTableName(), "fact");
    EXPECT_EQ(restored.calendarTableName(), "caltab");
    EXPECT_EQ(restored.insertMode(), InsertUpdate);
    EXPECT_EQ(restored.requeue(), 1);
    EXPECT_EQ(restored.tableName(), "");
    EXPECT_EQ(restored.calendarVariableName(), "");
    EXPECT_EQ(restored.passwordCollected(), 1);
    EXPECT_EQ(restored.dbPassword(), "s3cret") << "restoring collects the password";
    EXPECT_EQ(runs(), 1);
}
