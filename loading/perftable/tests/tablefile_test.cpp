// The tab-separated table file: header and row lines, the announcement, and the messages
// of a file that cannot be opened or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "perftable/tablefile.h"
#include "tabletest.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using namespace pttest;

namespace {

const std::string kRule(59, '=');

class TableFile : public ::testing::Test {
  protected:
    TableFile() : table(new PerformTable("t", 1)), handle(table->handle()) {}

    std::string written() {
        std::ostringstream out;
        writePerformTable(handle, out);
        return out.str();
    }

    PerformTable* table;
    PerformTableHandle handle;
    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
};

TEST_F(TableFile, HeaderTakesSqlTextOverNameAndLiteralsUseNoCell) {
    table->addColumn(ordinary(table, "A", 1));
    table->addColumn(literal(table, "B", "L"));
    table->addColumn(new PerformColumn(table, "C", 0, 1, 0, 0, 0, 0, "S", nullptr, STRING));
    addRow(table, {"x"}, {"x", "y"});
    EXPECT_EQ(written(), "#A\tL\tS\nx\tL\ty\n");
}

TEST_F(TableFile, RowsFollowTheTableOrderAndValuesAreNotEscaped) {
    table->addColumn(ordinary(table, "k", 1));
    table->addColumn(dummy(table, "d"));
    table->addColumn(ordinary(table, "v"));
    addRow(table, {"r1"}, {"r1", "hidden", "a\tb"});
    addRow(table, {"r2"}, {"r2", nullptr, "c\nd"});
    std::string expected = "#k\td\tv\n";
    for (const std::string& key : rowKeys(*table))
        expected += key == "r1" ? "r1\thidden\ta\tb\n" : "r2\t\tc\nd\n";
    EXPECT_EQ(written(), expected);
}

TEST_F(TableFile, TableWithoutColumnsGivesBareNewlineHeader) {
    EXPECT_EQ(written(), "\n");
}

TEST_F(TableFile, LoadWritesFileAndAnnouncesRowCount) {
    table->addColumn(ordinary(table, "A", 1));
    const std::string path = dir.file("out.tab");
    tvtest::CaptureStdout out;
    const ErrorResponse r = performFileTableLoad(handle, path.c_str(), log);
    EXPECT_EQ(out.text(), "\n\n" + kRule + "\nTABLEREF: " + path + " has 0 rows.\n");
    EXPECT_EQ(r.goOn(), 1);
    EXPECT_EQ(r.errorRecorded(), 0);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(tvtest::readText(path), "#A\n");
}

TEST_F(TableFile, FullDiskGivesWriteErrorMessage) {
    table->addColumn(ordinary(table, "A", 1));
    addRow(table, {"x"}, {"x"});
    tvtest::CaptureStdout out;
    performFileTableLoad(handle, "/dev/full", log);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "FWE: File write error (disk full?): /dev/full\n");
}

TEST_F(TableFile, MissingDirectoryGivesBothMessagesAndNoFile) {
    const std::string path = dir.file("missing/out.tab");
    tvtest::CaptureStdout out;
    performFileTableLoad(handle, path.c_str(), log);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0], "Failed to open output table file: " + path + "\n");
    EXPECT_EQ(log.messages[1], "FWE: File write error (disk full?): " + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// The answer combines what the log interface says about each message.
class StoppingLog : public tvtest::SinkCapture {
  public:
    ErrorResponse logError(const char* text, const char* detail) override {
        SinkCapture::logError(text, detail);
        return ErrorResponse(0, 1);
    }
};

TEST_F(TableFile, AnswerCombinesTheLogAnswers) {
    StoppingLog stopping;
    tvtest::CaptureStdout out;
    const ErrorResponse r = performFileTableLoad(handle, "/dev/full", stopping);
    EXPECT_EQ(r.goOn(), 0);
    EXPECT_EQ(r.errorRecorded(), 1);
}

}  // namespace
