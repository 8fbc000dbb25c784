#include "keylex/keytables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// A scratch working directory, no table paths set and messages on standard error kept.
class KeyTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Keychars::filename(nullptr, "");
        Keywords::filename(nullptr, "");
        err.take();
    }
    void TearDown() override { unsetenv("TQS_PARSER_DIR"); }

    ScratchDir dir{ScratchDir::Enter};
    tvtest::CaptureStderr err;
};

int idOf(const Keychars& t, char c) {
    const Keychar* k = t.find(c);
    return k ? k->id : -1;
}

int idOf(const Keywords& t, const char* w) {
    const Keyword* k = t.find(w);
    return k ? k->id : -1;
}

}  // namespace

TEST_F(KeyTablesTest, ReadsBothFilesFromTheParserDirectory) {
    writeText(dir.file("keychar.txt"), "( 40\n)41\n[\n\n 32\n,\t110\r\n");
    writeText(dir.file("keyword.txt"),
              "! gateway commands\nSELECT 260\n   FROM 261\n\n!WHERE 262\nWHERE\n  \t\n"
              "AND 270 trailing");
    setenv("TQS_PARSER_DIR", dir.path().c_str(), 1);

    const Keychars kc(1);
    const Keywords kw(1);

    EXPECT_EQ(kc.entries(), 4u);
    EXPECT_EQ(idOf(kc, '('), 40);
    EXPECT_EQ(idOf(kc, ')'), 41);
    EXPECT_EQ(idOf(kc, '['), 0);  // a line holding only the character
    EXPECT_EQ(idOf(kc, ','), 110);
    EXPECT_EQ(idOf(kc, ' '), -1);  // the blank is refused

    EXPECT_EQ(kw.entries(), 4u);
    EXPECT_EQ(idOf(kw, "SELECT"), 260);
    EXPECT_EQ(idOf(kw, "FROM"), 261);  // leading blanks before the word
    EXPECT_EQ(idOf(kw, "WHERE"), 0);   // the commented line with 262 was skipped
    EXPECT_EQ(idOf(kw, "AND"), 270);   // last line without a line end
    EXPECT_EQ(idOf(kw, "!WHERE"), -1);
    EXPECT_EQ(idOf(kw, "select"), -1);

    const std::string chars = dir.file("keychar.txt");
    const std::string words = dir.file("keyword.txt");
    EXPECT_EQ(err.text(), "Error: Cannot read keychar from line, , in keychar  file " + chars +
                              ".\n"
                              "Error: Cannot read keychar from line,  32, in keychar  file " +
                              chars +
                              ".\n"
                              "Error: Cannot read keyword from line, , in keyword  file " +
                              words +
                              ".\n"
                              "Error: Cannot read keyword from line,   \t, in keyword  file " +
                              words + ".\n");
}

TEST_F(KeyTablesTest, FirstLoadingTableFixesThePath) {
    writeText(dir.file("keychar.txt"), "( 40\n");
    std::filesystem::create_directory(dir.path() / "other");
    writeText(dir.file("other/keychar.txt"), "( 99\n");

    setenv("TQS_PARSER_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(idOf(Keychars(1), '('), 40);
    EXPECT_EQ(Keychars::filename(), dir.file("keychar.txt"));

    setenv("TQS_PARSER_DIR", (dir.path() / "other").c_str(), 1);
    EXPECT_EQ(idOf(Keychars(1), '('), 40);
    // Naming the path again switches every later table.
    Keychars::filename("keychar.txt", nullptr);
    EXPECT_EQ(idOf(Keychars(1), '('), 99);
    EXPECT_EQ(err.text(), "");
}

TEST_F(KeyTablesTest, WithoutTheVariableTheWorkingDirectoryIsUsed) {
    unsetenv("TQS_PARSER_DIR");
    writeText(dir.file("keyword.txt"), "SELECT 260\n");
    const Keywords kw(1);
    EXPECT_EQ(idOf(kw, "SELECT"), 260);
    EXPECT_EQ(Keywords::filename(), "keyword.txt");
    EXPECT_EQ(err.text(), "Error: Environment Variable TQS_PARSER_DIR not set.\n");

    // An explicit directory needs no variable.
    err.take();
    EXPECT_EQ(Keychars::filename("k.txt", "/opt/p"), "/opt/p/k.txt");
    EXPECT_EQ(err.text(), "");
}

TEST_F(KeyTablesTest, MissingFilesGiveEmptyTables) {
    const Keychars kc("absent.txt");
    const Keywords kw("absent.txt");
    EXPECT_TRUE(kc.isEmpty());
    EXPECT_TRUE(kw.isEmpty());
    EXPECT_EQ(err.text(),
              "Error: Unable to open keychars file: absent.txt.\n"
              "Error: Unable to open keywords file: absent.txt.\n");
}

TEST_F(KeyTablesTest, TablesFilledInCode) {
    Keychars kc(0);
    Keywords kw(0);
    EXPECT_TRUE(kc.isEmpty());
    EXPECT_TRUE(kw.isEmpty());
    EXPECT_EQ(err.text(), "");  // no file, no message

    ASSERT_NE(kc.addKeychar('+', 102), nullptr);
    ASSERT_NE(kw.addKeyword("AND", 206), nullptr);
    ASSERT_NE(kw.addKeyword("and", 206), nullptr);
    EXPECT_EQ(idOf(kc, '+'), 102);
    EXPECT_EQ(idOf(kc, '-'), -1);
    EXPECT_EQ(idOf(kw, "and"), 206);
    EXPECT_EQ(idOf(kw, "And"), -1);
    EXPECT_EQ(kw.find(static_cast<const char*>(nullptr)), nullptr);

    // The factory's no-character mark and the newline cannot be key characters.
    EXPECT_EQ(kc.addKeychar(' ', 1), nullptr);
    EXPECT_EQ(kc.addKeychar('\n', 2), nullptr);
    EXPECT_EQ(kc.entries(), 1u);
    EXPECT_EQ(err.text(),
              "Error: Cannot read keychar 32: a blank or newline cannot be a key character.\n"
              "Error: Cannot read keychar 10: a blank or newline cannot be a key character.\n");
}
