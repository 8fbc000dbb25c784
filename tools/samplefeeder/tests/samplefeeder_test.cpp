// samplefeeder run as a program over sample and output folders made by the test, the zone
// pinned: the option checks, the choice of the folder, the period, each file type's
// re-stamping, renaming, gzip samples read in memory, and the failures it reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "samplefeeder/dataenv.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const std::string kHeader = "Vell|k9strip|2.1|5|1|3|11/30/05|09:00 to 09:15|x";

struct Feeder {
    tvtest::ScratchDir dir;
    std::string weekday = dir.file("weekday"), weekend = dir.file("weekend"), out = dir.file("out");
    tvtest::EnvVar tz{"TZ", std::string("Europe/Berlin")};
    Feeder() {
        for (const std::string& d : {weekday, weekend, out}) std::filesystem::create_directory(d);
    }
    std::string sample(const std::string& folder, const std::string& name, const std::string& text) {
        tvtest::writeText(folder + "/" + name, text);
        return name;
    }
    // The feeder with the three folders, then the arguments given.
    tvtest::ProgramRun run(std::vector<std::string> more) {
        std::vector<std::string> args{SAMPLEFEEDER, "-weekdayDir", weekday, "-weekendDir", weekend, "-outputDir", out};
        args.insert(args.end(), more.begin(), more.end());
        return tvtest::runProgram(args);
    }
    std::string output(const std::string& name) const { return tvtest::readText(out + "/" + name); }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
        return names;
    }
};

// What follows the banner line on standard output.
std::string afterBanner(const std::string& out) {
    const size_t nl = out.find('\n');
    return nl == std::string::npos ? "" : out.substr(nl + 1);
}

}  // namespace

TEST(SampleFeeder, RestampsEachFileType) {
    const struct {
        const char* name;
        std::string sample;
        std::string expected;
    } cases[] = {
        {"A1.20051130091500.k9strip", kHeader + "\n 1|2|3\n" + kHeader + "x", 
         "Vell|k9strip|2.1|5|1|3|12/16/26|10:15 to 10:30|\n 1|2|3\nVell|k9strip|2.1|5|1|3|12/16/26|10:15 to 10:30|\n"},
        {"A1.20051130091500.sm",
         "HOURLY TOTALS\nDATE  11/30/05 09:00\n12/01/05 x\nplain line\n\nHOUR 3 11/30/05\n",
         "HOUR 10\nDATE  12/16/26 10:15 12/16/26 10:30\n12/16/26 10:15 12/16/26 10:30\nplain line\n\nHOUR 10\n"},
        {"A1.20051130091500.MSCpm",
         "a|2005/11/30 09:00:00|2005/11/30 09:15:00|2005/11/30 09:15:00|2005/11/30 09:30:00|z\nnone\n",
         "a|2026/12/16 10:15:00|2026/12/16 10:30:00|2005/11/30 09:15:00|2005/11/30 09:30:00|z\nnone\n"},
        {"A1.20051130091500.tra", "one\n\ttwo  \nlast", "one\n\ttwo  \nlast\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        f.sample(f.weekday, c.name, c.sample);
        const auto run = f.run({"-start", "12/16/2026; 10:31:00", "-frequency", "15"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(afterBanner(run.out), "");
        EXPECT_EQ(f.output(c.name), c.expected);
    }
}

TEST(SampleFeeder, PeriodsFoldersAndNames) {
    Feeder f;
    f.sample(f.weekday, "A1.20051130091500.k9strip", kHeader + "\n");
    f.sample(f.weekend, "W1.20051203091500.k9strip", kHeader + "\n");
    // Renamed with the period end; the seconds of the reference time stay.
    auto run = f.run({"-start", "12/16/2026; 10:31:00", "-frequency", "15", "-rename"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(f.outputs(), std::vector<std::string>{"A1.20261216103000.k9strip"});
    // Just after midnight: the period began the day before.
    run = f.run({"-start", "12/16/2026; 00:07:00", "-frequency", "15"});
    EXPECT_EQ(f.output("A1.20051130091500.k9strip"), "Vell|k9strip|2.1|5|1|3|12/15/26|23:45 to 00:00|\n");
    // Saturday reads the weekend folder; a frequency of 30x is 30.
    run = f.run({"-start", "12/19/2026; 10:59:05", "-frequency", "30x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(f.output("W1.20051203091500.k9strip"), "Vell|k9strip|2.1|5|1|3|12/19/26|10:00 to 10:30|\n");
    // A text that is no time is said on standard output; the current time is used.
    run = f.run({"-start", "yesterday"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(afterBanner(run.out), "yesterday is not a valid time.\n");

    const RWTime end(RWDate(16, 12, 2026), 10, 30, 22);
    for (auto [sample, renamed] : {std::pair{"A1.20051130091500.sm", "A1.20261216103022.sm"},
                                   {"A1.20051130091500.sm.bak", "A1.20261216103022.sm"},
                                   {"A1.sm", "A1.20261216103022."}})
        EXPECT_EQ(std::string(DataEnv::renameFile(sample, end).data()), renamed);
    DataEnv env;
    for (auto [frequency, at, expected] : {std::tuple{15, RWTime(RWDate(16, 12, 2026), 10, 37, 22), "10:30:22"},
                                           {7, RWTime(RWDate(16, 12, 2026), 10, 59, 5), "10:56:05"},
                                           {60, RWTime(RWDate(16, 12, 2026), 10, 37, 22), "10:00:22"}}) {
        env.frequency = frequency;
        EXPECT_EQ(std::string(env.getNewTime(at).asString("%H:%M:%S").data()), expected) << frequency;
    }
    EXPECT_EQ(DataEnv::findFileType("A1..20051130.MSCpm"), DataEnv::MSCPM);
    EXPECT_EQ(DataEnv::findFileType("k9strip"), DataEnv::K9STRIP);
    EXPECT_EQ(DataEnv::findFileType("A1.20051130.SM"), DataEnv::UNKNOWN);
}

TEST(SampleFeeder, GzipSamplesAreReadInMemory) {
    Feeder f;
    const std::string text = "HOURLY TOTALS\nDATE  11/30/05 09:00\n";
    const tvtest::ProgramRun packed = tvtest::runProgram({"/usr/bin/gzip", "-c"}, {60000, text});
    ASSERT_EQ(packed.status, 0);
    f.sample(f.weekday, "A1.20051201.sm.gz", packed.out);
    const auto before = std::filesystem::last_write_time(f.weekday + "/A1.20051201.sm.gz");
    const auto run = f.run({"-start", "12/16/2026; 10:31:00", "-frequency", "15", "-gzip"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(f.output("A1.20051201.sm"), "HOUR 10\nDATE  12/16/26 10:15 12/16/26 10:30\n");
    EXPECT_EQ(tvtest::readText(f.weekday + "/A1.20051201.sm.gz"), packed.out);
    EXPECT_EQ(std::filesystem::last_write_time(f.weekday + "/A1.20051201.sm.gz"), before);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(f.weekday)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"A1.20051201.sm.gz"});
}

TEST(SampleFeeder, OptionChecks) {
    Feeder f;
    const std::string file = f.sample(f.dir.str(), "plain", "x");
    const std::string usage =
        "Usage:" + std::string(SAMPLEFEEDER) +
        "\n\t-weekdayDir <directory>\n\t-weekendDir <directory>\n\t-outputDir  <directory>\n"
        "\t-frequency  <mins between 1..1440, default = 60>\n\t-gzip <use gzip> \n"
        "\t-start <start date '%m/%d/%Y; %H:%M:%S'>\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-weekendDir", f.weekend, "-outputDir", f.out}, "Missing argument -weekdayDir"},
        {{"-weekdayDir", f.dir.file("plain"), "-weekendDir", f.weekend, "-outputDir", f.out},
         "-weekdayDir does not exist: " + f.dir.file("plain")},
        {{"-weekdayDir", f.weekday, "-outputDir", f.out}, "Missing argument -weekendDir"},
        {{"-weekdayDir", f.weekday, "-weekendDir", f.weekend}, "-outputDir does not exist: "},
        {{"-weekdayDir", f.weekday, "-weekendDir", f.weekend, "-outputDir", f.out, "-frequency", "0"},
         "-frequency must be between 1 and 1440, not 0"},
        {{"-weekdayDir", f.weekday, "-weekendDir", f.weekend, "-outputDir", f.out, "-frequency", "1441"},
         "-frequency must be between 1 and 1440, not 1441"},
        {{"-weekdayDir", f.weekday, "-weekendDir", f.weekend, "-outputDir", f.out, "-frequency", "abc"},
         "-frequency must be between 1 and 1440, not abc"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{SAMPLEFEEDER};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 255) << c.message;
        EXPECT_EQ(run.err, "Usage error: " + c.message + "\n" + usage);
    }
}

TEST(SampleFeeder, FailuresAreReportedAndEndWithMinusOne) {
    Feeder f;
    f.sample(f.weekday, "abc.sm", "DATE 11/30/05\n");
    std::filesystem::create_directory(f.weekday + "/sub.k9strip");  // a folder is a candidate too
    const std::vector<std::string> start{"-start", "12/16/2026; 10:31:00"};
    auto with = [&start](std::vector<std::string> more) {
        more.insert(more.end(), start.begin(), start.end());
        return more;
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {with({"-fileFilter", "["}), "Exception caught: Invalid fileFilter regexp specified: [\n"},
        {with({"-fileFilter", "abc"}), "Exception caught: No files found in directory " + f.weekday + "\n"},
        {with({"-fileFilter", "sub.*"}), "Exception caught: Unable to open sample file: " + f.weekday + "/sub.k9strip\n"},
        {with({"-fileFilter", "abc.*", "-gzip"}), "Exception caught: Sample name has no .gz: abc.sm\n"},
    };
    for (const auto& c : cases) {
        const tvtest::ProgramRun run = f.run(c.args);
        EXPECT_EQ(run.status, 255) << c.err;
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(f.outputs().empty());

    // An output that is the sample itself, and one that cannot be created.
    Feeder same;
    same.sample(same.weekday, "A1.20051130091500.sm", "HOURLY\n");
    auto run = tvtest::runProgram({SAMPLEFEEDER, "-weekdayDir", same.weekday, "-weekendDir", same.weekend, "-outputDir",
                                   same.weekday, "-start", "12/16/2026; 10:31:00"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Exception caught: Output file would overwrite the sample: " + same.weekday +
                           "/A1.20051130091500.sm\n");
    EXPECT_EQ(tvtest::readText(same.weekday + "/A1.20051130091500.sm"), "HOURLY\n");
    std::filesystem::create_directory(same.out + "/A1.20051130091500.sm");
    run = same.run(start);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Exception caught: Unable to create output file: " + same.out + "/A1.20051130091500.sm\n");

    // Types without a conversion: their message, the run failed, and the output folder as it
    // was (no new file, an earlier output of the same name untouched); an unknown one is
    // refused before any output exists.
    for (auto [name, message] : {std::pair{"A1.x.cph", "ERROR: cph not supported"},
                                 {"A1.x.IWF", "ERROR: iwf type not supported"},
                                 {"A1.x.dbs", "ERROR: dbs not supported"}}) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(name) + (earlier ? " over an earlier output" : ""));
            Feeder t;
            t.sample(t.weekday, name, "data\n");
            if (earlier) tvtest::writeText(t.out + "/" + name, "earlier output\n");
            run = t.run(start);
            EXPECT_EQ(run.status, 255) << run.err;
            EXPECT_EQ(afterBanner(run.out), std::string(message) + "\n");
            EXPECT_EQ(run.err, "Exception caught: Nothing written for sample: " + std::string(name) + "\n");
            if (earlier)
                EXPECT_EQ(t.output(name), "earlier output\n");
            else
                EXPECT_TRUE(t.outputs().empty());
        }
    }
    Feeder unknown;
    unknown.sample(unknown.weekday, "A1.x.csv", "data\n");
    run = unknown.run(start);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Exception caught: ERROR: unknown file type: A1.x.csv\n");
    EXPECT_TRUE(unknown.outputs().empty());
}
