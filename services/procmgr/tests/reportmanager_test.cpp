// The report programs' managers inside a real process manager, each attached to one end
// of a socket pair whose other end the test reads: the conflict answer against the load
// dependencies of the conflict table, the commands, the recorded sessions and their end
// when the program leaves them behind, and the dependency data set of a QUERY.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kitext/getdate.h"
#include "pmfixture.h"
#include "pmwire.h"
#include "procmgr/dataconflict.h"
#include "procmgr/reportmanager.h"

using pmtest::count;
using pmwire::Attached;
using pmwire::element;

namespace {

RWTime at(const char* text) {
    return GetDate(text, "%Y/%m/%d %H:%M:%S").time();
}

std::string reportRow(const std::string& key, const char* start, const char* end, int source) {
    return "<OBJECT><![CDATA[17\t" + key + "\t" + start + "\t" + end + "\t" + std::to_string(source) +
           "]]></OBJECT>";
}

std::string dependQuery(const std::vector<std::string>& rows) {
    std::string text = "<QUERY Type=\"DB\"><DATASET>";
    for (const std::string& r : rows) text += r;
    return text + "</DATASET></QUERY>";
}

class ReportManagerTest : public pmtest::PMFixture {
  protected:
    CvDataConflict& table() { return pm_->dataConflict(); }
};

}  // namespace

TEST_F(ReportManagerTest, BlockOnDataLoadCountsOverlapsWithTheRunningLoads) {
    CvTrafficReportManager report("trg|100|17", *pm_, "reportmaker");
    Attached client(report, *pm_);
    EXPECT_NE(client.greeting.find("<RESPONSE Result=\"OK\"/>"), std::string::npos);
    const std::string K = "cell_hourly";
    client.fromClient(*pm_, dependQuery({reportRow(K, "2007/04/09 14:00:00", "2007/04/09 15:00:00", 3)}));
    EXPECT_EQ(table().reportEntries(), 1u);
    EXPECT_NE(logText().find("received data-depend bulk insert QUERY"), std::string::npos);
    EXPECT_TRUE(client.answers(200).empty()) << "a dependency message is not answered";

    auto ask = [&] {
        client.fromClient(*pm_, "<COMMAND Type=\"BlockOnDataLoad\"/>");
        const std::vector<std::string> got = client.answers();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::string() : got.front();
    };
    std::string answer = ask();
    EXPECT_EQ(answer.find("<RESPONSE Completed=\""), 0u) << answer;
    EXPECT_NE(answer.find("\" Result=\"OK\" Blocked=\"0\"/>"), std::string::npos) << answer;
    EXPECT_NE(logText().find("Data conflict check for trg|100|17, block := 0\n"), std::string::npos);

    CvManagedProcess loader("loader|5", *pm_);
    CvManagedProcess other("loader|6", *pm_);
    struct Step {
        CvManagedProcess* owner;
        const char* key;
        const char* start;
        const char* end;
        int source;
        const char* blocked;
    } steps[] = {
        {&other, "cell_hourlY", "2007/04/09 14:00:00", "2007/04/09 15:00:00", 3, "0"},  // key case
        {&other, "cell_hourly", "2007/04/09 14:00:00", "2007/04/09 15:00:00", 4, "0"},  // source
        {&other, "cell_hourly", "2007/04/09 15:00:01", "2007/04/09 16:00:00", 3, "0"},  // after
        {&loader, "cell_hourly", "2007/04/09 13:00:00", "2007/04/09 14:00:00", 3, "1"},  // touching
    };
    for (const Step& s : steps) {
        table().addLoadDataDepend(s.owner, s.source, s.key, at(s.start), at(s.end));
        answer = ask();
        EXPECT_NE(answer.find("Blocked=\"" + std::string(s.blocked) + "\""), std::string::npos)
            << s.key << " " << s.start << ": " << answer;
    }
    // A second report entry over the same load counts again.
    client.fromClient(*pm_, dependQuery({reportRow(K, "2007/04/09 13:30:00", "2007/04/09 13:45:00", -1)}));
    answer = ask();
    EXPECT_NE(answer.find("Result=\"OK\" Blocked=\"2\""), std::string::npos) << answer;

    // clearDataDepend removes this program's entries only.
    client.fromClient(*pm_, "<COMMAND Type=\"clearDataDepend\"/>");
    EXPECT_NE(logText().find("repgen has asked to clear data depend.\n"), std::string::npos);
    EXPECT_EQ(table().reportEntries(), 0u);
    EXPECT_EQ(table().loadEntries(), 4u);
    answer = ask();
    EXPECT_NE(answer.find("Blocked=\"0\""), std::string::npos) << answer;
    table().forgetOwner(&loader);
    table().forgetOwner(&other);
}

TEST_F(ReportManagerTest, CommandsAnswersAndTheReportName) {
    CvTrafficReportManager report("trg|100|17", *pm_, "reportmaker");
    EXPECT_EQ(report.name(), "trg");
    EXPECT_EQ(report.program(), "reportmaker");
    EXPECT_EQ(report.transient(), 1);
    Attached client(report, *pm_);
    struct Case {
        const char* sent;
        const char* answer;  // "" : none
    } cases[] = {
        {"<COMMAND/>", "Result=\"FAIL\" Blocked=\"unrecognised command: \"/>"},
        {"<COMMAND Type=\"blockondataload\"/>", "Result=\"FAIL\" Blocked=\"unrecognised command: blockondataload\"/>"},
        {"<COMMAND Type=\"a&lt;b\"/>", "Blocked=\"unrecognised command: a&lt;b\"/>"},
        {"<FOO Type=\"BlockOnDataLoad\"/>", ""},
        {"<COMMAND Type=\"Name\" Report=\"Daily\"/>", ""},
    };
    for (const Case& c : cases) {
        client.fromClient(*pm_, c.sent);
        const std::vector<std::string> got = client.answers(200);
        if (*c.answer) {
            ASSERT_EQ(got.size(), 1u) << c.sent;
            EXPECT_NE(got[0].find(c.answer), std::string::npos) << c.sent << ": " << got[0];
        } else {
            EXPECT_TRUE(got.empty()) << c.sent;
        }
        EXPECT_TRUE(client.connection->ok()) << c.sent;
    }
    EXPECT_EQ(report.activity(), "Daily");
    EXPECT_EQ(pm_->stateHasChanged(), 1);
    client.fromClient(*pm_, "<COMMAND Type=\"Name\"/>");
    EXPECT_EQ(report.activity(), "");
    EXPECT_EQ(count(logText(), "FOO"), 0u) << "other elements are ignored silently";

    CvTrafficReportManager erm("erm|7", *pm_, "ERManager");
    EXPECT_EQ(erm.name(), "erm");
    EXPECT_EQ(erm.program(), "ERManager");
    CvReportManager bare("", *pm_, "udrmaker");
    EXPECT_EQ(bare.name(), "");
}

TEST_F(ReportManagerTest, SessionsLeftBehindAreEndedOnceEachAndAFailedEndIsAWarning) {
    CvReportManager report("trg|4242", *pm_, "reportmaker");
    report.setPid(4242);
    {
        Attached client(report, *pm_);
        client.fromClient(*pm_, "<COMMAND Type=\"oracleConnection\" sid=\"31\" serialNumber=\"1700000000\"/>");
        client.fromClient(*pm_, "<COMMAND Type=\"oracleConnection\" sid=\"31\" serialNumber=\"1700000000\"/>");
        client.fromClient(*pm_, "<COMMAND Type=\"oracleConnection\" sid=\"x7\" serialNumber=\" 12abc\"/>");
        EXPECT_TRUE(client.answers(200).empty()) << "no answer to a session";
        ASSERT_EQ(report.oracleConnections(), 2u);
        EXPECT_EQ(report.oracleConnection(0)->description(), "0/12");
        EXPECT_EQ(report.oracleConnection(1)->description(), "31/1700000000");
        EXPECT_NE(logText().find("repgen now owns a connectionId of: x7/ 12abc\n"), std::string::npos);
        client.pair.closeFar();
        pm_->dispatch(500);
        EXPECT_EQ(client.connection->ok(), 0);
        client.detach();
    }
    EXPECT_EQ(report.oracleConnections(), 0u);
    const std::string log = logText();
    // This process manager has no fx data server to query through: each end fails, is a
    // warning, and the next is still tried.
    EXPECT_EQ(count(log, "forcibly terminating orphaned Oracle connection: "), 2u) << log;
    EXPECT_NE(log.find("forcibly terminating orphaned Oracle connection: 0/12 from process 4242\n"),
              std::string::npos);
    EXPECT_NE(log.find("warning: forcible termination of Oracle connection failed: 31/1700000000 from "
                       "process 4242: fx DataServer unavailable.\n"),
              std::string::npos)
        << log;
    EXPECT_LT(log.find("connection: 0/12 from"), log.find("connection: 31/1700000000 from"));
}

TEST_F(ReportManagerTest, ClearConnectionsLeavesNothingToEnd) {
    CvReportManager report("trg|1", *pm_, "reportmaker");
    {
        Attached client(report, *pm_);
        client.fromClient(*pm_, "<COMMAND Type=\"oracleConnection\" sid=\"5\" serialNumber=\"6\"/>");
        client.fromClient(*pm_, "<COMMAND Type=\"clearConnections\"/>");
        EXPECT_EQ(report.oracleConnections(), 0u);
    }
    const std::string log = logText();
    EXPECT_NE(log.find("repgen has finished using Oracle connections.\n"), std::string::npos);
    EXPECT_EQ(count(log, "forcibly terminating"), 0u) << log;
}

TEST_F(ReportManagerTest, ARejectedQueryClosesTheConnectionAndEndsTheSessions) {
    CvReportManager report("pcmdc|9", *pm_, "reportmaker");
    {
        Attached client(report, *pm_);
        client.fromClient(*pm_, "<COMMAND Type=\"oracleConnection\" sid=\"8\" serialNumber=\"9\"/>");
        client.fromClient(*pm_, "<QUERY><DATASET><OBJECT>garbage</OBJECT></DATASET></QUERY>");
        EXPECT_EQ(client.connection->ok(), 0) << "the connection is closed";
        EXPECT_NE(logText().find("Forcing connection to close: Unexpected text entry in XML.\n"),
                  std::string::npos)
            << logText();
        client.detach();
    }
    EXPECT_EQ(count(logText(), "forcibly terminating orphaned Oracle connection: 8/9 from process"), 1u);
}

TEST_F(ReportManagerTest, ADestroyedManagerLeavesNothingInTheTable) {
    {
        CvReportManager report("trg|1", *pm_, "reportmaker");
        Attached client(report, *pm_);
        client.fromClient(*pm_, dependQuery({reportRow("K", "2007/04/09 14:00:00", "2007/04/09 15:00:00", 3)}));
        EXPECT_EQ(table().reportEntries(), 1u);
    }
    EXPECT_EQ(table().reportEntries(), 0u);
}

TEST_F(ReportManagerTest, AMalformedPythonClientEndsOnlyItsOwnConnection) {
    CvTrafficReportManager report("cpfc|77", *pm_, "reportmaker");
    report.setPid(77);
    Attached client(report, *pm_);
    ::fcntl(client.pair.far, F_SETFD, 0);  // the Python client inherits the far end
    tvtest::PythonPeer peer(std::string(PEER_DIR) + "/report_client.py",
                            {std::to_string(client.pair.far)});
    client.pair.closeFar();
    for (int i = 0; i < 400 && client.connection->ok(); ++i) pm_->dispatch(50);
    EXPECT_EQ(peer.readLine(20), "ok");
    EXPECT_EQ(client.connection->ok(), 0);
    ASSERT_EQ(report.oracleConnections(), 1u);
    EXPECT_EQ(report.oracleConnection(0)->description(), "-5/2147483647")
        << "a serial number beyond the range is held at its end";
    client.detach();
    const std::string log = logText();
    EXPECT_NE(log.find("Error parsing XML cmd: <COMMAND Type="), std::string::npos) << log;
    EXPECT_NE(log.find("Forcing connection to close: "), std::string::npos) << log;
    EXPECT_EQ(count(log, "forcibly terminating orphaned Oracle connection: -5/2147483647 from process 77\n"),
              1u)
        << log;
}
