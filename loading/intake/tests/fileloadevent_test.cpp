// The file-load event generator in process: decode scripts written by the test (one that
// reports attributes, one that records its arguments, and ones that fail in each way), the
// rows read back from the test database, the trace lines from standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "commanderfixture.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "intake/fileloadevent.h"
#include "loader/dbconnection.h"
#include "testing/logsink.h"

namespace {

using namespace commandertest;

class EventGenerator : public CommanderWorld {
  protected:
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir.write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string reporting(const std::string& attributes) {
        return script("report" + std::to_string(++_scripts) + ".sh", "cat <<'EOF'\n<FILE>" + attributes + "</FILE>\nEOF\n");
    }
    // One event with the script; what it traced.
    std::string generate(const char* scriptPath, const std::string& file, int type = 2, int perform = -1,
                         int loader = -1, int limit = FileLoadEventGenerator::kScriptLimitSeconds,
                         const std::string& detail = std::string()) {
        tvtest::EnvVar decode("FILE_DECODE_SCRIPT",
                              scriptPath ? std::optional<std::string>(scriptPath) : std::nullopt);
        const std::string traced = dir.file("trace" + std::to_string(++_traces));
        {
            tvtest::DescriptorCapture out(STDOUT_FILENO, traced);
            FileLoadEventGenerator generator(sink, DBConnection(tvtest::TestDatabase::instance().name().data(),
                                                                tvtest::envText("DBUSER").data(),
                                                                tvtest::envText("DBPASSWD").data()));
            generator.scriptLimit(limit);
            generator.startup();
            generator.generateEvent(file.c_str(), (file + ".log").c_str(), type, perform, loader, detail.c_str());
            std::cout.flush();
        }
        return tvtest::readText(traced);
    }

    tvtest::SinkCapture sink;
    int _scripts = 0;
    int _traces = 0;
};

const std::string kFive = "<ATTRIBUTE Name=\"instance_id\" Value=\"11\"/><ATTRIBUTE Name=\"entity_id\" Value=\"22\"/>"
                          "<ATTRIBUTE Name=\"file_type_id\" Value=\"33\"/>"
                          "<ATTRIBUTE Name=\"start_tstamp\" Value=\"2004/01/01 12:00:00\"/>"
                          "<ATTRIBUTE Name=\"numofinterval\" Value=\"4\"/>";

TEST_F(EventGenerator, RowsFromTheScriptsAnswer) {
    struct Case {
        std::string attributes;
        std::vector<std::string> values;  // instance, entity, file type, data time, intervals
    } const cases[] = {
        {kFive, {"11", "22", "33", "2004-01-01 12:00:00", "4"}},
        // Missing or unreadable values are NULL; the first ATTRIBUTE of a name wins.
        {"<ATTRIBUTE Name=\"instance_id\" Value=\"11\"/><ATTRIBUTE Name=\"instance_id\" Value=\"99\"/>"
         "<ATTRIBUTE Name=\"entity_id\" Value=\"2x\"/><ATTRIBUTE Name=\"start_tstamp\" Value=\"2004/02/30 12:00:00\"/>"
         "<OTHER Name=\"numofinterval\" Value=\"3\"/><ATTRIBUTE Name=\"numofinterval\" Value=\"\"/>",
         {"11", "<null>", "<null>", "<null>", "<null>"}},
        {"", {"<null>", "<null>", "<null>", "<null>", "<null>"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = dir.str() + "/f" + std::to_string(++n) + ".dat";
        generate(reporting(c.attributes).c_str(), file);
        const auto rows = events();
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        EXPECT_EQ(std::vector<std::string>(rows.back().begin(), rows.back().begin() + 4),
                  (std::vector<std::string>{"2", "<null>", file, file + ".log"}));
        EXPECT_EQ(std::vector<std::string>(rows.back().begin() + 4, rows.back().begin() + 9), c.values);
    }
}

TEST_F(EventGenerator, TheMessageOfAFailedLoad) {
    // What the loaders' logs add follows the code's text, or is the whole message of a loaded
    // file; the message is cut to its 127 bytes.
    const std::string refused = "The database refused the row of line 3 (CELL_ID 102)";
    const std::string longer(200, 'x');
    struct Case {
        int type;
        int perform;
        int loader;
        std::string detail;
        std::string message;
    } const cases[] = {{3, 0, 12, "", "LoaderFailedInSql"},
                       {3, 7, 11, "", "PerformGeneralFailure"},
                       {3, 0, 5, "", "PerformKilledBySignal"},
                       {3, 5, -1, "", "PerformKilledBySignal"},
                       {3, 0, 12, refused, "LoaderFailedInSql: " + refused},
                       {3, 0, 12, longer, ("LoaderFailedInSql: " + longer).substr(0, 127)},
                       {2, -1, -1, "Loaded with 1 warning: NDL", "Loaded with 1 warning: NDL"}};
    const std::string decode = reporting(kFive);
    int n = 0;
    for (const Case& c : cases) {
        generate(decode.c_str(), dir.str() + "/f" + std::to_string(++n) + ".dat", c.type, c.perform, c.loader,
                 FileLoadEventGenerator::kScriptLimitSeconds, c.detail);
        const auto rows = events();
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        EXPECT_EQ(rows.back()[0], std::to_string(c.type));
        EXPECT_EQ(rows.back()[1], c.message);
    }
}

// The path is one argument whatever its characters, names are never cut, and the trace
// shows the command.
TEST_F(EventGenerator, TheScriptGetsThePathAsOneArgument) {
    const std::string args = dir.file("args");
    const std::string recording =
        script("record.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\" >>" + args + "; done\n"
                            "echo '<FILE><ATTRIBUTE Name=\"numofinterval\" Value=\"1\"/></FILE>'\n");
    const std::string odd = dir.str() + "/a b;'q\".dat";
    const std::string traced = generate(recording.c_str(), odd);
    EXPECT_EQ(tvtest::readText(args), "-f\n" + odd + "\n");
    EXPECT_NE(traced.find("| filename = " + odd + "\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("| " " command = " + recording + " -f " + odd + "\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("| " " command success = 1\n"), std::string::npos) << traced;

    const std::string longName = dir.str() + "/" + std::string(1500, 'n') + ".dat";
    generate(recording.c_str(), longName);
    const auto rows = events();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], odd);
    EXPECT_EQ(rows[1][2], longName);
    EXPECT_EQ(rows[1][3], longName + ".log");
}

// No row when there is no script, or it fails, prints nothing, prints no XML or outlasts
// its limit; the traces of the attribute step are written without the switch.
TEST_F(EventGenerator, NoRowWithoutAnAnswer) {
    struct Case {
        std::string script;  // "" for FILE_DECODE_SCRIPT unset
        const char* traced;
    } const cases[] = {
        {"", "| File Decode Script (FILE_DECODE_SCRIPT) is not specified.\n"},
        {dir.str() + "/missing.sh", "| forkCommand : "},
        {script("silent.sh", "exit 0\n"), "| out = \n"},
        {script("text.sh", "echo not xml\n"), "| CvXMLio : "},
        {script("fails.sh", "echo '<FILE/>'; echo broken >&2; exit 3\n"), "| forkCommand : broken\n"},
        {script("slow.sh", "exec sleep 30\n"), "| " " command = "},
        // Output does not extend the limit: a script writing a blank every 0.2 s is ended.
        {script("trickle.sh", "i=0; while [ $i -lt 100 ]; do echo ' '; sleep 0.2; i=$((i+1)); done; echo '<FILE>" +
                                  kFive + "</FILE>'\n"),
         "| " " command = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string traced =
            generate(c.script.empty() ? nullptr : c.script.c_str(), dir.str() + "/f.dat", 2, -1, -1, 1);
        EXPECT_NE(traced.find(c.traced), std::string::npos) << traced;
    }
    EXPECT_TRUE(events().empty());
}

// The project's decode script: the period of a k9strip file from its first line, no
// attributes for other files, no answer for a file it cannot read.
TEST_F(EventGenerator, TheDecodeScriptReadsTheMeasurementHeader) {
    const std::string decode = std::string(SCRIPTS_DIR) + "/decode-measurement";
    struct Case {
        const char* text;  // null: no file
        std::vector<std::string> values;
    } const cases[] = {
        {"Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\nCELL|101|250|12|\n",
         {"<null>", "<null>", "<null>", "2004-03-05 10:00:00", "1"}},
        {"Vell|k9strip|2.1|5|1|3|03/05/04|23:00 to 01:00|\n", {"<null>", "<null>", "<null>", "2004-03-05 23:00:00", "8"}},
        {"Vell|k9strip|2.1|5|1|3|3/5/04|10:00 to 10:15|\n", {"<null>", "<null>", "<null>", "<null>", "<null>"}},
        {"CELL|101|250|12|\n", {"<null>", "<null>", "<null>", "<null>", "<null>"}},
        {nullptr, {}},
    };
    int n = 0;
    size_t expected = 0;
    for (const Case& c : cases) {
        const std::string file = dir.str() + "/m" + std::to_string(++n) + ".k9strip";
        if (c.text) tvtest::writeText(file, c.text);
        generate(decode.c_str(), file);
        const auto rows = events();
        if (c.text) ++expected;
        ASSERT_EQ(rows.size(), expected) << file;
        if (c.text) {
            EXPECT_EQ(std::vector<std::string>(rows.back().begin() + 4, rows.back().begin() + 9), c.values) << c.text;
        }
    }

    // A gigabyte without a line end (a sparse file of zeros): answered within the limit,
    // with no attributes.
    const std::string huge = dir.str() + "/huge.k9strip";
    tvtest::writeText(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), 1LL << 30), 0);
    generate(decode.c_str(), huge, 2, -1, -1, 60);
    const auto rows = events();
    ASSERT_EQ(rows.size(), expected + 1);
    EXPECT_EQ(rows.back()[2], huge);
    EXPECT_EQ(std::vector<std::string>(rows.back().begin() + 4, rows.back().begin() + 9),
              (std::vector<std::string>{"<null>", "<null>", "<null>", "<null>", "<null>"}));
}

TEST_F(EventGenerator, FindsTheFirstAttributeOfAName) {
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(
        "<X><ATTRIBUTE Name=\"a\" Value=\"1\"/><ATTRIBUTE Name=\"a\" Value=\"2\"/><ATTRIBUTE Name=\"b\" Value=\"\"/>"
        "<ATTRIBUTE Name=\"A\" Value=\"3\"/></X>"));
    ASSERT_TRUE(root);
    FileLoadEventGenerator generator(sink, DBConnection("x", "y", "z"));
    RWEString value;
    EXPECT_TRUE(generator.findAttributeValueByName(root.get(), "a", value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(generator.findAttributeValueByName(root.get(), "b", value));
    EXPECT_FALSE(generator.findAttributeValueByName(root.get(), "c", value));
}

}  // namespace
