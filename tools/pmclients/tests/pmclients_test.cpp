// pmlink and pmdeps run as child programs against the stand-in process manager
// (testing/fake_cvpm.py); pmdeps under a parent shell that ends, also with the test as the
// sub-reaper that adopts it.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/time.h"
#include "kitext/exception.h"
#include "pmclients/pmcommand.h"
#include "pmclients/pmdeps.h"
#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

using tvtest::FakeCvpm;
using tvtest::runProgram;

std::vector<std::string> texts(const std::vector<tvtest::CvpmFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.text);
    return out;
}

std::string frames(const std::vector<std::string>& texts) {
    std::string json = "frames:[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) json += ", ";
        json += '"';
        for (const char c : texts[i]) {
            if (c == '"' || c == '\\') json += '\\';
            json += c;
        }
        json += '"';
    }
    return json + "]";
}

std::string response(const std::string& result, const std::string& message) {
    return "<RESPONSE Result=\"" + result + "\" Message=\"" + message + "\"/>";
}

TEST(PmlinkSets, WrittenNamesAndUnknownOnes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"all", "all"}, {"TM", "tm"}, {"qc", "sc"}, {"Sc", "sc"}, {"fx", "fx"}, {"rs", "rs"}, {"sa", "sa"},
        {"sn", "sn"}, {"al", "al"}, {"ag", "ag"}, {"eh", "eh"}, {"PAB", "pab"}, {"pas", "pas"}, {"saExt", "saext"}};
    for (const auto& [given, written] : cases) EXPECT_EQ(CvPMCommand::setXML(given), "Set=\"" + written + "\"");
    EXPECT_EQ(tvtest::messageOf([] { CvPMCommand::setXML("bogus"); }), "Unrecognised action: bogus");
    EXPECT_EQ(tvtest::messageOf([] { CvPMCommand::setXML(""); }), "Unrecognised action: ");
}

TEST(PmlinkProgram, ChainsStopAndStart) {
    FakeCvpm cvpm({"--answer-on", "<COMMAND", frames({response("OK", "stopping"), response("DONE", "stopped")}),
                   frames({response("DONE", "started")})});
    const auto run = runProgram({PMLINK, "stray", "-service", cvpm.port(), "-stop", "tm", "-immediate", "-qcTrace", "1",
                                 "-start", "qc"});
    const auto sent = texts(cvpm.frames());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "stopping\ncommand complete: stopped\ncommand complete: started\n");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("<CONNECT"), std::string::npos);
    EXPECT_NE(sent[0].find("Type=\"transient\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("Process=\"pmlink\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("Pid=\""), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1], "<COMMAND Action=\"stop\" Set=\"tm\" Immediate=\"1\"/>");
    EXPECT_EQ(sent[2], "<COMMAND Action=\"start\" Set=\"sc\" QCTrace=\"1\"/>");
}

TEST(PmlinkProgram, TraceLevelOnlyForWhatFollows) {
    FakeCvpm cvpm({"--answer-on", "<COMMAND", response("DONE", "ok")});
    const auto run = runProgram({PMLINK, "-service", cvpm.address(), "-start", "all", "-qcTrace", "1", "-start", "sc",
                                 "-qcTrace", "x", "-resume", "fx", "-suspend", "ag", "-pause", "eh", "-stop", "rs",
                                 "-status", "-start", "tm"});
    const auto sent = texts(cvpm.frames());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> commands(sent.begin() + 1, sent.end());
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "<COMMAND Action=\"start\" Set=\"all\" QCTrace=\"0\"/>",
                            "<COMMAND Action=\"start\" Set=\"sc\" QCTrace=\"1\"/>",
                            "<COMMAND Action=\"resume\" Set=\"fx\"/>",
                            "<COMMAND Action=\"suspend\" Set=\"ag\"/>",
                            "<COMMAND Action=\"pause\" Set=\"eh\"/>",
                            "<COMMAND Action=\"stop\" Set=\"rs\" Immediate=\"0\"/>",
                            "<COMMAND Action=\"start\" Set=\"tm\" QCTrace=\"0\"/>",
                        }));
}

struct FailureCase {
    std::vector<std::string> options;
    std::vector<std::string> answers;
    std::string err;
    size_t frames;  // CONNECT included
    std::string out;
};

TEST(PmlinkProgram, FailuresStopTheRun) {
    const std::vector<FailureCase> cases = {
        {{"-stop", "tm", "-start", "all"}, {frames({response("FAILED", "tm is busy")})}, "command failed: tm is busy\n", 2, ""},
        {{"-start", "bogus", "-stop", "all"}, {}, "Unrecognised action: bogus\n", 1, ""},
        {{"-start"}, {}, "Unrecognised action: \n", 1, ""},
        {{"-check", "-frob", "-start", "all"}, {response("DONE", "check: fine")}, "Unrecognised argument: -frob\n", 2,
         "command complete: check: fine\n"},
        // The stand-in closes the connection while the stop is waited for.
        {{"-stop", "all", "-start", "all"}, {"close"}, "empty response returned from cvpm (@)\n\n", 2, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const FailureCase& c = cases[i];
        std::vector<std::string> fakeArgs = {"--answer-on", "<COMMAND"};
        fakeArgs.insert(fakeArgs.end(), c.answers.begin(), c.answers.end());
        FakeCvpm cvpm(fakeArgs);
        std::vector<std::string> args = {PMLINK, "-service", cvpm.address()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = runProgram(args);
        const auto sent = cvpm.frames();
        EXPECT_EQ(run.status, 255) << i;
        EXPECT_EQ(run.out, c.out) << i;
        std::string err = c.err;
        if (const size_t at = err.find("(@)"); at != std::string::npos) err.replace(at + 1, 1, cvpm.address());
        EXPECT_EQ(run.err, err) << i;
        EXPECT_EQ(sent.size(), c.frames) << i;
    }
}

TEST(PmlinkProgram, OnceWatchShowsOneScreen) {
    FakeCvpm cvpm({"--answer-on", "<COMMAND", frames({response("OK", "screen one"), response("OK", "screen two")})});
    const auto run = runProgram({PMLINK, "-once", "-watch", "-service", cvpm.address()});
    const auto sent = texts(cvpm.frames());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "screen one\n");  // into a pipe: no clear-screen codes
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("Process=\"pmtop\""), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1], "<COMMAND Action=\"status\"/>");
}

// A status table as character data: its leading blanks and line ends reach the screen.
TEST(PmlinkProgram, OnceWatchKeepsTheBlanksOfTheTable) {
    FakeCvpm cvpm({"--answer-on", "<COMMAND",
                   frames({"<RESPONSE Result=\"OK\">     Tag | a&#10;      tm | b&#10;</RESPONSE>"})});
    const auto run = runProgram({PMLINK, "-once", "-watch", "-service", cvpm.address()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "     Tag | a\n      tm | b\n\n");
}

TEST(PmlinkProgram, NotifyListensAndStatusSendsNothing) {
    FakeCvpm notify({"--connect-answer", frames({"<RESPONSE Result=\"OK\"/>", response("OK", "tm started")})});
    const auto heard = runProgram({PMLINK, "-service", notify.port(), "-once", "-notify"});
    const auto sentNotify = texts(notify.frames());
    EXPECT_EQ(heard.status, 0) << heard.err;
    EXPECT_EQ(heard.out, "tm started\n");
    ASSERT_EQ(sentNotify.size(), 1u);
    EXPECT_NE(sentNotify[0].find("Process=\"notify\""), std::string::npos) << sentNotify[0];

    FakeCvpm status;
    const auto quiet = runProgram({PMLINK, "-service", status.address(), "-status"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(status.frames().size(), 1u);
}

const std::string pmlinkUsageText =
    "Usage: pmlink -service {port@host} \n"
    "                [ -start all|tm|sc|sa|fx|rs|ag|eh|pas|pab ] \n"
    "                [ -stop  all|tm|sc|sa|fx|rs|ag|eh|pas|pab ]\n";

TEST(PmlinkProgram, UsageAndMissingService) {
    tvtest::DeadPort dead;
    const auto help = runProgram({PMLINK, "-service", dead.text(), "-start", "all", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    ASSERT_NE(help.err.find("\npmlink: "), std::string::npos);
    EXPECT_NE(help.err.find(" pmlink for "), std::string::npos) << help.err;
    EXPECT_TRUE(help.err.ends_with("\n\n" + pmlinkUsageText)) << help.err;

    const auto missing = runProgram({PMLINK, "-start", "all"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "\npmlink: No cvpm service argument (-service).\n\n" + pmlinkUsageText);

    const auto refused = runProgram({PMLINK, "-service", dead.text(), "-check"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_TRUE(refused.err.ends_with("Failed to establish connection to cvpm service: " + dead.text() +
                                      "@localhost\n"))
        << refused.err;
}

// pmdeps under a shell that starts it in the background and ends once the test says so;
// standard output and error go to files, its pid to another.
struct DetachedRun {
    std::vector<std::string> frames;
    std::string out;
    std::string err;
    int status = -1;  // known only when the test adopted it
};

DetachedRun runDetached(FakeCvpm& cvpm, const std::vector<std::string>& options, bool subreaper,
                        const std::string& zoneInit = "") {
    tvtest::ScratchDir dir;
    DetachedRun result;
    if (subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "cd \"$1\"; shift; \"$@\" >out 2>err & echo $! >pid; "
                                     "while [ ! -e go ]; do sleep 0.05; done",
                                     "sh", dir.str(), PMDEPS};
    args.insert(args.end(), options.begin(), options.end());
    std::optional<tvtest::EnvVar> zone;
    if (!zoneInit.empty()) zone.emplace("CV_ZONE_INIT_PID", zoneInit);
    tvtest::Child shell(args);
    zone.reset();
    // The parent stays until the stand-in has the bulk insert.
    for (;;) {
        const std::string line = cvpm.readLine(30);
        if (line.empty()) break;
        if (line.rfind("FRAME ", 0) != 0) continue;
        result.frames.push_back(FakeCvpm::unjson(line.substr(line.find(' ', 6) + 1)));
        if (result.frames.back().find("</BULKINSERT>") != std::string::npos) break;
    }
    std::ofstream(dir.file("go")) << "";
    EXPECT_EQ(shell.stop(tvtest::kBoundMillis), 0);
    const pid_t pid = std::stoi(tvtest::readText(dir.file("pid")));
    if (subreaper) {
        result.status = WEXITSTATUS(tvtest::reapChild(pid));
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    EXPECT_TRUE(tvtest::eventually([&] { return tvtest::readText(dir.file("out")).find('\n') != std::string::npos; }))
        << "pmdeps did not end";
    result.out = tvtest::readText(dir.file("out"));
    result.err = tvtest::readText(dir.file("err"));
    std::string rest;
    EXPECT_EQ(cvpm.finish(60, &rest), 0) << rest;
    EXPECT_NE(rest.find("END"), std::string::npos) << rest;
    return result;
}

// The bulk insert as one batch, the last (cvpm answers each batch).
std::string bulk(const std::string& rows) {
    return "<RESPONSE Type=\"DB\" More=\"0\">\n <BULKINSERT>\n  <SCHEMA>\n   <CLASS Name=\"pm_data_depend\">\n"
           "    <DATAMEMBER Type=\"INT\" Name=\"FULLKEY\"/>\n    <DATAMEMBER Type=\"DATE\" Name=\"FIRSTTIME\"/>\n"
           "    <DATAMEMBER Type=\"DATE\" Name=\"LASTTIME\"/>\n"
           "    <DATAMEMBER Type=\"INT\"  Name=\"LOADERSOURCE_ID\"/>\n   </CLASS>\n  </SCHEMA>\n  <DATA>\n" +
           rows + "  </DATA>\n </BULKINSERT>\n</RESPONSE>\n";
}

const std::string closing = "pmdeps: inherited by init so terminating.\n";

TEST(PmdepsProgram, SendsFileAndRowsThenEndsWithItsParent) {
    for (const bool subreaper : {false, true}) {
        FakeCvpm cvpm;
        const auto run = runDetached(cvpm, {"-service", cvpm.port(), "-d", "1001", "3", "-file", "F&<", "-d", "7",
                                            "-config", "-frob"},
                                     subreaper);
        ASSERT_EQ(run.frames.size(), 3u) << subreaper;
        EXPECT_NE(run.frames[0].find("Process=\"pmdeps\""), std::string::npos) << run.frames[0];
        EXPECT_NE(run.frames[0].find("Type=\"transient\""), std::string::npos) << run.frames[0];
        // The XML writer's form: the name escaped, a line end after the element.
        EXPECT_EQ(run.frames[1], "<COMMAND Type=\"File\" Name=\"F&amp;&lt;\"/>\n");
        EXPECT_EQ(run.frames[2], bulk(" <OBJECT> <![CDATA[1001\t01/01/95 00\t01/01/37 00\t-1]]> </OBJECT>\n"));
        EXPECT_EQ(run.out, closing) << subreaper;
        if (subreaper) {
            EXPECT_EQ(run.status, 0);
        }
    }
}

TEST(PmdepsProgram, RowsOfTheCurrentHourAndTheZoneInit) {
    FakeCvpm cvpm;
    const RWTime before = RWTime::now();
    const auto run = runDetached(cvpm, {"-service", cvpm.address(), "-file", "", "-d", "5", "6", "9", "-d", "8", "2"},
                                 true, std::to_string(::getpid()));
    const RWTime after = RWTime::now();
    ASSERT_EQ(run.frames.size(), 2u);
    auto rows = [](const RWTime& t) {
        const std::string w = std::string(t.asString("%m/%d/%y %H").data());
        return bulk(" <OBJECT> <![CDATA[5\t" + w + "\t" + w + "\t6]]> </OBJECT>\n <OBJECT> <![CDATA[8\t" + w + "\t" +
                    w + "\t2]]> </OBJECT>\n");
    };
    EXPECT_TRUE(run.frames[1] == rows(before) || run.frames[1] == rows(after)) << run.frames[1];
    EXPECT_EQ(run.out, closing);
    EXPECT_EQ(run.status, 0);
}

TEST(PmdepsProgram, UnsafeValuesAreRefusedBeforeSending) {
    tvtest::DeadPort dead;
    for (const std::string bad : {"1\t2", "1\n", "x\r", "a]]>b"}) {
        for (const bool second : {false, true}) {
            const auto run = runProgram({PMDEPS, "-service", dead.text(), "-d", second ? std::string("1") : bad,
                                         second ? bad : std::string("1")});
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.err, "Invalid -d value: " + bad + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST(PmdepsProgram, UsageAndMissingService) {
    const std::string usage =
        "Usage: pmdeps -service {port@host} [ -file {name} ]\n                -d {fullkey} {ldr-src-id} ...\n\n";
    const auto missing = runProgram({PMDEPS, "-d", "1", "2"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "\npmdeps: No cvpm service argument (-service).\n\n" + usage);
    tvtest::DeadPort dead;
    const auto help = runProgram({PMDEPS, "-service", dead.text(), "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.ends_with("\n\n" + usage)) << help.err;
    EXPECT_NE(help.err.find(" pmdeps for "), std::string::npos) << help.err;
    const auto refused = runProgram({PMDEPS, "-service", dead.text(), "-d", "1", "2"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_TRUE(refused.err.ends_with("Failed to establish connection to cvpm service: " + dead.text() +
                                      "@localhost\n"))
        << refused.err;
}

TEST(PmdepsWait, EndsWhenTheParentChangesOrIsTheAdopter) {
    const auto timed = [](std::optional<pid_t> adopter, pid_t startParent) {
        const auto started = std::chrono::steady_clock::now();
        const ParentEnd end = waitForParentEnd(adopter, startParent);
        return std::make_pair(end, std::chrono::steady_clock::now() - started);
    };
    // The parent of the test program is the adopter already: the first look, after a second.
    const auto adopted = timed(::getppid(), ::getppid());
    EXPECT_EQ(adopted.first, ParentEnd::Adopter);
    EXPECT_GE(adopted.second, std::chrono::milliseconds(990));
    // Without an adopter a parent other than the one noted at start ends the wait.
    const auto changed = timed(std::nullopt, ::getppid() + 1);
    EXPECT_EQ(changed.first, ::getppid() == 1 ? ParentEnd::Adopter : ParentEnd::NewParent);
    EXPECT_GE(changed.second, std::chrono::milliseconds(990));
}

}  // namespace
