// File types, report disk usage and the stored-function wait against the test database,
// through the in-process query server (one connection, so the transaction spans the
// statements), with report files in a scratch spool folder.
#include "reportsupport/reportdiskusage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "kitext/exception.h"
#include "reportsupport/filetypes.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "reportsupport/reportpmlink.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"

namespace {

using tvtest::messageOf;

class ReportDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* table : {"task_filename", "rg_tasklist", "pm_user", "cv_file_control",
                                  "cv_frequency", "rg_data_depend", "rg_loading_source"})
            exec(std::string("DELETE FROM ") + table);
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }

  public:
    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

  protected:
    // The first column of each row, as text ("" for null).
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        RWDBReader rd = admin.executeSql(sql.c_str()).table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            out.push_back(v.str());
        }
        return out;
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

// ---- file types

TEST_F(ReportDb, FileTypesTakeTheirFrequencyInMinutes) {
    exec("INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (1, 'q', 900), "
         "(2, 'm', 90), (3, 'd', NULL), (7, 'h', 3600)");
    exec("INSERT INTO cv_file_control VALUES ('A', 1, 'csv', 10, 'cell'), "
         "('B', 2, 'csv', 11, 'sector'), ('C', 3, 'bin', 12, 'switch'), "
         "('H1', 7, 'log', 13, 'bts'), ('H2', 7, 'log', 14, 'bsc'), ('X', 99, 'none', 1, 'x')");
    CvFileTypeManager manager;
    manager.populateFileType(*server);
    EXPECT_EQ(manager.entries(), 5u);  // X has no frequency row
    const struct {
        const char* key;
        int minutes;
        const char* frequencyId;
        const char* entityId;
        const char* entityName;
    } cases[] = {{"A", 15, "1", "10", "cell"}, {"B", 1, "2", "11", "sector"},
                 {"C", 1440, "3", "12", "switch"}, {"H2", 60, "7", "14", "bsc"}};
    for (const auto& c : cases) {
        const CvFileType* type = manager.findFileType(c.key);
        ASSERT_NE(type, nullptr) << c.key;
        EXPECT_EQ(type->_frequency, c.minutes) << c.key;
        EXPECT_EQ(type->_frequencyId, c.frequencyId) << c.key;
        EXPECT_EQ(type->_entityId, c.entityId) << c.key;
        EXPECT_EQ(type->_entityName, c.entityName) << c.key;
    }
    EXPECT_EQ(manager.findFileType("a"), nullptr);  // case-sensitive
    EXPECT_EQ(manager.findFileType("Z"), nullptr);
    EXPECT_EQ(manager.findByFrequencyId(99), nullptr);
    EXPECT_EQ(manager.findByFrequencyId(1), manager.findFileType("A"));

    // Of two types of one frequency, the one the database answered first.
    const std::vector<std::string> order = column(
        "select cv_file_control.file_type_id from cv_file_control, cv_frequency where "
        "cv_file_control.frequency_id =  cv_frequency.frequency_id ");
    std::string firstOf7;
    for (const std::string& key : order)
        if (key == "H1" || key == "H2") {
            firstOf7 = key;
            break;
        }
    EXPECT_EQ(manager.findByFrequencyId(7), manager.findFileType(firstOf7.c_str()));

    CvFileType* before = manager.findByFrequencyId(1);
    manager.populateFileType(*server);  // adds everything again
    EXPECT_EQ(manager.entries(), 10u);
    EXPECT_EQ(manager.findByFrequencyId(1), before);
}

TEST(CvFileType, IdsAreKeptAsDecimalNumbers) {
    const CvFileType type(15, "007", "csv", "K", "0042", "cell");
    EXPECT_EQ(type._frequencyId, "7");
    EXPECT_EQ(type._entityId, "42");
    EXPECT_EQ(static_cast<const RWCString&>(type), "K");
    const TaskFileEntry entry(9, "/spool/a.txt");
    EXPECT_EQ(entry.Id(), 9);
    EXPECT_EQ(entry.filename(), "/spool/a.txt");
}

// ---- disk usage

class DiskUsage : public ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("INSERT INTO pm_user VALUES (1, 'alice', 100), (2, 'bob', NULL)");
        exec("INSERT INTO rg_tasklist (id, jobid, owner) VALUES (5, 1, 1), (6, 1, 2)");
    }
    // Registers a file of the task; its path.
    std::string file(int id, int task, const std::string& name) {
        const std::string path = spool.file(name);
        exec("INSERT INTO task_filename (id, filename, taskid) VALUES (" + std::to_string(id) +
             ", '" + path + "', " + std::to_string(task) + ")");
        return path;
    }
    static void lines(const std::string& path, int count) {
        std::ofstream out(path);
        for (int i = 0; i < count; ++i) out << "x\n";
    }
    static void sized(const std::string& path, std::uintmax_t bytes) {
        std::ofstream{path};
        std::filesystem::resize_file(path, bytes);
    }
    std::string recorded(int id) {
        const std::vector<std::string> v = column(
            "select coalesce(sizeinbytes::text, '-') || ' ' || coalesce(sizeinrows::text, '-') "
            "|| ' ' || coalesce(\"limit\", '-') from task_filename where id = " +
            std::to_string(id));
        return v.empty() ? "(none)" : v[0];
    }

    tvtest::ScratchDir spool;
};

TEST_F(DiskUsage, RecordsSizesLinesAndTheRowLimit) {
    const std::string a = file(1, 5, "a.txt");
    const std::string b = file(2, 5, "b.txt");
    file(3, 6, "other.txt");  // another task's file is not measured
    lines(a, 65536);
    lines(b, 65537);
    ReportDiskUsage usage(*server);
    usage.updateUsage(5, 1, true);
    EXPECT_EQ(recorded(1), "131072 65536 N");
    EXPECT_EQ(recorded(2), "131074 65537 Y");
    EXPECT_EQ(recorded(3), "- - N");
    usage.updateUsage(5, 1, false);
    EXPECT_EQ(recorded(1), "131072 0 N");
    EXPECT_EQ(recorded(2), "131074 0 N");
    EXPECT_TRUE(std::filesystem::exists(a));
}

TEST_F(DiskUsage, ExceedingTheQuotaRemovesTheFilesAndRecordsNothing) {
    const std::string a = file(1, 5, "a.txt");
    const std::string b = file(2, 5, "b.txt");
    sized(a, 100 * 1048576ULL);
    sized(b, 1048576ULL / 2);
    ReportDiskUsage usage(*server);
    bool userMessage = false;
    std::string message, context;
    try {
        usage.updateUsage(5, 1, false);
    } catch (const ReportMessageException& e) {
        userMessage = true;
        message = e.why();
        context = e.context().str();
    }
    EXPECT_TRUE(userMessage);
    EXPECT_EQ(message, "Report file(s) would exceed user's usage quota of: 100 Mb");
    EXPECT_NE(context.find("Checking server spool area"), std::string::npos) << context;
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(recorded(1), "- - N");  // rolled back
    EXPECT_EQ(recorded(2), "- - N");

    // Exactly the quota passes.
    const std::string c = file(3, 5, "c.txt");
    exec("DELETE FROM task_filename WHERE id IN (1, 2)");
    sized(c, 100 * 1048576ULL);
    usage.updateUsage(5, 1, false);
    EXPECT_EQ(recorded(3), "104857600 0 N");
    EXPECT_TRUE(std::filesystem::exists(c));
}

TEST_F(DiskUsage, AnEmptyQuotaReadsZero) {
    const std::string a = file(1, 6, "a.txt");
    lines(a, 1);
    ReportDiskUsage usage(*server);
    EXPECT_EQ(messageOf([&] { usage.updateUsage(6, 2, true); }),
              "Report file(s) would exceed user's usage quota of: 0 Mb");
    EXPECT_FALSE(std::filesystem::exists(a));
}

TEST_F(DiskUsage, AMissingFileFailsAndTheFilesStay) {
    const std::string a = file(1, 5, "a.txt");
    const std::string missing = file(2, 5, "missing.txt");
    const std::string c = file(3, 5, "c.txt");
    lines(a, 3);
    lines(c, 3);
    ReportDiskUsage usage(*server);
    EXPECT_EQ(messageOf([&] { usage.updateUsage(5, 1, false); }),
              "Error calling stat to get file size for: " + missing);
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(c));
    EXPECT_EQ(recorded(1), "- - N");
    // With counting on, the count fails first.
    file(4, 6, "gone.txt");
    EXPECT_EQ(messageOf([&] { usage.updateUsage(6, 2, true); }),
              "Error calling count to get number of lines for: " + spool.file("gone.txt"));
}

TEST_F(DiskUsage, ADatabaseFailureKeepsTheFiles) {
    const std::string a = file(1, 5, "a.txt");
    lines(a, 2);
    // The usage view is out of the way for this test only.
    exec("ALTER VIEW rg_usage_vw RENAME TO rg_usage_vw_away");
    struct Restore {
        ReportDb& db;
        ~Restore() { db.exec("ALTER VIEW rg_usage_vw_away RENAME TO rg_usage_vw"); }
    } restore{*this};
    ReportDiskUsage usage(*server);
    std::string context = "(no exception)";
    try {
        usage.updateUsage(5, 1, true);
    } catch (const CvException& e) {
        context = e.context().str();
    }
    EXPECT_NE(context.find("Checking server spool area"), std::string::npos) << context;
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_EQ(recorded(1), "- - N");
}

// ---- waiting on the stored function

TEST_F(ReportDb, StoredFunctionAnswersTheBlockedCount) {
    exec("INSERT INTO rg_data_depend VALUES (12, '4711', '1975-01-01', '2037-01-01', 7), "
         "(12, '4712', '1975-01-01', '2037-01-01', 3), (13, '1', '1975-01-01', '2037-01-01', 8)");
    exec("INSERT INTO rg_loading_source VALUES (7), (3), (8)");
    BlockOnDataLoad blocker(*server, 12, "cv_block_on_data_load");
    tvtest::CaptureStderr trace;
    EXPECT_EQ(blocker.block(0), 2);
    EXPECT_NE(trace.text().find("BLOCK ReturnValue = 2"), std::string::npos) << trace.text();
    exec("DELETE FROM rg_loading_source WHERE loadersource_id IN (3, 7)");
    EXPECT_EQ(blocker.block(30), 0);

    // A name is looked up, never spliced into SQL.
    BlockOnDataLoad wrong(*server, 12, "cv_block_on_data_load(1); drop table pm_user; --");
    std::string context;
    try {
        wrong.block(0);
    } catch (const CvException& e) {
        context = e.context().str();
    }
    EXPECT_NE(context.find("Failed calling stored function: cv_block_on_data_load(1); drop"),
              std::string::npos)
        << context;
    EXPECT_EQ(column("select count(*) from pm_user"), std::vector<std::string>{"0"});
}

}  // namespace
