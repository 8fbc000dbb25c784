// The sample measurement files through the whole intake in real time: the sentry over drop
// folders, commanders, the real loader into the sample's fact table on the test database,
// the project's decode script. One long test (a few minutes); it prints files per minute
// as a smoke figure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "commanderfixture.h"

namespace {

using namespace commandertest;

const std::string kSample = SAMPLE_DIR;
const std::string kFirst = "MSC1.20040305101500.k9strip";
const std::string kNext = "MSC1.20040305110000.k9strip";

class SampleIntake : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database = open();
        conn = database.connection();
        ASSERT_TRUE(conn.executeSql(tvtest::readText(kSample + "/site.sql").c_str()).isValid());
        fs::copy(kSample + "/control", control);
        for (const std::string* d : {&in, &in2, &in3, &ok, &fail, &ld, &sentryLog}) fs::create_directories(*d);
        const std::string db = tvtest::TestDatabase::instance().name().str();
        const std::string role = tvtest::envText("DBUSER").str();
        std::string tables = tvtest::readText(control + "/DatabaseTable.dat");
        const size_t at = tables.find("\ttelvora_run\ttelvora\t");
        ASSERT_NE(at, std::string::npos);
        tables.replace(at, 21, "\t" + db + "\t" + role + "\t");
        tvtest::writeText(control + "/DatabaseTable.dat", tables);
        // The real loader, the real loader followed by a pause, and a loader that kills itself.
        // The loader gets an empty program name, as the commander gives it.
        const std::string slow = dir.write("slow.sh", "#!/bin/bash\n(exec -a '' \"" + std::string(LOADER) +
                                                          "\" \"$@\")\ns=$?\nsleep 15\nexit $s\n");
        const std::string dies = dir.write("dies.sh", "#!/bin/sh\nkill -9 $$\n");
        ::chmod(slow.c_str(), 0755);
        ::chmod(dies.c_str(), 0755);
        std::ofstream(control + "/Loader.dat") << "k9\tadmin\t\t" << LOADER << "\t" << kSample << "/k9.dg\tk9\t1.4\n"
                                               << "k9slow\tadmin\t\t" << slow << "\t" << kSample << "/k9.dg\tk9\t1.4\n"
                                               << "k9dies\tadmin\t\t" << dies << "\t" << kSample << "/k9.dg\tk9\t1.4\n";
        std::ofstream(control + "/CommanderAction.dat") << "ca1\tadmin\t\tK9\tk9\t\tk9\n"
                                                        << "ca2\tadmin\t\tKS\tk9\t\tk9slow\n"
                                                        << "ca3\tadmin\t\tKD\tk9\t\tk9dies\n";
        // The slow loader parses as k9 does (its loader id selects the parser's states).
        std::string states = tvtest::readText(control + "/ParserState.dat");
        std::istringstream lines(states);
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find("\tk9\t");
            if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
            states += "slow" + line.substr(0, tab) + "\tk9slow\t" + line.substr(tab + 4) + "\n";
        }
        tvtest::writeText(control + "/ParserState.dat", states);
        std::ofstream(control + "/Sentry.dat") << row("s1", in, "K9") << row("s2", in2, "KD") << row("s3", in3, "KS");
        std::ofstream(control + "/Argument.dat") << "ar01\tadmin\t\tA1\tLoader\t" << dir.file("post1.log") << "\tOUTLOG\n";
        vars.push_back(std::make_unique<tvtest::EnvVar>("DBSID", db));
        vars.push_back(std::make_unique<tvtest::EnvVar>("FILE_DECODE_SCRIPT", std::string(SCRIPTS_DIR) + "/decode-measurement"));
        vars.push_back(std::make_unique<tvtest::EnvVar>("PATH", std::string(SCRIPTS_DIR) + ":" + tvtest::envText("PATH").str()));
    }
    std::string row(const std::string& id, const std::string& folder, const std::string& commander) const {
        return id + "\tadmin\t\t" + folder + "\t.*\\.k9strip\t" + ok + "\t" + fail + "\t" + ld + "\t" + commander + "\tA1\n";
    }
    std::unique_ptr<tvtest::Child> sentry() const {
        return std::make_unique<tvtest::Child>(std::vector<std::string>{SENTRY, "-def", control + "/control.def", "-ld",
                                                                         sentryLog, "-cp", COMMANDER});
    }
    std::string query(const std::string& sql) {
        std::string out;
        RWDBReader rd = conn.executeSql(sql.c_str()).table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            out += v.data();
            out += ";";
        }
        return out;
    }
    std::string facts() {
        return query("SELECT concat_ws(',', cell_id, to_char(tstamp, 'YYYY-MM-DD HH24:MI'), calls, drops) "
                     "FROM cvd_cell_15 ORDER BY cell_id, tstamp");
    }
    std::string eventsText() {
        return query("SELECT concat_ws(',', event_type_id, coalesce(error_message, '-'), file_name, "
                     "to_char(data_tstamp, 'YYYY-MM-DD HH24:MI:SS'), numofinterval) FROM en_event_file_load_v "
                     "WHERE file_name LIKE '" + dir.str() + "/%' ORDER BY event_id");
    }
    // The ok folder's files and their first lines.
    std::string okText() const {
        std::string all;
        for (const std::string& f : filesIn(ok)) all += f + ": " + tvtest::readText(ok + "/" + f).substr(0, 50) + "\n";
        return all;
    }
    std::string logsText() const {
        std::string all;
        for (const std::string& f : filesIn(ld)) all += "==== " + f + "\n" + tvtest::readText(ld + "/" + f);
        return all;
    }
    std::string sentryText() const {
        std::string all;
        for (const std::string& f : filesIn(sentryLog)) all += tvtest::readText(sentryLog + "/" + f);
        return all;
    }
    // What a failed step shows: the folders, the events, the sentry's and the collated logs.
    std::string state() {
        std::string all;
        for (const std::string* folder : {&in, &in3, &ok, &fail}) {
            all += "---- ";
            all += *folder;
            all += ":";
            for (const std::string& f : filesIn(*folder)) {
                all += " ";
                all += f;
            }
            all += "\n";
        }
        all += "---- events: ";
        all += eventsText();
        all += "\n---- sentry:\n";
        all += sentryText();
        all += logsText();
        return all;
    }
    size_t collatedLogs() const { return collatedLogsIn(ld); }
    bool done(size_t logs) const {
        return tvtest::eventually([&] { return collatedLogs() >= logs; }, 120000);
    }
    // Copies a sample file into a folder in two halves written `pause` ms apart (through a
    // name outside the pattern, renamed in, so that a new inode appears).
    void drop(const std::string& sample, const std::string& folder, const std::string& name, int pause = 0) {
        const std::string text = tvtest::readText(kSample + "/" + sample);
        const std::string staging = folder + "/.staging";
        tvtest::writeText(staging, text.substr(0, text.size() / 2));
        fs::rename(staging, folder + "/" + name);
        if (pause) tvtest::sleepMillis(pause);
        std::ofstream(folder + "/" + name, std::ios::app) << text.substr(text.size() / 2);
    }

    tvtest::ScratchDir dir;
    std::string control = dir.file("control");
    std::string in = dir.file("in"), in2 = dir.file("in2"), in3 = dir.file("in3");
    std::string ok = dir.file("ok"), fail = dir.file("fail"), ld = dir.file("log"), sentryLog = dir.file("sentrylog");
    RWDBDatabase database;
    RWDBConnection conn;
    std::vector<std::unique_ptr<tvtest::EnvVar>> vars;
};

TEST_F(SampleIntake, DroppedFilesAreLoadedMovedAndRecordedWithoutAnOperator) {
    const auto begin = std::chrono::steady_clock::now();
    auto s = sentry();

    // Written in two halves 5 s apart: loaded once, after it settled, whole.
    drop(kFirst, in, kFirst, 5000);
    ASSERT_TRUE(done(1)) << sentryText();
    const std::string period1 = "101,2004-03-05 10:00,250,12;102,2004-03-05 10:00,310,0;";
    EXPECT_EQ(facts(), period1) << state();
    EXPECT_EQ(filesIn(ok), std::vector<std::string>{kFirst});
    EXPECT_EQ(eventsText(), "2,-," + ok + "/" + kFirst + ",2004-03-05 10:00:00,1;");

    // Dropped again: loaded again, the rows updated, not doubled; both copies kept.
    drop(kFirst, in, kFirst);
    ASSERT_TRUE(done(2)) << state();
    EXPECT_EQ(facts(), period1);
    EXPECT_EQ(filesIn(ok), (std::vector<std::string>{kFirst, kFirst + ".1"})) << state();

    // The next period dropped under the same name while the slow commander still runs:
    // loaded after it, each once.
    drop(kFirst, in3, "cells.k9strip");
    ASSERT_TRUE(tvtest::eventually([&] { return collatedLogs() == 0; }, 60000));
    tvtest::sleepMillis(3000);
    drop(kNext, in3, "cells.k9strip");
    ASSERT_TRUE(done(4)) << state();
    // The load of 11:00 back-fills the calendar's empty periods since 10:00.
    const std::string both = "101,2004-03-05 10:00,250,12;101,2004-03-05 10:15;101,2004-03-05 10:30;"
                             "101,2004-03-05 10:45;101,2004-03-05 11:00,270,3;102,2004-03-05 10:00,310,0;"
                             "102,2004-03-05 10:15;102,2004-03-05 10:30;102,2004-03-05 10:45;"
                             "102,2004-03-05 11:00,330,1;";
    EXPECT_EQ(facts(), both) << eventsText() << okText() << logsText();

    // A loader that kills itself fails the file; moved into the real loader's folder it loads.
    drop(kNext, in2, "again.k9strip");
    ASSERT_TRUE(tvtest::eventually([&] { return fs::exists(fail + "/again.k9strip") && collatedLogs() == 5; }, 120000));
    EXPECT_NE(eventsText().find("3,PerformKilledBySignal," + fail + "/again.k9strip"), std::string::npos) << eventsText();
    fs::rename(fail + "/again.k9strip", in + "/again.k9strip");
    ASSERT_TRUE(done(6));
    EXPECT_TRUE(fs::exists(ok + "/again.k9strip"));

    // The sentry killed during a slow commander and started again: no second commander.
    drop(kNext, in3, "late.k9strip");
    ASSERT_TRUE(tvtest::eventually([&] { return collatedLogs() == 0; }, 60000));
    ::kill(s->pid(), SIGKILL);
    s->stop();
    s = sentry();
    ASSERT_TRUE(done(7));
    tvtest::sleepMillis(16000);
    EXPECT_EQ(collatedLogs(), 7u);
    const std::vector<std::string> okFiles = filesIn(ok);
    EXPECT_EQ(std::count(okFiles.begin(), okFiles.end(), "late.k9strip"), 1);
    const std::string events = eventsText();
    EXPECT_EQ(std::count(events.begin(), events.end(), ';'), 7) << events;
    EXPECT_EQ(facts(), both);
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / 60;
    std::cout << "files per minute (smoke figure, sentry settling included): " << 7 / minutes << std::endl;
}

// The feeder's command that scripts/start prints: a copy of the sample for the next
// period, renamed with its period end, loaded by the intake.
TEST_F(SampleIntake, AFedSampleIsLoadedForItsPeriod) {
    auto s = sentry();
    const tvtest::ProgramRun fed = tvtest::runProgram(
        {SAMPLEFEEDER, "-weekdayDir", kSample, "-weekendDir", kSample, "-fileFilter", "MSC1\\.20040305101500\\.k9strip",
         "-outputDir", in, "-frequency", "15", "-start", "03/05/2004; 10:31:00", "-rename"});
    ASSERT_EQ(fed.status, 0) << fed.out << fed.err;
    ASSERT_TRUE(done(1)) << state();
    EXPECT_EQ(filesIn(ok), std::vector<std::string>{"MSC1.20040305103000.k9strip"}) << state();
    EXPECT_EQ(facts(), "101,2004-03-05 10:15,250,12;102,2004-03-05 10:15,310,0;") << state();
}

TEST_F(SampleIntake, TextFileThatIsNoMeasurementFileGoesToFail) {
    auto s = sentry();
    const std::string staging = in + "/.staging";
    tvtest::writeText(staging, "just some notes\nand another line\n");
    fs::rename(staging, in + "/notes.k9strip");
    ASSERT_TRUE(done(1)) << state();
    ASSERT_TRUE(tvtest::eventually([&] { return fs::exists(fail + "/notes.k9strip"); }, 60000)) << state();
    EXPECT_TRUE(filesIn(ok).empty()) << state();
    EXPECT_EQ(eventsText().rfind("3,", 0), 0u) << state();
    EXPECT_EQ(facts(), "");

    // A sample file after it still loads.
    drop(kFirst, in, kFirst);
    ASSERT_TRUE(done(2)) << state();
    EXPECT_EQ(filesIn(ok), std::vector<std::string>{kFirst}) << state();
    EXPECT_EQ(facts(), "101,2004-03-05 10:00,250,12;102,2004-03-05 10:00,310,0;") << state();
}

// The commander of one file with the real loader, as the sentry starts it: its event says
// which row of the file the database refused, or that a loaded file had warnings.
TEST_F(SampleIntake, TheEventNamesARefusedRowAndCountsWarnings) {
    const auto commander = [&](const std::string& name, const std::string& text) {
        tvtest::writeText(in + "/" + name, text);
        return tvtest::runProgram({COMMANDER, "-directory", in, "-pattern", "'.*\\.k9strip'", "-filename",
                                   in + "/" + name, "-commanderId", "K9", "-ld", ld, "-def", control + "/control.def"});
    };
    const std::string header = "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n";
    const std::vector<std::string> lines{"CELL|101|250|12|", "CELL|102|7x|0|"};
    size_t bad = 0;  // the refused line's number in the file (the header is line 1)
    std::string text = header;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i] + "\n";
        if (lines[i].find('x') != std::string::npos) bad = i + 2;
    }
    tvtest::ProgramRun run = commander("bad.k9strip", text);
    EXPECT_NE(run.status, 0) << state();
    EXPECT_EQ(facts(), "") << state();
    const std::string events = eventsText();
    EXPECT_EQ(events.rfind("3,LoaderFailedInSql: The database refused the row of line " + std::to_string(bad) +
                               " (CELL_ID 102, ",
                           0),
              0u)
        << state();

    run = commander("header.k9strip", header);
    EXPECT_EQ(run.status, 0) << state();
    EXPECT_NE(eventsText().find(";2,Loaded with 1 warning: NDL: Warning. No data lines: nothing was loaded from "), std::string::npos)
        << state();
}

}  // namespace
