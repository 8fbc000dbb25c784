// The files and addresses a report request may name: the spool and log folders and the
// installation's own service addresses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kitext/exception.h"
#include "reportgen/runfiles.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

std::string realOf(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(RunFilesTest, FoldersFollowTheEnvironment) {
    {
        tvtest::EnvVar spool("RG_SPOOLDIR", std::nullopt);
        tvtest::EnvVar logs("RG_LOGS", std::nullopt);
        EXPECT_EQ(str(reportgen::spoolFolder()), "/tmp");
        EXPECT_EQ(str(reportgen::logFolder()), "/tmp");
    }
    tvtest::EnvVar spool("RG_SPOOLDIR", std::string("/var/spool/x"));
    {
        tvtest::EnvVar logs("RG_LOGS", std::string(""));
        EXPECT_EQ(str(reportgen::logFolder()), "/var/spool/x");
    }
    tvtest::EnvVar logs("RG_LOGS", std::string("/var/log/y"));
    EXPECT_EQ(str(reportgen::spoolFolder()), "/var/spool/x");
    EXPECT_EQ(str(reportgen::logFolder()), "/var/log/y");
}

TEST(RunFilesTest, NamesInsideTheFolderAreAcceptedOthersRefused) {
    tvtest::ScratchDir scratch;
    const std::string folder = realOf(scratch.file(""));
    std::filesystem::create_directories(scratch.file("sub"));
    std::filesystem::create_directories(scratch.file("fifo_dir"));
    scratch.write("old.rpt", "x");
    tvtest::ScratchDir outside;
    outside.write("target", "secret");
    ASSERT_EQ(::symlink(outside.file("target").c_str(), scratch.file("link.rpt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.str().c_str(), scratch.file("linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(scratch.file("nowhere").c_str(), scratch.file("dangling.rpt").c_str()), 0);
    ASSERT_EQ(::mkfifo(scratch.file("pipe.rpt").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::string expected;  // empty: refused
    };
    const Case cases[] = {
        {"r1.rpt", folder + "/r1.rpt"},
        {"sub/r2.rpt", folder + "/sub/r2.rpt"},
        {"old.rpt", folder + "/old.rpt"},
        {folder + "/abs.rpt", folder + "/abs.rpt"},
        {"sub/../r3.rpt", folder + "/r3.rpt"},
        {"../x", ""},
        {"sub/../../x", ""},
        {"/etc/x", ""},
        {"link.rpt", ""},
        {"linkdir/x.rpt", ""},
        {"dangling.rpt", ""},
        {"pipe.rpt", ""},
        {"sub", ""},
        {"sub/", ""},
        {"missing/x.rpt", ""},
        {"", ""},
        {".", ""},
        {"..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(reportgen::confinedPath(c.name.c_str(), scratch.str().c_str())), c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(outside.file("x")));
    EXPECT_EQ(tvtest::readText(outside.file("target")), "secret");
}

TEST(RunFilesTest, SpoolAndLogChecksNameTheRefusedFile) {
    tvtest::ScratchDir spoolDir;
    tvtest::ScratchDir logDir;
    tvtest::EnvVar spool("RG_SPOOLDIR", spoolDir.str());
    tvtest::EnvVar logs("RG_LOGS", logDir.str());
    EXPECT_EQ(str(reportgen::confineSpoolFile("-")), "-");
    EXPECT_EQ(str(reportgen::confineSpoolFile("a.rpt")), realOf(spoolDir.str()) + "/a.rpt");
    EXPECT_EQ(str(reportgen::confineLogFile("a.log")), realOf(logDir.str()) + "/a.log");
    try {
        reportgen::confineSpoolFile("../x");
        FAIL() << "accepted";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Spool file outside the spool folder: ../x");
    }
    try {
        reportgen::confineLogFile("/etc/x");
        FAIL() << "accepted";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Log file outside the log folder: /etc/x");
    }
    // A log name inside the spool folder is not in the log folder.
    EXPECT_THROW(reportgen::confineLogFile((spoolDir.str() + "/a.log").c_str()), CvException);
}

TEST(RunFilesTest, OnlyTheInstallationsOwnAddressesAreAllowed) {
    tvtest::EnvVar fx("FX_DS_PORT", std::string("7001"));
    tvtest::EnvVar rs("RS_DS_PORT", std::string("7002@somehost"));
    tvtest::EnvVar pm("PM_PORT", std::string("7003"));
    tvtest::EnvVar cvpm("CV_PM_PORT", std::nullopt);
    tvtest::EnvVar server("CV_SERVER", std::string("reports.example"));
    const std::string host = str(reportgen::localHostName());
    ASSERT_FALSE(host.empty());
    struct Case {
        std::string address;
        bool allowed;
    };
    const Case cases[] = {
        {"", true},
        {"7001", true},
        {"7001@localhost", true},
        {"7002@127.0.0.1", true},
        {"7003@" + host, true},
        {"7001@REPORTS.example", true},
        {"1@192.0.2.1", false},
        {"7001@192.0.2.1", false},
        {"6444@localhost", false},
        {"7001@", false},
        {"@localhost", false},
        {"x7001@localhost", false},
        {"70010@localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(reportgen::allowedAddress(c.address.c_str()), c.allowed);
    }
    try {
        reportgen::checkAddress("1@192.0.2.1");
        FAIL() << "accepted";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Address not allowed: 1@192.0.2.1");
    }
    tvtest::EnvVar cvpmSet("CV_PM_PORT", std::string("6440"));
    EXPECT_TRUE(reportgen::allowedAddress("6440@localhost"));
}

}  // namespace
