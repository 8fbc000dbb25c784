// External-data-source repositories against the test database: a small scenario (entity 5
// cell under 3 bsc under Root in the reporting context, another context to ignore, document
// 42 with two key columns of a cell key table, task 7) and data files written per test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "edsrepo/edsasciirepository.h"
#include "edsrepo/edsodbcrepository.h"
#include "edsrepo/isodatetime.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "sysutil/passwordcollector.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/odbc.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"

namespace {

// The process's local zone for a scope.
class LocalZone {
  public:
    explicit LocalZone(const char* tz) : _tz("TZ", std::string(tz)) { tzset(); }
    ~LocalZone() { tzset(); }

  private:
    tvtest::EnvVar _tz;
};

RWDateTime local(int y, int mo, int d, int h = 0, int mi = 0) {
    return RWDateTime(
        RWDate(static_cast<unsigned>(d), static_cast<unsigned>(mo), static_cast<unsigned>(y)),
        static_cast<unsigned>(h), static_cast<unsigned>(mi), 0, 0);
}

TEST(IsoDateTime, SpellingsAndRanges) {
    LocalZone zone("UTC");
    struct Case {
        const char* text;
        const char* expect;  // as "%Y-%m-%dT%H:%M:%S" in UTC, or null for invalid
    };
    const Case cases[] = {
        {"2007-04-09T10:00:00", "2007-04-09T10:00:00"},
        {"2007-04-09 10:00:00", "2007-04-09T10:00:00"},
        {"2007-04-09T10:00", "2007-04-09T10:00:00"},
        {"2007-04-09", "2007-04-09T00:00:00"},
        {"2007-04-09T10:00:00.250", "2007-04-09T10:00:00"},
        {"2007-04-09T10:00:00Z", "2007-04-09T10:00:00"},
        {"2007-04-09T10:00:00+02:00", "2007-04-09T08:00:00"},
        {"2007-04-09T01:00:00-0130", "2007-04-09T02:30:00"},
        {"2008-02-29T00:00:00", "2008-02-29T00:00:00"},
        {"0702-04-09", "0702-04-09T00:00:00"},
        {"2007-02-29T00:00:00", nullptr},
        {"2007-13-01", nullptr},
        {"2007-04-09T24:00:00", nullptr},
        {"2007-04-09T10:60", nullptr},
        {"2007-04-09T10:00:00x", nullptr},
        {"2007-04-09T10:00:00.", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
        {"2007-4-9", nullptr},
    };
    for (const Case& c : cases) {
        const RWDateTime t = cvParseIso8601(c.text);
        if (!c.expect) {
            EXPECT_FALSE(t.isValid()) << c.text;
        } else {
            ASSERT_TRUE(t.isValid()) << c.text;
            EXPECT_EQ(cvIso8601(t), c.expect) << c.text;
        }
    }
    EXPECT_EQ(cvParseIso8601("2007-04-09T10:00:00.250").milliSecond(), 250u);
}

TEST(EdsFileNames, FirstPlaceholderOfEachReplaced) {
    const RWDateTime day = local(2007, 4, 9);
    EXPECT_EQ(CvEDSAsciiRepository::expandFileName("x%Y%M%D", day), "x20070409");
    EXPECT_EQ(CvEDSAsciiRepository::expandFileName("d%D/m%M/y%Y.txt", day), "d09/m04/y2007.txt");
    EXPECT_EQ(CvEDSAsciiRepository::expandFileName("%Y-%Y", day), "2007-%Y");
    EXPECT_EQ(CvEDSAsciiRepository::expandFileName("fixed", day), "fixed");
}

TEST(EdsRepository, PackageNameGivesTheDocumentId) {
    CvPackage good("EDS_42", nullptr), empty("EDS_", nullptr), bad("EDS", nullptr);
    EXPECT_EQ(CvEDSAsciiRepository(&good, 0).documentId(), "42");
    EXPECT_EQ(CvEDSAsciiRepository(&empty, 0).documentId(), "");
    EXPECT_EQ(tvtest::messageOf([&] { CvEDSAsciiRepository r(&bad, 0); }),
              "Badly formed package name: EDS");
}

class EdsTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();  // the pool's log-ins reach the test server
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* table :
             {"eds_primarykey", "cvd_eds_def", "eds_ascii_doc", "eds_column", "eds_document",
              "cvn_entity_context", "cvn_context", "cvn_entity", "cvd_col_def", "cvd_table_group",
              "cvd_dict_name", "cvd_field_def", "cv_frequency", "rg_scenario",
              "rg_instance_tree_mv", "rg_dtscope", "rg_busyhour_mv"})
            exec(std::string("DELETE FROM ") + table);
        exec("DROP TABLE IF EXISTS eds_cell_key");
        exec("CREATE TABLE eds_cell_key (instance_id integer, key_a text, key_b integer)");
        exec("INSERT INTO eds_cell_key VALUES (1001, 'A', 7), (1002, 'B', 9), (1003, NULL, 3)");
        exec("INSERT INTO cvn_context VALUES (1, 'R'), (2, 'X')");
        exec("INSERT INTO cvn_entity VALUES (1, 'Root'), (3, 'bsc'), (5, 'cell'), (12, 'other')");
        exec(
            "INSERT INTO cvn_entity_context VALUES (1, 5, 3), (1, 3, 1), (1, 1, NULL),"
            " (2, 5, 12), (2, 12, NULL)");
        exec("INSERT INTO cvd_table_group VALUES (100, 'eds_cell_key')");
        exec("INSERT INTO cvd_field_def VALUES (501, 5), (502, 5), (503, 5), (504, 5), (505, 5)");
        exec(
            "INSERT INTO cvd_dict_name VALUES (501, 0, 'keya'), (502, 0, 'keyb'),"
            " (503, 0, 'count'), (504, 0, 'label'), (505, 0, 'seen'), (503, 1, 'other name')");
        exec("INSERT INTO cvd_col_def VALUES (501, 100, 'key_a'), (502, 100, 'key_b')");
        exec("INSERT INTO eds_document VALUES (42, 'Cells', 5, 'A', 'Y', 2)");
        exec(
            "INSERT INTO eds_column VALUES (42, 4201, 'A', 1, 'N'), (42, 4202, 'B', 2, 'N'),"
            " (42, 4203, 'TS', 3, 'Y'), (42, 4204, 'CNT', 4, 'N'), (42, 4205, 'LBL', 5, 'N'),"
            " (42, 4206, 'SEEN', 6, 'N')");
        exec("INSERT INTO eds_primarykey VALUES (4201, 501, 1), (4202, 502, 2)");
        exec("INSERT INTO cvd_eds_def VALUES (4204, 503), (4205, 504), (4206, 505)");
        exec("INSERT INTO eds_ascii_doc VALUES (42, '" + dir.file("f%Y%M%D") + "', '|')");
        exec("INSERT INTO cv_frequency VALUES (2, 'D'), (7, 'H')");
        exec(
            "INSERT INTO rg_scenario VALUES (7, 1001, 5, 2001), (7, 2001, 3, NULL),"
            " (8, 1002, 5, 2001), (8, 2001, 3, NULL)");
        exec(
            "INSERT INTO rg_dtscope VALUES (7, '2007-04-09 10:00:00', 31),"
            " (7, '2007-04-09 11:00:00', 32), (7, '2007-04-09 11:00:00', 33)");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // A repository over a package of the usual fields, configured for task 7 on the range.
    CvEDSAsciiRepository& repository(const char* name = "EDS_42",
                                     const char* start = "2007-04-09T00:00:00",
                                     const char* end = "2007-04-09T23:00:00",
                                     const char* extraKey = nullptr, const char* extra = nullptr) {
        return make<CvEDSAsciiRepository>(name, start, end, extraKey, extra);
    }
    template <class R>
    R& make(const char* name, const char* start, const char* end, const char* extraKey,
            const char* extra) {
        package = std::make_unique<CvPackage>(name, nullptr);
        package->addAttributeColumn("instance_id", INT);
        package->addAttributeColumn("tstamp_id", INT);
        package->addAttributeColumn("count", INT);
        package->addAttributeColumn("label", STRING);
        package->addAttributeColumn("seen", TIME);
        auto made = std::make_unique<R>(package.get(), 0);
        R& r = *made;
        repo = std::move(made);
        CvNamedValuePairs pairs;
        pairs.add("SID", tvtest::TestDatabase::instance().name());
        pairs.add("User", tvtest::envText("DBUSER"));
        pairs.add("EntityId", "5");
        pairs.add("TaskId", "7");
        pairs.add("IsTimeSeries", "1");
        pairs.add("FrequencyId", "2");
        pairs.add("StartTime", start);
        pairs.add("EndTime", end);
        if (extraKey) pairs.add(extraKey, extra);
        repo->configure(pairs);
        CvNamedValuePairs none;
        for (const char* f : {"instance_id", "tstamp_id", "count", "label", "seen"})
            repo->addField(f, none);
        return r;
    }
    CvValue cell(int i, const char* column) {
        return CvValue(package->column(column)->value(repo->objectList()[i]->rowRef()));
    }

    tvtest::ScratchDir dir;
    RWDBConnection admin;
    std::unique_ptr<CvPackage> package;
    std::unique_ptr<CvEDSRepository> repo;
};

TEST_F(EdsTest, PrepareBuildsTheTreeAndBothMapsAndPostopEmptiesThem) {
    CvEDSAsciiRepository& r = repository();
    tvtest::CaptureStderr err;
    CvEnvironment("CVG_SQL_TRACE").putEnv("1");
    CvEnvironment("CVG_EDS_TRACE").putEnv("1");
    r.prepare();
    CvEnvironment("CVG_SQL_TRACE").putEnv("0");
    CvEnvironment("CVG_EDS_TRACE").putEnv("0");
    const std::string traced = err.take();
    EXPECT_EQ(r.entityTreeIds(), (std::vector<int>{5, 3}));
    ASSERT_EQ(r.instances().size(), 1u);
    EXPECT_EQ(r.instances().at("A|7"), "1001");
    EXPECT_EQ(r.document(), "Cells");
    EXPECT_EQ(r.fileNameTemplate(), dir.file("f%Y%M%D").c_str());
    // The repeated time stamp keeps its first id.
    ASSERT_EQ(r.times().size(), 2u);
    EXPECT_EQ(r.times().at(local(2007, 4, 9, 11)), "32");
    EXPECT_NE(traced.find("Processing EDS Document: Cells"), std::string::npos);
    EXPECT_NE(traced.find("Time not unique: 2007-04-09T11:00:00"), std::string::npos);

    // The instance select: the key table once, the scenario table once per level.
    const size_t at = traced.find(
        "SELECT t1.key_a, t1.key_b, t1.instance_id FROM eds_cell_key t1,"
        " rg_scenario t2, rg_scenario t3 WHERE t2.task_id = '7' AND"
        " t2.instance_id = t1.instance_id AND t2.entity_id = 5 AND"
        " t3.task_id = '7' AND t3.instance_id = t2.parentinstance_id");
    EXPECT_NE(at, std::string::npos) << traced;

    r.postop();
    EXPECT_TRUE(r.instances().empty());
    EXPECT_TRUE(r.times().empty());
    EXPECT_TRUE(r.entityTreeIds().empty());

    // Read again from the database, from empty maps.
    exec("INSERT INTO rg_scenario VALUES (7, 1002, 5, 2001)");
    r.prepare();
    EXPECT_EQ(r.instances().size(), 2u);
    EXPECT_EQ(r.instances().at("B|9"), "1002");
    EXPECT_EQ(r.entityTreeIds(), (std::vector<int>{5, 3}));
    r.postop();
}

TEST_F(EdsTest, BusyHoursUseTheirTablesAndFrequency) {
    exec("INSERT INTO rg_instance_tree_mv VALUES (7, 1002, 5, 2001), (7, 2001, 3, NULL)");
    exec("INSERT INTO rg_busyhour_mv VALUES (7, '2007-04-09 17:00:00', 90)");
    CvEDSAsciiRepository& r =
        repository("EDS_42", "2007-04-09T00:00:00", "2007-04-09T23:00:00", "UsingBusyHour", "1");
    tvtest::CaptureStderr err;
    CvEnvironment("CVG_SQL_TRACE").putEnv("1");
    r.prepare();
    CvEnvironment("CVG_SQL_TRACE").putEnv("0");
    const std::string traced = err.take();
    EXPECT_NE(traced.find("rg_instance_tree_mv t2, rg_instance_tree_mv t3"), std::string::npos);
    EXPECT_EQ(traced.find("rg_scenario"), std::string::npos);
    EXPECT_EQ(r.instances().size(), 1u);
    EXPECT_EQ(r.instances().at("B|9"), "1002");
    ASSERT_EQ(r.times().size(), 1u);
    EXPECT_EQ(r.times().at(local(2007, 4, 9, 17)), "90");
    EXPECT_EQ(r.frequency(), 7);
    r.postop();
    EXPECT_EQ(r.frequency(), 7);  // the busy-hour frequency stays
}

TEST_F(EdsTest, DefinitionFailuresWithTheirTexts) {
    struct Case {
        const char* setup;
        const char* message;
    };
    const Case cases[] = {
        {"DELETE FROM eds_primarykey", "No primary keys found for document"},
        {"UPDATE cvd_field_def SET entity_id = 12 WHERE field_id = 502",
         "Entity id 12 not in entity tree"},
        {"INSERT INTO eds_cell_key VALUES (1002, 'A', 7);"
         " INSERT INTO rg_scenario VALUES (7, 1002, 5, 2001)",
         "Primary key not unique: A|7"},
        {"UPDATE eds_column SET is_timestamp = 'Y' WHERE col_id = 4205",
         "More than one timestamp column found"},
        {"DELETE FROM cvd_eds_def", "No data columns found for document"},
        {"UPDATE cvd_table_group SET table_base_name = 'eds_no_table'",
         "relation \"eds_no_table\" does not exist"},
        {"UPDATE cvd_col_def SET col_name = 'key_c; DROP TABLE eds_cell_key'"
         " WHERE field_id = 502",
         "column \"key_c; DROP TABLE eds_cell_key\" of relation \"eds_cell_key\" does not exist"},
    };
    for (const Case& c : cases) {
        SetUp();
        exec(c.setup);
        CvEDSAsciiRepository& r = repository();
        tvtest::CaptureStderr err;
        const std::string message = tvtest::messageOf([&] { r.load(nullptr); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.setup << "\n" << message;
        try {
            r.load(nullptr);
        } catch (CvException& e) {
            EXPECT_NE(e.context().index("EDS Document: Cells"), RW_NPOS) << c.setup;
        }
        TearDown();
    }
    // Two 'H' rows for a busy-hour load.
    SetUp();
    exec("INSERT INTO cv_frequency VALUES (8, 'H')");
    CvEDSAsciiRepository& r =
        repository("EDS_42", "2007-04-09T00:00:00", "2007-04-09T23:00:00", "UsingBusyHour", "1");
    tvtest::CaptureStderr err;
    EXPECT_NE(tvtest::messageOf([&] {
                  r.load(nullptr);
              }).find("Unable to determine BH report frequency id"),
              std::string::npos);
}

TEST_F(EdsTest, NoScenarioInstancesIsOnlyAWarning) {
    exec("DELETE FROM rg_scenario");
    dir.write("f20070409", "A|7|2007-04-09T10:00:00|12|abc\n");
    CvEDSAsciiRepository& r = repository();
    tvtest::CaptureStderr err;
    EXPECT_EQ(r.load(nullptr), 0);
    EXPECT_NE(err.take().find("No primary keys found in scenario"), std::string::npos);
}

TEST_F(EdsTest, ACycleInTheEntityTreeFailsNamingTheEntity) {
    exec(
        "UPDATE cvn_entity_context SET parent_entity_id = 5 WHERE context_id = 1"
        " AND entity_id = 1");
    CvEDSAsciiRepository& r = repository();
    tvtest::CaptureStderr err;
    EXPECT_NE(
        tvtest::messageOf([&] { r.load(nullptr); }).find("Cycle in the entity tree at entity id 5"),
        std::string::npos);
}

TEST_F(EdsTest, LinesBecomeObjectsWhenKeyAndTimeMatch) {
    dir.write("f20070409",
              "A|7|2007-04-09T10:00:00|12|abc|2007-04-08T06:30:00\n"
              "KEYA|KEYB|TS|CNT|LBL|SEEN\n"
              "B|9|2007-04-09T10:00:00|13|nokey|\n"
              "A|7|2007-04-09T12:00:00|14|notime|\n"
              "A\n"
              "A|7|2007-04-09T11:00:00||crlf|2007-04-08T06:30:00\r\n"
              "A|7|2007-04-09T11:00:00|15\n"
              "A|7|today|16|x|\n"
              "A|7|2007-04-09T10:00:00|17|y|yesterday");
    CvEDSAsciiRepository& r = repository();
    tvtest::CaptureStderr err;
    ASSERT_EQ(r.load(nullptr), 4);
    const std::string warnings = err.take();
    EXPECT_EQ(cell(0, "instance_id").getInt(), 1001);
    EXPECT_EQ(cell(0, "tstamp_id").getInt(), 31);
    EXPECT_EQ(cell(0, "count").getInt(), 12);
    EXPECT_EQ(cell(0, "label").getString(), "abc");
    EXPECT_EQ(cell(0, "seen").getTime(), RWTime(RWDate(8, 4, 2007), 6, 30, 0));
    // An empty INT field is 0; a CR stays in the last field, so its time is no ISO text.
    EXPECT_EQ(cell(1, "tstamp_id").getInt(), 32);
    EXPECT_EQ(cell(1, "count").getInt(), 0);
    EXPECT_EQ(cell(1, "label").getString(), "crlf");
    EXPECT_TRUE(cell(1, "seen").isNull());
    // Columns beyond the line are null.
    EXPECT_EQ(cell(2, "count").getInt(), 15);
    EXPECT_TRUE(cell(2, "label").isNull());
    EXPECT_EQ(cell(3, "count").getInt(), 17);
    EXPECT_TRUE(cell(3, "seen").isNull());
    for (const char* w : {"Warning: Missing EDS primary key column 2 in file",
                          "Warning: EDS data column 6 not in iso8601 date format",
                          "Warning: Missing EDS data column 5 defaulting to null",
                          "Warning: EDS timestamp column 3 must be in iso8601 format"})
        EXPECT_NE(warnings.find(w), std::string::npos) << w << "\n" << warnings;
    EXPECT_EQ(warnings.find("nokey"), std::string::npos);
    EXPECT_EQ(warnings.find("KEYA"), std::string::npos);
}

TEST_F(EdsTest, DatedFilesMissingOnesTracedUndatedOnesRequired) {
    dir.write("f20070409", "A|7|2007-04-09T10:00:00|1|one\n");
    dir.write("f20070411", "A|7|2007-04-09T10:00:00|3|three\n");
    CvEDSAsciiRepository& r = repository("EDS_42", "2007-04-09T08:00:00", "2007-04-11T08:00:00");
    {
        tvtest::CaptureStderr err;
        ASSERT_EQ(r.load(nullptr), 2);
        EXPECT_NE(err.take().find(dir.file("f20070410")), std::string::npos);
    }
    EXPECT_EQ(cell(0, "count").getInt(), 1);
    EXPECT_EQ(cell(1, "count").getInt(), 3);

    // A field without a column abandons that file only; a month file is read once.
    exec("UPDATE eds_ascii_doc SET filename = '" + dir.file("m%Y%M") + "'");
    dir.write("m200704", "A|7|2007-04-09T10:00:00|4|april\n");
    dir.write("m200705", "A|7|2007-04-09T10:00:00|5|may\n");
    CvEDSAsciiRepository& month =
        repository("EDS_42", "2007-04-28T00:00:00", "2007-05-01T00:00:00");
    EXPECT_EQ(month.load(nullptr), 2);
    CvEDSAsciiRepository& within =
        repository("EDS_42", "2007-04-09T00:00:00", "2007-04-11T00:00:00");
    EXPECT_EQ(within.load(nullptr), 1);

    exec("UPDATE eds_ascii_doc SET filename = '" + dir.file("fixed") + "'");
    CvEDSAsciiRepository& fixed = repository();
    tvtest::CaptureStderr err;
    EXPECT_NE(tvtest::messageOf([&] { fixed.load(nullptr); }).find(dir.file("fixed")),
              std::string::npos);
    dir.write("fixed", "");
    EXPECT_NE(tvtest::messageOf([&] { fixed.load(nullptr); }).find("Error trying to mmap file"),
              std::string::npos);
    dir.write("fixed", "A|7|2007-04-09T10:00:00|6|fixed\n");
    EXPECT_EQ(fixed.load(nullptr), 1);
}

TEST_F(EdsTest, AFileTruncatedWhileItIsReadEndsItsReadEarly) {
    exec("UPDATE eds_ascii_doc SET filename = '" + dir.file("fixed") + "'");
    std::string content;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i) content += "A|7|2007-04-09T10:00:00|" + std::to_string(i) + "|line\n";
    dir.write("fixed", content);
    const std::string path = dir.file("fixed");
    // Its writer truncates the file and writes it again, over and over, while it is read.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            if (::truncate(path.c_str(), 0) != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            for (size_t at = 0; at < content.size();) {
                const ssize_t n = ::pwrite(fd, content.data() + at, content.size() - at, static_cast<off_t>(at));
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    tvtest::CaptureStderr err;
    for (int round = 0; round < 10; ++round) {
        CvEDSAsciiRepository& r = repository();
        try {
            const int n = r.load(nullptr);
            EXPECT_LE(n, lines);
        } catch (const CvException&) {
            // Found empty: a file that cannot be read, as without the writer.
        }
    }
    stop = true;
    writer.join();
    dir.write("fixed", content);
    EXPECT_EQ(repository().load(nullptr), lines);
}

TEST_F(EdsTest, IllegalColumnAbandonsTheFileKeepingItsObjects) {
    dir.write("f20070409", "A|7|2007-04-09T10:00:00|1|one\nA|7|2007-04-09T11:00:00|2|two\n");
    dir.write("f20070410", "A|7|2007-04-09T10:00:00|3|three\n");
    CvEDSAsciiRepository& r = repository("EDS_42", "2007-04-09T00:00:00", "2007-04-10T00:00:00");
    CvNamedValuePairs none;
    r.addField("unmapped", none);
    package->addAttributeColumn("unmapped", INT);
    tvtest::CaptureStderr err;
    EXPECT_EQ(r.load(nullptr), 2);  // the first line of each file, made before the failure
    EXPECT_NE(err.take().find("Illegal column found in EDS Ascii Repository"), std::string::npos);
}

TEST_F(EdsTest, DaylightSavingChangesSkipNoDay) {
    struct Case {
        const char* tz;
        const char* start;
        const char* end;
        std::vector<std::string> days;
    };
    const Case cases[] = {
        {"America/Chicago",
         "2007-11-03T00:00:00",
         "2007-11-06T12:00:00",
         {"20071103", "20071104", "20071105", "20071106"}},
        {"Europe/Berlin",
         "2007-03-24T00:00:00",
         "2007-03-27T00:30:00",
         {"20070324", "20070325", "20070326", "20070327"}},
    };
    for (const Case& c : cases) {
        LocalZone zone(c.tz);
        exec("DELETE FROM rg_dtscope");
        exec("INSERT INTO rg_dtscope VALUES (7, '2007-03-25 12:00:00', 1)");
        for (const std::string& d : c.days)
            dir.write("f" + d, "A|7|2007-03-25T12:00:00|" + d + "|x\n");
        CvEDSAsciiRepository& r = repository("EDS_42", c.start, c.end);
        ASSERT_EQ(r.load(nullptr), static_cast<int>(c.days.size())) << c.tz;
        for (size_t i = 0; i < c.days.size(); ++i)
            EXPECT_EQ(cell(static_cast<int>(i), "count").getInt(), std::stoi(c.days[i])) << c.tz;
    }
}

TEST_F(EdsTest, SchemaWritesTheConfiguredPasswordOrHidesIt) {
    CvEDSAsciiRepository& r = repository();
    // The log-in's password comes from the collector; the written definition never shows it.
    const bool wasCollected = PasswordCollector::init_.load();
    const RWEString wasCached = PasswordCollector::_cachedPassword_;
    PasswordCollector::_cachedPassword_ = "s3cret";
    PasswordCollector::init_ = true;
    CvNamedValuePairs pairs;
    pairs.add("Password", "secret");
    r.configure(pairs);
    PasswordCollector::_cachedPassword_ = wasCached;
    PasswordCollector::init_ = wasCollected;
    for (int hide : {1, 0}) {
        CvXMLElement root(nullptr, "ROOT");
        r.xmlSchema(&root, hide);
        const std::string text = CvXMLio::writeToString(&root).data();
        EXPECT_NE(text.find("Type=\"EDSASCII\""), std::string::npos) << text;
        EXPECT_NE(text.find(hide ? "Password=\"#####\"" : "Password=\"secret\""), std::string::npos)
            << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_NE(text.find("EntityId=\"5\""), std::string::npos);
        EXPECT_NE(text.find("TaskId=\"7\""), std::string::npos);
        const size_t a = text.find("<DATAMEMBER Name=\"instance_id\"");
        const size_t b = text.find("<DATAMEMBER Name=\"seen\"");
        EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << text;
    }
}

}  // namespace

// The ODBC documents hold source passwords: only the system's own role reads them.
TEST_F(EdsTest, OdbcDocumentsAreNotPublic) {
    exec("INSERT INTO eds_document VALUES (43, 'src', 5, 'O', 'Y', 2)");
    exec("INSERT INTO eds_odbc_doc VALUES (43, 'src', 'dsn', 'u', '', 'db')");
    RWDBResult r = admin.executeSql(
        "SELECT has_column_privilege('public', 'eds_odbc_doc', 'db_password', 'SELECT')::int,"
        " has_table_privilege('public', 'eds_odbc_doc_v', 'SELECT')::int,"
        " has_table_privilege(current_user, 'eds_odbc_doc_v', 'SELECT')::int,"
        " (SELECT count(*) FROM eds_odbc_doc_v WHERE id = 43 AND table_name = 'src')::int");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBReader reader = r.table().reader();
    ASSERT_TRUE(reader());
    int publicColumn = -1, publicView = -1, ownView = -1, rows = 0;
    reader >> publicColumn >> publicView >> ownView >> rows;
    EXPECT_EQ(publicColumn, 0);
    EXPECT_EQ(publicView, 0);
    EXPECT_EQ(ownView, 1);
    EXPECT_EQ(rows, 1);
}

namespace {

// A trace switch set for a scope.
class TraceSwitch {
  public:
    TraceSwitch(const char* name, const char* value) : _name(name) {
        CvEnvironment(name).putEnv(value);
    }
    ~TraceSwitch() { CvEnvironment(_name).putEnv("0"); }

  private:
    const char* _name;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Document 42 as an ODBC document of the table eds_src, read through a private ODBC data
// source of the test database (or, for the Oracle names, through the PostgreSQL path).
class EdsOdbcTest : public EdsTest {
  protected:
    void SetUp() override {
        EdsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("UPDATE eds_document SET eds_type = 'O' WHERE id = 42");
        exec("DROP TABLE IF EXISTS eds_src");
        exec("CREATE TABLE eds_src (ts timestamp(0), a text, b int, cnt float8, lbl text,"
             " seen timestamp(0))");
        exec("INSERT INTO eds_src VALUES"
             " ('2007-04-09 10:00:00', 'A', 7, 12, 'first', '2007-04-08 06:30:00'),"
             " ('2007-04-09 12:00:00', 'A', 7, NULL, 'noon', NULL),"
             " ('2007-04-09 12:00:01', 'A', 7, 99, 'late', NULL),"
             " (NULL, 'A', 7, 1, 'no time', NULL),"
             " ('2007-04-09 11:00:00', 'B', 9, 5, 'other cell', NULL)");
        exec("INSERT INTO rg_dtscope VALUES (7, '2007-04-09 12:00:00', 34),"
             " (7, '2007-04-09 12:00:01', 35)");
        source = std::make_unique<tvtest::OdbcSource>();
        ASSERT_TRUE(source->ok()) << source->error();
        document("tvsrc", "", "", "");
    }
    void document(const std::string& server, const std::string& user,
                  const std::string& password, const std::string& database) {
        exec("DELETE FROM eds_odbc_doc");
        exec("INSERT INTO eds_odbc_doc VALUES (42, 'eds_src', '" + server + "', '" + user +
             "', '" + password + "', '" + database + "')");
    }
    CvEDSOdbcRepository& odbc(const char* extraKey = nullptr, const char* extra = nullptr) {
        return make<CvEDSOdbcRepository>("EDS_42", "2007-04-09T10:00:00", "2007-04-09T12:00:00",
                                         extraKey, extra);
    }
    // The loaded objects by their label.
    std::map<std::string, int> byLabel() {
        std::map<std::string, int> found;
        for (int i = 0; i < repo->objectList().entries(); ++i)
            found[cell(i, "label").getString().data()] = i;
        return found;
    }

    std::unique_ptr<tvtest::OdbcSource> source;
};

TEST_F(EdsOdbcTest, TimeSeriesReadsItsRangeWithBothEnds) {
    CvEDSOdbcRepository& r = odbc();
    tvtest::CaptureStderr err;
    TraceSwitch sql("CVG_SQL_TRACE", "1");
    ASSERT_EQ(r.load(nullptr), 2);
    const std::string traced = err.take();
    EXPECT_NE(traced.find("SELECT t1.TS, t1.A, t1.B, t1.CNT, t1.LBL, t1.SEEN FROM eds_src t1"
                          " WHERE t1.TS BETWEEN '2007-04-09 10:00:00.000' AND"
                          " '2007-04-09 12:00:00.000'"),
              std::string::npos)
        << traced;
    std::map<std::string, int> rows = byLabel();
    ASSERT_EQ(rows.size(), 2u);
    const int first = rows.at("first"), noon = rows.at("noon");
    EXPECT_EQ(cell(first, "instance_id").getInt(), 1001);
    EXPECT_EQ(cell(first, "tstamp_id").getInt(), 31);
    EXPECT_EQ(cell(first, "count").getInt(), 12);
    EXPECT_EQ(cell(first, "seen").getTime(), RWTime(RWDate(8, 4, 2007), 6, 30, 0));
    EXPECT_EQ(cell(noon, "tstamp_id").getInt(), 34);
    // A null source value is a null field, not 0.
    EXPECT_TRUE(cell(noon, "count").isNull());
    EXPECT_TRUE(cell(noon, "seen").isNull());
}

TEST_F(EdsOdbcTest, RowsWithoutATimeStampAreSkippedWithTheWarning) {
    CvEDSOdbcRepository& r = odbc();
    r.prepare();
    RWDBConnection c = r.source().connection();
    RWDBReader rd = c.executeSql("SELECT ts, a, b, cnt, lbl, seen FROM eds_src"
                                 " WHERE lbl IN ('first', 'no time', 'other cell')")
                        .table()
                        .reader();
    RWOrdered names;
    for (const char* f : {"instance_id", "tstamp_id", "count", "label", "seen"})
        names.append(new RWCollectableString(f));
    RWOrderedIterator it(names);
    RWOrdered columns = package->fetchColumnList(it);
    names.clearAndDestroy();
    tvtest::CaptureStderr err;
    r.readFromBuffer(rd, columns);
    EXPECT_EQ(r.objectList().entries(), 1);
    const std::string warned = err.take();
    EXPECT_EQ(occurrences(warned, "Warning: Incorrect timestamp from database"), 1u) << warned;
    EXPECT_EQ(warned.find("other cell"), std::string::npos);
    r.postop();
}

TEST_F(EdsOdbcTest, ADocumentThatIsNoTimeSeriesReadsEveryRow) {
    CvEDSOdbcRepository& r = odbc("IsTimeSeries", "0");
    tvtest::CaptureStderr err;
    TraceSwitch sql("CVG_SQL_TRACE", "1");
    ASSERT_EQ(r.load(nullptr), 4);  // every row of the known key, none of the other one
    EXPECT_NE(err.take().find("SELECT t1.A, t1.B, t1.CNT, t1.LBL, t1.SEEN FROM eds_src t1\n"),
              std::string::npos);
    std::map<std::string, int> rows = byLabel();
    EXPECT_EQ(rows.count("late"), 1u);
    EXPECT_EQ(rows.count("no time"), 1u);
    EXPECT_EQ(cell(rows.at("late"), "count").getInt(), 99);
}

TEST_F(EdsOdbcTest, AFieldWithoutSourceColumnIsNullAndTheOthersKeepTheirValues) {
    exec("DELETE FROM cvd_eds_def WHERE field_id = 503");  // "count" loses its column
    CvEDSOdbcRepository& r = odbc();
    tvtest::CaptureStderr err;
    TraceSwitch eds("CVG_EDS_TRACE", "1");
    ASSERT_EQ(r.load(nullptr), 2);
    EXPECT_EQ(occurrences(err.take(), "No source column for field count"), 1u);
    std::map<std::string, int> rows = byLabel();
    ASSERT_EQ(rows.size(), 2u);
    const int first = rows.at("first");
    EXPECT_TRUE(cell(first, "count").isNull());
    EXPECT_EQ(cell(first, "seen").getTime(), RWTime(RWDate(8, 4, 2007), 6, 30, 0));
    EXPECT_EQ(cell(first, "tstamp_id").getInt(), 31);
}

TEST_F(EdsOdbcTest, OracleNamesChooseTheOracleModule) {
    const std::string testDb = tvtest::TestDatabase::instance().name().str();
    document(testDb, "", "", "oracle9I");
    {
        CvEDSOdbcRepository& r = odbc();
        tvtest::CaptureStderr err;
        TraceSwitch eds("CVG_EDS_TRACE", "1");
        ASSERT_EQ(r.load(nullptr), 2);
        EXPECT_NE(err.take().find("db = oracle9I access = liboci6312d9i.so"), std::string::npos);
        EXPECT_EQ(r.source().accessLibrary(), "liboci6312d9i.so");
    }
    document(testDb, "", "", "Oracle8i");
    {
        CvEDSOdbcRepository& r = odbc();
        tvtest::CaptureStderr err;
        EXPECT_THROW(r.load(nullptr), CvDBException);
        EXPECT_NE(err.take().find("CV_ORACLEVERSION not properly set. Must be one of (case "
                                  "insensitive): ORACLE9, ORACLE9I, ORACLE10, ORACLE10G"),
                  std::string::npos);
    }
    // "Oracle10" is a database name for the ODBC module.
    document("tvsrc", "", "", "Oracle10");
    CvEDSOdbcRepository& r = odbc();
    tvtest::CaptureStderr err;
    TraceSwitch eds("CVG_EDS_TRACE", "1");
    EXPECT_NE(tvtest::messageOf([&] { r.load(nullptr); }).find("Oracle10"), std::string::npos);
    EXPECT_NE(err.take().find("db = Oracle10 access = libodb6312d10g.so"), std::string::npos);
}

TEST_F(EdsOdbcTest, AMissingDataSourceFailsThePreparationOtherFrequenciesReadNothing) {
    document("no_such_dsn", "", "", "");
    CvEDSOdbcRepository& r = odbc();
    tvtest::CaptureStderr err;
    try {
        r.prepare();
        ADD_FAILURE() << "prepared";
    } catch (CvDBException& e) {
        EXPECT_NE(e.asString().index("Data source name not found"), RW_NPOS) << e.asString();
    }
    // A time series of another frequency, and a scenario without instances: read makes
    // nothing.
    document("tvsrc", "", "", "");
    CvEDSOdbcRepository& other = odbc("FrequencyId", "7");
    EXPECT_EQ(other.load(nullptr), 0);
    EXPECT_NE(err.take().find("Warning: Unable to aggregate EDS ODBC data"), std::string::npos);
    exec("DELETE FROM rg_scenario");
    CvEDSOdbcRepository& none = odbc();
    EXPECT_EQ(none.load(nullptr), 0);
}

TEST_F(EdsOdbcTest, TracesNeverShowThePassword) {
    const RWCString configured = tvtest::envText("DBPASSWD");
    const std::string password = configured.isNull() ? "pw-s3cret" : configured.str();
    const std::string user = tvtest::envText("DBUSER").str();
    document("tvsrc", user, password, "");
    CvEDSOdbcRepository& r = odbc();
    tvtest::CaptureStderr err;
    {
        TraceSwitch eds("CVG_EDS_TRACE", "2");
        TraceSwitch sql("CVG_SQL_TRACE", "1");
        ASSERT_EQ(r.load(nullptr), 2);
    }
    const std::string traced = err.take();
    EXPECT_NE(traced.find("Connecting to " + user +
                          "/##### @tvsrc db =  access = libodb6312d10g.so"),
              std::string::npos)
        << traced;
    EXPECT_NE(traced.find("Cells|eds_src|tvsrc|" + user + "|#####||2"), std::string::npos)
        << traced;
    EXPECT_EQ(traced.find(password), std::string::npos);
}

}  // namespace
