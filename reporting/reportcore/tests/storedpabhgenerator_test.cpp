// Stored projected busy hours through the data-server stand-in on the test database: each
// analysed week's rows merged into RG_Stored_PABH in one transaction with rg_pabh_tmp left
// empty; a failing merge of the second week keeps the first week, leaves neither table with
// the second, drops the data set and passes the failure on with its context; the engine's
// stored-busy-hour answers and the reason of a failed upload; a week of more rows than one
// request holds, through the dataserver program, stored whole.
#include "reportcore/storedpabhgenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "enginefixture.h"
#include "hubclient/dsconnection.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "predict/pabh.h"
#include "reportcore/bhdatamanager.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/standintest.h"

namespace {

using tvtest::messageOf;

struct PabhOptions : enginetest::Options {
    RWEString fxDataService() const override { return address; }
    RWEString address;
};

class StoredPABHGeneratorTest : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        execute("DELETE FROM RG_Stored_PABH");
        execute("DELETE FROM rg_pabh_tmp");
        options.address = server->address().c_str();
        enginetest::Def& def = engine.define(log);
        def._busyHourId = "17";
        def._bhClusterEntityId = "7";
        engine._bhDataManager = std::make_unique<BHDataManager>(BHDataManager::PABH3);
        bhDef = def.busyHourDef();
    }
    // "instance week hour monday" per stored row, in key order.
    std::vector<std::string> rows(const char* table) {
        std::vector<std::string> out;
        const std::string sql = std::string("SELECT instance_id::text, to_char(tstamp, 'YYYY-MM-DD'), hour::text, "
                                            "mondayValue::text FROM ") +
                                table + " ORDER BY 1, 2, 3";
        RWDBResult r = admin.executeSql(sql.c_str());
        EXPECT_TRUE(r.isValid()) << sql;
        RWDBReader reader = r.table().reader();
        while (reader()) {
            RWCString a, b, c, d;
            reader >> a >> b >> c >> d;
            out.push_back(std::string(a.data()) + " " + b.data() + " " + c.data() + " " + d.data());
        }
        return out;
    }
    // One week as the generator's walk makes it: the data set, the week's values, the
    // analysis, then the store.
    void week(StoredPABHGenerator& generator, const RWDate& start, double monday) {
        generator.preProcess(start);
        PABHDataset* dataset = engine._bhDataManager->pabhDataset();
        ASSERT_NE(dataset, nullptr);
        PABHDataset::Weekdays values;
        values[0] = monday;
        dataset->setHour(101, RWTime(start, 0), 9, values);
        dataset->setHour(102, RWTime(start, 0), 10, values);
        generator.analyze(start);
        generator.postProcess(start);
    }

    // The stored rows of one week: instance 101 at 9 and 102 at 10, both with the value.
    static std::vector<std::string> stored(const RWDate& start, const char* value) {
        const PABHDataset keys{CvTimeAggregation(TimeAggWeek)};
        const std::string week = keys.weekStart(RWTime(start, 0)).asString("%Y-%m-%d").data();
        return {"101 " + week + " 9 " + value, "102 " + week + " 10 " + value};
    }
    static std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        return a;
    }

    tvtest::SinkCapture log;
    PabhOptions options;
    enginetest::Engine engine{log, options, 0, nullptr};
    BusyHourDeterminerDef bhDef;
};

TEST_F(StoredPABHGeneratorTest, EachWeekIsMergedAndAFailedMergeKeepsNoneOfItsRows) {
    DSConnection connection(options.address, 10000, log, 1);
    StoredPABHGenerator generator(engine, log, options, *engine._bhDataManager, engine.ddHandle(),
                                  *engine.reportDef(), nullptr, bhDef, connection, 2, nullptr);
    const RWDate first(4, 3, 2024), second(11, 3, 2024), third(18, 3, 2024);
    week(generator, first, 5.0);
    EXPECT_EQ(rows("RG_Stored_PABH"), stored(first, "5"));
    EXPECT_TRUE(rows("rg_pabh_tmp").empty());
    EXPECT_EQ(engine._bhDataManager->pabhDataset(), nullptr);  // the next week starts empty
    // The upload as the data server received it, naming the separator of its rows (the
    // server's own is a tab).
    bool sawUpload = false;
    for (const std::string& q : server->queries())
        if (q.rfind("<QUERY Type=\"DB\">\n <SET_VALUE Name=\"DB.DataSeparator\" Value=\"|\"/>\n <BULKINSERT>\n", 0) == 0) {
            sawUpload = true;
            EXPECT_NE(q.find("  </DATA>\n </BULKINSERT>\n</QUERY>\n"), std::string::npos) << q;
        }
    EXPECT_TRUE(sawUpload);

    // The second week's merge fails: its rows are rolled back out of rg_pabh_tmp (the
    // failed answer ends the client's connection, and the server ends its transaction).
    server->clearRequests();
    server->answerErrorTo("bh_update.updatepabh", "merge refused");
    std::string context;
    try {
        week(generator, second, 7.0);
        ADD_FAILURE() << "the failed merge passed";
    } catch (const CvException& e) {
        context = e.context().data();
        EXPECT_NE(std::string(e.asString().data()).find("merge refused"), std::string::npos) << e.asString();
    }
    EXPECT_NE(context.find("Stored PABH insert into \"rg_pabh_tmp\"."), std::string::npos) << context;
    EXPECT_EQ(engine._bhDataManager->pabhDataset(), nullptr);
    EXPECT_EQ(rows("RG_Stored_PABH"), stored(first, "5"));
    EXPECT_TRUE(rows("rg_pabh_tmp").empty());
    std::vector<std::string> actions;
    for (const std::string& q : server->queries()) {
        if (q.find("Action=\"begin\"") != std::string::npos) actions.push_back("begin");
        if (q.find("<BULKINSERT>") != std::string::npos) actions.push_back("upload");
        if (q.find("bh_update.updatepabh") != std::string::npos) actions.push_back("merge");
        if (q.find("Action=\"commit\"") != std::string::npos) actions.push_back("commit");
        if (q.find("Action=\"rollback\"") != std::string::npos) actions.push_back("rollback");
    }
    // Nothing was committed; the client could send no rollback over the ended connection.
    EXPECT_EQ(actions, (std::vector<std::string>{"begin", "upload", "merge"}));

    // The next week's merge takes up only its own rows, none of the failed week's.
    server->answerErrorTo("", "");
    week(generator, third, 9.0);
    EXPECT_EQ(rows("RG_Stored_PABH"), joined(stored(first, "5"), stored(third, "9")));
    EXPECT_TRUE(rows("rg_pabh_tmp").empty());
}

// A week of more rows than one request batch (10,000) goes in several uploads on the week's
// one transaction: all of them before the merge, and when the merge fails none of their rows
// stays in either table.
TEST_F(StoredPABHGeneratorTest, AWeekOfSeveralUploadsIsOneTransaction) {
    DSConnection connection(options.address, 60000, log, 1);
    StoredPABHGenerator generator(engine, log, options, *engine._bhDataManager, engine.ddHandle(),
                                  *engine.reportDef(), nullptr, bhDef, connection, 2, nullptr);
    const auto week = [&](const RWDate& start) {
        generator.preProcess(start);
        PABHDataset* dataset = engine._bhDataManager->pabhDataset();
        ASSERT_NE(dataset, nullptr);
        PABHDataset::Weekdays values;
        values[0] = 1.5;
        for (int instance = 1; instance <= 500; ++instance)
            for (int hour = 0; hour < 24; ++hour) dataset->setHour(instance, RWTime(start, 0), hour, values);
        generator.analyze(start);
        generator.postProcess(start);
    };
    const auto actions = [&] {
        std::vector<std::string> out;
        for (const std::string& q : server->queries()) {
            if (q.find("Action=\"begin\"") != std::string::npos) out.push_back("begin");
            if (q.find("<BULKINSERT>") != std::string::npos) {
                size_t rows = 0;
                for (size_t at = q.find("<OBJECT>"); at != std::string::npos; at = q.find("<OBJECT>", at + 1)) ++rows;
                out.push_back("upload " + std::to_string(rows));
            }
            if (q.find("bh_update.updatepabh") != std::string::npos) out.push_back("merge");
            if (q.find("Action=\"commit\"") != std::string::npos) out.push_back("commit");
        }
        return out;
    };
    const RWDate first(4, 3, 2024), second(11, 3, 2024);
    week(first);
    EXPECT_EQ(actions(), (std::vector<std::string>{"begin", "upload 10000", "upload 2000", "merge", "commit"}));
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM RG_Stored_PABH"), std::vector<std::string>{"12000"});

    server->clearRequests();
    server->answerErrorTo("bh_update.updatepabh", "merge refused");
    try {
        week(second);
        ADD_FAILURE() << "the failed merge passed";
    } catch (const CvException& e) {
        EXPECT_NE(std::string(e.asString().data()).find("merge refused"), std::string::npos) << e.asString();
    }
    EXPECT_EQ(actions(), (std::vector<std::string>{"begin", "upload 10000", "upload 2000", "merge"}));
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM RG_Stored_PABH"), std::vector<std::string>{"12000"});
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT count(*) FROM rg_pabh_tmp"), std::vector<std::string>{"0"});
}

TEST_F(StoredPABHGeneratorTest, TheMergeNamesTheDefinitionAsAnInteger) {
    DSConnection connection(options.address, 10000, log, 1);
    StoredPABHGenerator generator(engine, log, options, *engine._bhDataManager, engine.ddHandle(),
                                  *engine.reportDef(), nullptr, bhDef, connection, 2, nullptr);
    generator.updatePABH();
    const std::vector<std::string> queries = server->queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NE(queries[0].find("<PROCEDURE Name=\"bh_update.updatepabh\">"), std::string::npos) << queries[0];
    EXPECT_NE(queries[0].find("<ARG Type=\"INT\" Value=\"17\""), std::string::npos) << queries[0];
}

TEST_F(StoredPABHGeneratorTest, TheEnginesStoredBusyHourAnswersAndAFailedUploadsReason) {
    enginetest::Engine bare(log, options, 0, nullptr);
    EXPECT_EQ(bare.busyHourId(), "");
    EXPECT_EQ(bare.usingStoredBusyHour(), 0);
    EXPECT_EQ(engine.busyHourId(), "17");
    EXPECT_EQ(engine.usingStoredBusyHour(), 1);
    enginetest::Def& def = static_cast<enginetest::Def&>(*engine.reportDef());
    def._busyHourId = "";
    EXPECT_EQ(engine.reportDef()->usingBusyHour(), 1);  // the cluster entity still makes one
    EXPECT_EQ(engine.usingStoredBusyHour(), 0);
    def._busyHourId = "17";

    // A data server that is gone: the reason is logged before the failure reaches the caller.
    server.reset();
    const std::string message = messageOf([&] { engine.storePABH(); });
    EXPECT_FALSE(message.empty());
    const std::string reason = engine.lastReason().data();
    EXPECT_EQ(reason.rfind("Exception caught in stored-pabh upload: ", 0), 0u) << reason;
    EXPECT_EQ(reason.back(), '\n');
}

// A week of 20,000 instances, 480,000 rows: one request of them would be past both the
// nodes (700,000) and the bytes (64 MiB) a data server reads in one. Through the dataserver
// program they go in batches on the week's transaction: every row is stored, equal to the
// input rows it came from, and rg_pabh_tmp is left empty. (About 50 seconds in the test
// build, most of it the data server's bulk insert.)
TEST_F(StoredPABHGeneratorTest, AWeekPastOneRequestIsStoredWholeThroughTheDataServer) {
    constexpr int kInstances = 20000;
    tvtest::ScriptLogin login;
    tvtest::DataServerPair servers(DATASERVER_PROGRAM, "", 0);
    ASSERT_TRUE(servers.ok()) << servers.error();
    // The input: every hour of every instance, random values; Sunday empty for every
    // seventh instance, and every value of hour 23 of every eleventh (no row then).
    execute("SELECT setseed(0.25)");
    execute("DROP TABLE IF EXISTS pabh_input");
    std::string columns;
    const char* const days[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    for (const char* day : days) {
        const std::string empty = std::string(day) == "sunday" ? "i % 7 = 0 OR " : "";
        columns += std::string(", CASE WHEN ") + empty + "(i % 11 = 0 AND h = 23) THEN NULL ELSE random() * 1000 END AS " +
                   day + "Value";
    }
    execute("CREATE TABLE pabh_input AS SELECT i AS instance_id, h AS hour" + columns + " FROM generate_series(1, " +
            std::to_string(kInstances) + ") i, generate_series(0, 23) h");

    const RWDate start(4, 3, 2024);
    DSConnection connection(servers.local().address().c_str(), 600000, log, 1);
    StoredPABHGenerator generator(engine, log, options, *engine._bhDataManager, engine.ddHandle(),
                                  *engine.reportDef(), nullptr, bhDef, connection, 2, nullptr);
    generator.preProcess(start);
    PABHDataset* dataset = engine._bhDataManager->pabhDataset();
    ASSERT_NE(dataset, nullptr);
    {
        std::string select = "SELECT instance_id, hour";
        for (const char* day : days) select += std::string(", coalesce(") + day + "Value::text, '')";
        RWDBResult r = admin.executeSql((select + " FROM pabh_input").c_str());
        ASSERT_TRUE(r.isValid());
        RWDBReader reader = r.table().reader();
        int read = 0;
        while (reader()) {
            int instance = 0, hour = 0;
            reader >> instance >> hour;
            PABHDataset::Weekdays values;
            for (DoubleValue& value : values) {
                RWCString text;
                reader >> text;
                if (!text.isNull()) value = DoubleValue(std::strtod(text.data(), nullptr));
            }
            dataset->setHour(instance, RWTime(start, 0), hour, values);
            ++read;
        }
        ASSERT_EQ(read, kInstances * 24);
    }
    generator.analyze(start);
    try {
        generator.postProcess(start);
    } catch (const CvException& e) {
        FAIL() << e.asString() << "\n" << servers.logs();
    }
    EXPECT_EQ(engine._bhDataManager->pabhDataset(), nullptr);

    const PABHDataset keys{CvTimeAggregation(TimeAggWeek)};
    const std::string week = keys.weekStart(RWTime(start, 0)).asString("%Y-%m-%d %H:%M:%S").data();
    std::string values;
    for (const char* day : days) values += std::string(", ") + day + "Value";
    const std::string input = "SELECT instance_id, hour" + values + " FROM pabh_input WHERE num_nonnulls(" +
                              values.substr(2) + ") > 0";
    const std::string stored = "SELECT instance_id, hour" + values +
                               " FROM RG_Stored_PABH WHERE summary_id = 17 AND tstamp = '" + week + "'";
    const auto count = [&](const std::string& sql) {
        const std::vector<std::string> n = tvtest::firstColumn(admin, "SELECT count(*) FROM (" + sql + ") q");
        return n.empty() ? std::string("none") : n[0];
    };
    const std::string expected = std::to_string(kInstances * 24 - kInstances / 11);
    EXPECT_EQ(count(input), expected);
    EXPECT_EQ(count("SELECT * FROM RG_Stored_PABH"), expected);
    EXPECT_EQ(count(stored), expected);
    EXPECT_EQ(count(input + " EXCEPT " + stored), "0");
    EXPECT_EQ(count(stored + " EXCEPT " + input), "0");
    EXPECT_EQ(count("SELECT * FROM rg_pabh_tmp"), "0");
    execute("DROP TABLE pabh_input");
}

}  // namespace
