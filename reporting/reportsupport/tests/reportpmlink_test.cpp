// The report programs' link to the process manager against a stand-in cvpm (a Python script
// on loopback): the connect message, the commands, the replies to data-load checks, the
// reply time-out, the polling wait, and data-dependency rows sent through the link.
#include "reportsupport/reportpmlink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/localxmlquery.h"
#include "hubclient/bulkinstanceloader.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "reportsupport/reportdepend.h"
#include "sockipc/socket.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"

namespace {

using tvtest::messageOf;

using Frame = tvtest::CvpmFrame;

// The stand-in, started with its answers to data-load checks.
class Cvpm : public tvtest::FakeCvpm {
  public:
    explicit Cvpm(const std::vector<std::string>& answers)
        : FakeCvpm(answers), address(FakeCvpm::address()) {}

    std::string address;
};

// Sets CVPM_TIMEOUT_SECONDS for one test (unset again afterwards).
class Timeout {
  public:
    explicit Timeout(const char* value) : _env("CVPM_TIMEOUT_SECONDS") { _env.putEnv(value); }
    ~Timeout() { _env.putEnv(nullptr); }

  private:
    CvEnvironment _env;
};

const char kBlocked3[] = "<RESPONSE Result=\"OK\" Blocked=\"3\"/>";

TEST(ReportPMLink, ConnectCarriesTheTaskAndCommandsAreSentWithoutWaiting) {
    Cvpm cvpm({});
    {
        ReportPMLink link("rg", cvpm.address.c_str(), 4711);
        EXPECT_EQ(link.connect(), 1);
        link.setReportName("X");
        link.clearDataDepend();
    }
    const std::vector<Frame> frames = cvpm.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].text, "<CONNECT Type=\"transient\" Process=\"rg\" Pid=\"" +
                                  std::to_string(::getpid()) + "\" TaskId=\"4711\"/>\n");
    EXPECT_EQ(frames[1].text, "<COMMAND Type=\"Name\" Report=\"X\"/>\n");
    EXPECT_EQ(frames[2].text, "<COMMAND Type=\"clearDataDepend\"/>\n");
}

TEST(ReportPMLink, RepliesToDataLoadChecks) {
    const std::string done = "<DONE/>";
    const std::string garbage = "this is not <XML";
    const std::string lower = "<RESPONSE Result=\"ok\" Blocked=\"1\"/>";
    Cvpm cvpm({"<RESPONSE Result=\"OK\" Blocked=\"2\"/>", "<RESPONSE Result=\"OK\"/>",
               "<RESPONSE Result=\"OK\" Blocked=\" -4x\"/>", done, garbage, "", lower,
               "<RESPONSE Blocked=\"1\"/>", "<RESPONSE Result=\"OK\" Blocked=\"0\"/>"});
    const std::string a = cvpm.address;
    {
        ReportPMLink link("rg", a.c_str(), 12);
        link.connect();
        EXPECT_EQ(link.checkDataLoad(), 2);
        EXPECT_EQ(link.checkDataLoad(), 0);  // no Blocked: free
        EXPECT_EQ(link.checkDataLoad(), -4);
        link.setReportName("between");  // reads nothing: the next check reads its own answer
        EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }),
                  "Unrecognised response from cvpm (" + a + "):\n" + done);
        EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }),
                  "Unrecognised response from cvpm (" + a + "):\n" + garbage);
        EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }),
                  "Unrecognised response from cvpm (" + a + "):\n");
        EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }),
                  "Response from cvpm (" + a + ") failed:\n" + lower);
        EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }),
                  "Response from cvpm (" + a + ") failed:\n<RESPONSE Blocked=\"1\"/>");
        PMBlockOnDataLoad blocker(&link);
        EXPECT_EQ(blocker.blockPMLink(30), 0);  // free at once: no pause
    }
    EXPECT_EQ(cvpm.frames().size(), 11u);  // CONNECT, ten commands
}

TEST(ReportPMLink, ABrokenReplyFrameIsNamedWithWhatArrived) {
    const int frameTimeout = SocketSettings::frameTimeout();
    SocketSettings::frameTimeout(500);
    const std::string partial = "<RESPONSE R";
    std::string hex;
    for (unsigned char c : partial) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    const struct {
        std::string answer;
        std::string expected;  // the message after "):\n"
    } cases[] = {
        // A length beyond the payload limit: nothing of the payload is read.
        {"raw:040000007fffffff", "Frame of 2147483647 bytes exceeds the limit of "},
        // 11 of 100 announced bytes, then nothing within the frame time-out.
        {"raw:0400000000000064" + hex,
         "Frame incomplete: a frame of 100 bytes announced, 11 of them arrived, beginning \"<RESPONSE R\""},
    };
    for (const auto& c : cases) {
        Cvpm cvpm({c.answer});
        ReportPMLink link("rg", cvpm.address.c_str(), 12);
        link.connect();
        const std::string message = messageOf([&] { link.checkDataLoad(); });
        const std::string head = "Unrecognised response from cvpm (" + cvpm.address + "):\n";
        EXPECT_EQ(message.substr(0, head.size() + c.expected.size()), head + c.expected) << message;
        if (c.answer.size() == 20) {
            EXPECT_NE(message.find(": a frame of 2147483647 bytes announced, 0 of them arrived"), std::string::npos)
                << message;
        }
    }
    SocketSettings::frameTimeout(frameTimeout);
}

TEST(ReportPMLink, SilenceRunsIntoTheConfiguredTimeout) {
    Timeout timeout("6");
    Cvpm cvpm({"silence"});
    ReportPMLink link("rg", cvpm.address.c_str(), 12);
    link.connect();
    tvtest::CaptureStderr trace;
    const long long start = tvtest::steadyMillis();
    EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }),
              "Error waiting for response from cvpm (" + cvpm.address + ")");
    const long long waited = tvtest::steadyMillis() - start;
    EXPECT_GE(waited, 5900);  // 6 s, not the default 30 s
    EXPECT_LT(waited, 29000);
    EXPECT_NE(trace.text().find("Setting Timeout to 6"), std::string::npos) << trace.text();
    EXPECT_NE(trace.text().find("ReportPMLink"), std::string::npos) << trace.text();
}

TEST(ReportPMLink, TimeoutSettingIsUsedOnlyFrom6To599) {
    const struct {
        std::optional<std::string> value;
        const char* trace;  // null: none
    } cases[] = {{std::nullopt, nullptr}, {"0", nullptr},   {"5", nullptr},
                 {"600", nullptr},        {"6", "Setting Timeout to 6"}, {"599", "Setting Timeout to 599"}};
    Cvpm cvpm({kBlocked3});
    ReportPMLink link("rg", cvpm.address.c_str(), 12);
    link.connect();
    for (const auto& c : cases) {
        std::optional<Timeout> timeout;
        if (c.value) timeout.emplace(c.value->c_str());
        tvtest::CaptureStderr trace;
        EXPECT_EQ(link.checkDataLoad(), 3);
        if (c.trace)
            EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
        else
            EXPECT_EQ(trace.text().find("Setting Timeout"), std::string::npos) << trace.text();
    }
}

TEST(ReportPMLink, PollingWaitChecksEveryFiveSecondsUntilTheDeadline) {
    Cvpm cvpm({kBlocked3});
    {
        ReportPMLink link("rg", cvpm.address.c_str(), 12);
        link.connect();
        PMBlockOnDataLoad blocker(&link);
        EXPECT_EQ(blocker.blockPMLink(0), 3);  // one check, no pause
        EXPECT_EQ(blocker.blockPMLink(12), 3);
    }
    std::vector<double> checks;
    for (const Frame& f : cvpm.frames())
        if (f.text.find("BlockOnDataLoad") != std::string::npos) checks.push_back(f.at);
    ASSERT_EQ(checks.size(), 5u);
    const double expected[] = {0, 5, 10, 12};
    for (size_t i = 0; i < 4; ++i) {
        const double at = checks[i + 1] - checks[1];
        EXPECT_GE(at, expected[i] - 0.05) << i;
        EXPECT_LT(at, expected[i] + 1.5) << i;
    }
}

TEST(ReportPMLink, BlockerFailuresCarryTheirContext) {
    Cvpm cvpm({"<DONE/>"});
    ReportPMLink link("rg", cvpm.address.c_str(), 12);
    const auto contextOf = [](auto action) {
        try {
            action();
        } catch (const CvException& e) {
            return e.context().str();
        }
        return std::string("(no exception)");
    };
    // Not connected: the send fails.
    EXPECT_EQ(messageOf([&] { link.checkDataLoad(); }), "Broken connection to: " + cvpm.address);
    link.connect();
    PMBlockOnDataLoad pm(&link);
    EXPECT_NE(contextOf([&] { pm.blockPMLink(10); }).find("Failed calling check data load query to CVPM. "),
              std::string::npos);
    // The waiter of the stored function, here asking the link; its query server is idle.
    LocalXMLQueryConnection idle(DbConnectionDef(), "");
    BlockOnDataLoad blocker(idle, 12, "cv_block_on_data_load");
    EXPECT_NE(contextOf([&] { blocker.blockPMLink(10, &link); })
                  .find("Failed calling check data load function: cv_block_on_data_load"),
              std::string::npos);
}

// ---- data-dependency rows

RWTime localMidnight(unsigned year) {
    return RWTime(RWDate(1, 1, year), 0, 0, 0);
}

std::string row(const char* source) {
    return std::string(" <OBJECT> <![CDATA[12\t4711\t1975/01/01 00:00:00\t2037/01/01 00:00:00\t") +
           source + "]]> </OBJECT>\n";
}

const char kSchema[] =
    "  <SCHEMA>\n"
    "   <CLASS Name=\"rg_data_depend\">\n"
    "    <DATAMEMBER Type=\"INT\" Name=\"TASKID\"/>\n"
    "    <DATAMEMBER Type=\"INT\" Name=\"INSTANCE_ID\"/>\n"
    "    <DATAMEMBER Type=\"DATE\" Name=\"FIRSTTIME\"/>\n"
    "    <DATAMEMBER Type=\"DATE\" Name=\"LASTTIME\"/>\n"
    "    <DATAMEMBER Type=\"INT\"  Name=\"LOADERSOURCE_ID\"/>\n"
    "   </CLASS>\n"
    "  </SCHEMA>\n";

TEST(ReportDependDataMaker, RowsGoToCvpmThroughTheLinkAndAreEchoed) {
    Cvpm cvpm({});
    std::string echo;
    {
        ReportPMLink link("rg", cvpm.address.c_str(), 12);
        link.connect();
        ReportDependDataMaker maker(12, localMidnight(1975), localMidnight(2037));
        maker.addDataSource(7);
        maker.addDataSource(7);
        maker.addDataSource(3);
        EXPECT_EQ(maker.tableName(), "rg_data_depend");
        EXPECT_EQ(maker.schema(), kSchema);
        RWOrdered instances;
        instances.insert(new RWCollectableString("4711"));
        RWOrderedIterator it(instances);
        BulkInstanceLoader loader(link, maker);
        tvtest::CaptureStdout out;
        loader.bulkInsert(it);
        echo = out.text();
        instances.clearAndDestroy();
    }
    EXPECT_EQ(echo, "DATASOURCE: " + row("7") + "\nDATASOURCE: " + row("3") + "\n");
    const std::vector<Frame> frames = cvpm.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].text, std::string("<QUERY Type=\"DB\">\n <BULKINSERT>\n") + kSchema +
                                  "  <DATA>\n" + row("7") + row("3") +
                                  "  </DATA>\n </BULKINSERT>\n</QUERY>\n");
}

TEST(ReportDependDataMaker, NoSourceGivesNoRowAndNoEcho) {
    ReportDependDataMaker maker(12, localMidnight(1975), localMidnight(2037));
    DataBuffer buffer(4096);
    RWCollectableString instance("not a number");
    tvtest::CaptureStdout out;
    maker.addObject(buffer, &instance);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(out.text(), "");
    maker.addDataSource(5);
    maker.addObject(buffer, &instance);  // the text is copied unchanged
    EXPECT_EQ(buffer.toString().str(),
              " <OBJECT> <![CDATA[12\tnot a number\t1975/01/01 00:00:00\t2037/01/01 00:00:00\t5]]> "
              "</OBJECT>\n");
}

}  // namespace
