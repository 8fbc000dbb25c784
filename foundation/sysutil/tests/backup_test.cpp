#include "sysutil/backup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

FormFileEntry config() {
    FormFileEntry e("cfg", 0, 0);
    e.newentry("DB", "main");
    return e;
}

const char* const kWritten = "(cfg\n  (DB main)\n)\n# Local Variables:\n# mode: formfile\n# End:\n";

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(MakeBackupFile, RotatesThePreviousBackupAndKeepsTheSourceMode) {
    ScratchDir dir{ScratchDir::Enter};
    FormFileEntry e = config();
    writeText("cfg", "original\n");
    ::chmod("cfg", 0640);
    MakeBackupFile backup(&e, "cfg", "cfg");

    tvtest::captureStdout();
    EXPECT_EQ(backup.saveFile(), 1);
    EXPECT_EQ(tvtest::capturedStdout(), "Backup copy of cfg saved in cfg.bak\n");
    EXPECT_EQ(readText("cfg.bak"), kWritten);
    EXPECT_EQ(modeOf("cfg.bak"), 0640u);

    writeText("cfg.bak2", "oldest\n");
    e.newentry("NEW", nullptr);
    tvtest::captureStdout();
    EXPECT_EQ(backup.saveFile(), 1);
    EXPECT_EQ(tvtest::capturedStdout(),
              "Backup copy of cfg.bak saved in cfg.bak2\nBackup copy of cfg saved in cfg.bak\n");
    EXPECT_EQ(readText("cfg.bak2"), kWritten);
    EXPECT_EQ(modeOf("cfg.bak2"), 0640u);
    EXPECT_NE(readText("cfg.bak").find("(NEW)"), std::string::npos);
    EXPECT_EQ(readText("cfg"), "original\n");
}

TEST(MakeBackupFile, NeverWritesThroughALink) {
    ScratchDir dir{ScratchDir::Enter};
    FormFileEntry e = config();
    writeText("victim", "keep\n");
    ::symlink("victim", "cfg.bak2.tmp");
    MakeBackupFile backup(&e, "cfg", "");
    EXPECT_EQ(backup.saveFile(std::string("cfg.bak2.tmp")), 0);
    EXPECT_EQ(readText("victim"), "keep\n");
    writeText("exists", "keep\n");
    EXPECT_EQ(backup.saveFile(std::string("exists")), 0);
    EXPECT_EQ(readText("exists"), "keep\n");
}

TEST(MakeBackupFile, FallsBackToTheBackupDirectory) {
    ScratchDir dir{ScratchDir::Enter};
    std::filesystem::create_directory("backups");
    FormFileEntry e = config();
    MakeBackupFile backup(&e, "missing/dir/cfg", "cfg");
    backup.setDirectory(dir.file("backups") + "/");

    tvtest::captureStdout();
    EXPECT_EQ(backup.saveFile(), 1);
    const std::string out = tvtest::capturedStdout();
    const std::string prefix =
        "Backup copy of missing/dir/cfg saved in " + dir.file("backups/cfg.");
    ASSERT_EQ(out.substr(0, prefix.size()), prefix) << out;
    const std::string saved = out.substr(out.rfind(' ') + 1, out.size() - out.rfind(' ') - 2);
    EXPECT_EQ(readText(saved), kWritten);
    EXPECT_EQ(modeOf(saved), 0600u);  // no source to take the mode from

    // The per-user name is taken: the copy gets a unique name beside it.
    tvtest::captureStdout();
    EXPECT_EQ(backup.saveFile(), 1);
    const std::string second = tvtest::capturedStdout();
    const std::string uniqueName = second.substr(second.rfind(' ') + 1);
    EXPECT_NE(uniqueName, saved + "\n");
    EXPECT_EQ(uniqueName.size(), dir.file("backups/cfg.XXXXXX\n").size());

    MakeBackupFile noShort(&e, "missing/dir/cfg", "");
    tvtest::captureStdout();
    EXPECT_EQ(noShort.saveFile(), 0);
    EXPECT_EQ(tvtest::capturedStdout(), "");
    EXPECT_EQ(noShort.warning(),
              "All attempts trying to create a backup file for missing/dir/cfg have failed.\n"
              "Please manually create a backup copy.\n");
}

TEST(MakeBackupFile, NoEntryTouchesNothing) {
    ScratchDir dir{ScratchDir::Enter};
    MakeBackupFile backup(nullptr, "cfg", "cfg");
    EXPECT_EQ(backup.saveFile(), 0);
    EXPECT_EQ(backup.saveFile(std::string("x")), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MakeBackupFile, Settings) {
    MakeBackupFile b(nullptr, "f", "s");
    EXPECT_EQ(b.getDirectory(), "/tmp/");
    EXPECT_EQ(b.getExtensionNumber(), "2");
    EXPECT_EQ(b.getBackupExtension(), ".bak");
    b.setBackupExtension("bak");
    EXPECT_EQ(b.getBackupExtension(), ".bak");
    b.setBackupExtension(".bak");
    EXPECT_EQ(b.getBackupExtension(), "..bak");
    for (const char* d : {"/var/backup", "/var/backup/"}) {
        b.setDirectory(d);
        EXPECT_EQ(b.getDirectory(), "/var/backup/");
    }
    b.setDirectory("");
    EXPECT_EQ(b.getDirectory(), "/");
    b.setExtensionNumber("old");
    EXPECT_EQ(b.getExtensionNumber(), "old");
}
