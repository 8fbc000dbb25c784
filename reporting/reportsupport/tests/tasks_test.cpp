// Report task programs: the task environment (in a child program), task logs, report
// file names, the report gateway builder's db operations and the user-message exception.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reportsupport/reportfilesubstitutions.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "reportsupport/tasklog.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

tvtest::ProgramRun probe(std::vector<std::string> args) {
    args.insert(args.begin(), REPORT_PROBE);
    return tvtest::runProgram(args);
}

const std::string preamble = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: )";

}  // namespace

TEST(TaskChildEnv, ABadArgumentEndsWithTheUsage) {
    const auto run = probe({"env", "-v", "3", "-x", "5", "-log", "never"});
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(std::regex_match(run.err, std::regex("Error! Unrecognised argument: -x 5\n" + preamble +
                                                     " Cannot start due to bad arguments.\n"
                                                     "usage: reportprobe env .*\n")))
        << run.err;
    EXPECT_EQ(run.out, "");
    // An option without values: nothing after the blank.
    EXPECT_EQ(probe({"env", "-bogus"}).err.rfind("Error! Unrecognised argument: -bogus \n", 0), 0u);
    // -v 0 silences even the errors: only the usage is left.
    EXPECT_EQ(probe({"env", "-v", "0", "-x", "5"}).err, "usage: reportprobe env [-log F] [-second F] [-v N]\n");
    EXPECT_EQ(probe({"env", "-v", "abc", "-x"}).err, "usage: reportprobe env [-log F] [-second F] [-v N]\n");
}

TEST(TaskChildEnv, LogsByVerbosity) {
    auto run = probe({"env", "-sf", "spool", "-rds", "host:1", "-tt", "-ms", "x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "level two\nan error\nto standard error\nafter tidy\nlogged after tidy\n");
    EXPECT_EQ(run.out, "to standard output\n");
    run = probe({"env", "-v", "3"});
    EXPECT_EQ(run.err, "level two\nlevel three\nan error\nto standard error\nafter tidy\nlogged after tidy\n");
}

TEST(TaskChildEnv, TheLogFileTakesOverTheStandardStreams) {
    tvtest::ScratchDir dir;
    const std::string first = dir.write("first.log", "kept\n");
    const std::string second = dir.file("second.log");
    const auto run = probe({"env", "-log", first, "-second", second});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tvtest::readText(first), "kept\nlevel two\nan error\nto standard output\nto standard error\n");
    EXPECT_EQ(tvtest::readText(second), "in the second file\nstandard error in the second file\n");
    // After tidy the process's standard error is its own again.
    EXPECT_EQ(run.err, "after tidy\nlogged after tidy\n");
    EXPECT_EQ(run.out, "");

    const std::string missing = dir.file("no/such/dir/x.log");
    const auto failed = probe({"env", "-log", missing});
    EXPECT_EQ(failed.out, "startLogFile 0\nto standard output\n");
    EXPECT_EQ(failed.err.rfind("Error! Unable to open log file for appending: " + missing + "\nlevel two\n", 0), 0u)
        << failed.err;

    // A named pipe with no reader is refused at once, not waited on, and so is a folder.
    const std::string pipe = dir.file("pipe.log");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& name : {pipe, dir.str()}) {
        const auto refused = probe({"env", "-log", name});
        EXPECT_EQ(refused.out, "startLogFile 0\nto standard output\n");
        EXPECT_EQ(refused.err.rfind("Error! Unable to open log file for appending: " + name + "\n", 0), 0u)
            << refused.err;
    }
}

TEST(TaskLogs, AppendToOneFilePerTask) {
    tvtest::ScratchDir dir;
    tvtest::writeText(dir.file("EAIMP_12_345"), "old\n");
    CvTaskLogManager manager;
    auto* log = new CvTaskLog(dir.str().c_str(), "EAIMP", "12", "345");
    manager.add(log);
    EXPECT_EQ(log->fileName, (dir.str() + "/EAIMP_12_345").c_str());
    const RWEString banner = log->writeLogPreamble("");
    log->logStream << banner.data();
    log->logStream.flush();
    const std::string text = tvtest::readText(dir.file("EAIMP_12_345"));
    EXPECT_EQ(text.rfind("old\n\n" + std::string(20, '+') + "TASK LOG FILE" + std::string(46, '+') + "\n", 0), 0u);
    std::vector<std::string> lines;
    std::istringstream in(banner.data());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1].size(), 79u);
    EXPECT_EQ(lines[2].rfind("Start Time = ", 0), 0u);
    EXPECT_EQ(lines[3], "Task Id = 345");
    EXPECT_EQ(lines[4], "Job Id = 12");
    EXPECT_EQ(lines[5], "Job Time = ");
    EXPECT_EQ(lines[6], std::string(80, '+'));

    // Two logs of one task id: the first added is found and removed.
    auto* twin = new CvTaskLog(dir.str().c_str(), "EAP", "12", "345");
    manager.add(twin);
    EXPECT_EQ(manager.findTaskLog("345"), log);
    EXPECT_EQ(manager.findTaskLog("999"), nullptr);
    CvTaskLog* removed = manager.remove(twin);
    EXPECT_EQ(removed, log);
    EXPECT_EQ(manager.findTaskLog("345"), twin);
    EXPECT_EQ(manager.getTaskLogs().entries(), 1u);
    delete removed;
}

TEST(TaskLogs, RefuseNamesOutsideTheFolder) {
    tvtest::ScratchDir dir;
    const RWEString d(dir.str().c_str());
    const struct {
        const char *prefix, *job, *task;
    } cases[] = {{"EAIMP", "12", "../a"}, {"EAIMP", "..", "1"}, {"EA/IMP", "12", "1"}, {"EAIMP", "1 2", "1"}};
    for (const auto& c : cases) {
        try {
            CvTaskLog log(d, c.prefix, c.job, c.task);
            ADD_FAILURE() << c.task;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()), "CvTaskLog::setLogStream | file open error: " + dir.str() + "/" +
                                                c.prefix + "_" + c.job + "_" + c.task);
        }
    }
    EXPECT_THROW(CvTaskLog(d + "/missing", "EAP", "1", "2"), CvException);
}

TEST(ReportFileSubstitutions, ExpandsFirstOccurrencesInOrder) {
    const ReportFileSubstitutions s("42", "bob", RWTime(RWDate(5, 3, 2004), 14, 7, 9));
    const struct {
        const char *pattern, *name;
    } cases[] = {{"rep_$ID_$YYYY$MM$DD.txt", "rep_42_20040305.txt"},
                 {"$DD-$DD", "05-$DD"},
                 {"$YYYY$YYYY", "200404YY"},
                 {"$HH24$HH24", "141424"},
                 {"$HH24:$MI", "14:07"},
                 {"$HH:$MI:$SS", "14:07:09"},
                 {"$yyyy $USER", "$yyyy bob"},
                 {"", ""},
                 {"plain", "plain"}};
    for (const auto& c : cases) EXPECT_EQ(s.filename(c.pattern), c.name) << c.pattern;
    EXPECT_EQ(ReportFileSubstitutions("1", "u", RWTime(RWDate(1, 3, 2004), 0, 30, 0)).filename("$YESTERDAY"),
              "2004-02-29");
    // A value holding a later placeholder is expanded by that later step.
    EXPECT_EQ(ReportFileSubstitutions("$USER", "bob", RWTime(RWDate(5, 3, 2004), 1)).filename("$ID-$USER"),
              "bob-$USER");
}

namespace {

class Recorder : public ReportGatewayBuilder {
  public:
    void addClass(const RWEString& n) override { say({"addClass", n}); }
    void addAttribute(const RWEString& n, const RWEString& t) override { say({"addAttribute", n, t}); }
    void addId() override {}
    void addParent() override {}
    void addRelation(const RWEString& n, const RWEString& c, const RWEString& i, const RWEString& r,
                     const RWEString& o) override {
        say({"addRelation", n, c, i, r, o});
    }
    void addIndex(const RWEString& n, const RWEString& c, const RWEString& m) override { say({"addIndex", n, c, m}); }
    void indexField(const RWEString& f) override { say({"indexField", f}); }
    void relationField(const RWEString& f) override { say({"relationField", f}); }
    void repository(const RWEString& n, const CvNamedValuePairs& s) override { say({"repository", n}, &s); }
    void createRepository(const RWEString& n, CvRepository::Type t, const CvNamedValuePairs& s) override {
        say({"createRepository", n, std::to_string(t).c_str()}, &s);
    }
    void repositoryData(const RWEString& n, const CvNamedValuePairs& s) override { say({"repositoryData", n}, &s); }
    int taskId() const override { return 7; }
    std::vector<std::string> calls;

  private:
    void say(std::initializer_list<RWEString> words, const CvNamedValuePairs* settings = nullptr) {
        std::string line;
        for (const RWEString& w : words) {
            if (!line.empty()) line += ' ';
            line += w.data();
        }
        for (int i = 0; settings && i < settings->entries(); ++i)
            line += std::string(" ") + settings->nameAt(i).data() + "=" + settings->valueAt(i).data();
        calls.push_back(line);
    }
};

}  // namespace

TEST(ReportGatewayBuilder, DescribesReportDataThroughTheInterface) {
    Recorder b;
    b.dbAddClass("Cells", CvRepository::DATABASE, "", "");
    b.dbAddClass("Sites", CvRepository::DATABASE, "a = 1", "/*+ index */");
    b.dbAddField("calls", "INT", "c1");
    b.dbRepositoryField("extra", "x");
    b.dbAddParentRelation("site", "Sites", "cells");
    b.dbAddEntityRelation("entity", "Ents", "");
    b.dbAddInstanceTimeIndex();
    EXPECT_EQ(b.calls, (std::vector<std::string>{
                           "addClass Cells", "createRepository Cells 3 Condition=",
                           "addClass Sites", "createRepository Sites 3 Condition=a = 1 Hint=/*+ index */",
                           "addAttribute calls INT", "repositoryData calls Alias=c1", "repositoryData extra Alias=x",
                           "addRelation site Sites Id cells ", "relationField instance_id", "relationField tstamp_id",
                           "addRelation entity Ents Id  ", "relationField instance_id", "relationField tstamp_id",
                           "addIndex Id unique sorted", "indexField instance_id", "indexField tstamp_id"}));
    EXPECT_EQ(b.taskId(), 7);

    // The index method comes from the environment, read when the library is loaded.
    const auto hashed = tvtest::runProgram({"/usr/bin/env", "CvTrafficGatewayIndex=hashed", REPORT_PROBE, "index"});
    EXPECT_EQ(hashed.out, "addIndex Id unique hashed\nindexField instance_id\nindexField tstamp_id\n");
}

TEST(ReportMessageException, IsItsOwnKindUntilRaisedAgain) {
    try {
        try {
            throw ReportMessageException("disk quota exceeded");
        } catch (const CvException&) {
            throw;  // passing it on keeps its kind
        }
    } catch (const ReportMessageException& e) {
        EXPECT_STREQ(e.why(), "disk quota exceeded");
    }
    bool plain = false;
    try {
        ReportMessageException("x").raise();
    } catch (const ReportMessageException&) {
    } catch (const CvException&) {
        plain = true;
    }
    EXPECT_TRUE(plain);
}
