// The loader program as the commander runs it: a child process with the commander's
// argument list over the sample's control gateway, measurement files and site tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/db.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kSample = SAMPLE_DIR;

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The sample's control gateway in a scratch folder (the working folder of the run), its
// DatabaseTable row naming the test database and role.
class Sample {
  public:
    Sample() : _dir(tvtest::ScratchDir::Enter) {
        fs::copy(kSample + "/control", _dir.path() / "control");
        const std::string db = tvtest::TestDatabase::instance().name().str();
        const std::string role = tvtest::envText("DBUSER").str();
        std::string rows = tvtest::readText(control("DatabaseTable.dat"));
        const size_t at = rows.find("\ttelvora_run\ttelvora\t");
        if (at != std::string::npos) rows.replace(at, 21, "\t" + db + "\t" + role + "\t");
        tvtest::writeText(control("DatabaseTable.dat"), rows);
        // The password script's stand-in first on PATH.
        static const bool onPath = [] {
            const std::string path = std::string(TELVORA_SOURCE) + "/scripts:" + std::getenv("PATH");
            ::setenv("PATH", path.c_str(), 1);
            return true;
        }();
        (void)onPath;
    }

    std::string control(const std::string& name) const { return _dir.file("control/" + name); }
    std::string file(const std::string& name) const { return _dir.file(name); }
    const tvtest::ScratchDir& dir() const { return _dir; }

    // The commander's argument list: an empty program name, then -def, -loaderId,
    // -tableLoadId, -dg, -argumentId, -filename and -l, then what the test adds.
    std::vector<std::string> args(const std::string& input, std::vector<std::string> more = {}) const {
        std::vector<std::string> a{LOADER_PROGRAM, "-def", control("control.def"), "-loaderId", "k9",
                                   "-tableLoadId", "k9", "-dg", kSample + "/k9.dg", "-argumentId", "A1",
                                   "-filename", input, "-l", file("loader.log")};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string log() const { return tvtest::readText(file("loader.log")); }

  private:
    tvtest::ScratchDir _dir;
};

// --- Command line -------------------------------------------------------------------------------

TEST(LoaderProgram, NoArgumentsReportTheMissingOnesAndTheUsage) {
    const tvtest::ProgramRun run = tvtest::runProgram({LOADER_PROGRAM});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out.rfind("Corvane loader for Telvora 8.0.7.10.01 (built ", 0), 0u) << run.out;
    const size_t nda = run.err.find("loader: NDA: ");
    const size_t nta = run.err.find("loader: NTA: Error! No -tableLoadId argument specified.\n");
    const size_t nla = run.err.find("loader: NLA: Error! No -loaderId argument specified.\n");
    const size_t naa = run.err.find("loader: NAA: Error! No -argumentId argument specified.\n");
    ASSERT_NE(nda, std::string::npos) << run.err;
    EXPECT_LT(nda, nta);
    EXPECT_LT(nta, nla);
    EXPECT_LT(nla, naa);
    EXPECT_EQ(run.err.find("CFG:"), std::string::npos);
    const size_t bad = run.err.find("loader: Cannot start due to bad arguments.\nUsage:\n  loader -loaderId {loaderId}\n");
    EXPECT_GT(bad, naa);
    EXPECT_NE(run.err.find("         [ -sp ]         [ -l {logFile} ]\n"), std::string::npos);
    EXPECT_NE(run.err.find("\nActionOnError strings:\n CNA: Concatenating to a null attribute \n AOE: "),
              std::string::npos);
    EXPECT_TRUE(run.err.ends_with(" CVE: Corvane Expression error\n\n")) << run.err;
}

TEST(LoaderProgram, OptionsTable) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of standard error
    };
    const std::vector<Case> cases = {
        {{"-version"}, 0, "loader: Version 7.0\n"},
        {{"-def", "x", "-zz", "-version"}, 0, "loader: Version 7.0\n"},
        {{"-A"}, 2, "loader: URA: Error. Unrecognised argument: -A \n"},
        {{"-seekTo", "earliest"}, 2, "loader: URA: Error. Unrecognised argument: -seekTo earliest\n"},
        {{"-def", "d", "-tableLoadId", "t", "-loaderId", "l", "-argumentId", "a", "-outFileConfig", "c"},
         3,
         "loader: NOF: Error! No -outFile argument specified.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{LOADER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << ": " << run.err;
    }
}

// --- Start-up ----------------------------------------------------------------------------------

class LoaderStartup : public tvtest::PgTest {};

TEST_F(LoaderStartup, FileTypeCheckLooksAtTheDescriptionOnly) {
    const Sample sample;
    // A binary file whose name holds "text"; one named like an option.
    sample.dir().write("context.bin", std::string("\x7f\x01\x02\x03\xff\xfe\x00\x10", 8));
    sample.dir().write("-x", std::string("\x00\x01\x02\xff", 4));
    for (const std::string& name : {std::string("context.bin"), std::string("--x")}) {
        const tvtest::ProgramRun run = tvtest::runProgram(sample.args(name));
        EXPECT_EQ(run.status, 8) << name << run.out << run.err;
        EXPECT_EQ(countOf(sample.log(), "loader: Error. Can not start loader due to bad file type.\n"), 1u)
            << name << sample.log();
    }
}

TEST_F(LoaderStartup, OutputConfigurationThatCannotBeReadEndsWithTen) {
    const Sample sample;
    sample.dir().write("bad.xml", "<output><filter>");
    struct Case {
        std::string config;
        std::string message;
    };
    const std::vector<Case> cases = {
        {sample.file("missing.xml"), "loader: Unable to read output configuration file: " + sample.file("missing.xml")},
        {sample.file("bad.xml"), "loader: Parse error in output configuration file: " + sample.file("bad.xml") + " ("},
    };
    for (const Case& c : cases) {
        const tvtest::ProgramRun run = tvtest::runProgram(
            sample.args(kSample + "/MSC1.20040305101500.k9strip", {"-outFile", "out.xml", "-outFileConfig", c.config}));
        EXPECT_EQ(run.status, 10) << run.err;
        const std::string log = sample.log();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(sample.file(".out.xml")));
        EXPECT_FALSE(fs::exists(sample.file("out.xml")));
    }
}

TEST_F(LoaderStartup, LogBlocksFrameTheRun) {
    const Sample sample;
    sample.dir().write("context.bin", std::string("\x7f\x01\x02\x03\xff\xfe\x00\x10", 8));
    tvtest::runProgram(sample.args("context.bin"));
    const std::string log = sample.log();
    EXPECT_EQ(log.rfind("\n/" + std::string(82, '=') + "\\\n    startTime:: ", 0), 0u) << log;
    EXPECT_NE(log.find("      process:: k9(\"context.bin\").\n"), std::string::npos) << log;
    EXPECT_NE(log.find("          pwd:: " + sample.dir().str() + ".\n"), std::string::npos) << log;
}

}  // namespace
