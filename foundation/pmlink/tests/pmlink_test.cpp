// The process-manager client against the stand-in process manager of the tests (a Python
// script on loopback).
#include "pmlink/pmlink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "pmlink/dependtable.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

using tvtest::messageOf;

// Keeps each answer the handlers receive.
class RecordingLink : public PMLink {
  public:
    using PMLink::PMLink;
    void commandResponse(int ok, RWEString message) override {
        calls.push_back("response " + std::to_string(ok) + " " + message.str());
    }
    void commandDone(RWEString message) override { calls.push_back("done " + message.str()); }
    std::vector<std::string> calls;
};

TEST(PMLink, ConnectsReportsAndHandlesEachAnswer) {
    // The stand-in welcomes the client and answers the status command with three frames:
    // a DONE, a refusal and an element that is no RESPONSE.
    tvtest::FakeCvpm manager(
        {"--connect-answer", "<RESPONSE Result=\"OK\" Message=\"welcome\"/>", "--answer-on",
         "<COMMAND Action=\"status\"",
         "frames:[\"<RESPONSE Result=\\\"DONE\\\">all done</RESPONSE>\", "
         "\"<RESPONSE Result=\\\"FAIL\\\" Message=\\\"no such service\\\"/>\", "
         "\"<STATUS Result=\\\"OK\\\"/>\"]"});
    const std::string address = manager.address();
    {
        RecordingLink link("loader", address.c_str(), "transient");
        EXPECT_EQ(link.select(0), -1);
        EXPECT_EQ(link.connect(), 1);
        EXPECT_EQ(link.calls, (std::vector<std::string>{"response 1 welcome"}));
        EXPECT_EQ(link.connect(), 0);  // one CONNECT only
        EXPECT_TRUE(link.isValid());

        link.setActivity("loading \"a.dat\"");
        link.send("<COMMAND Action=\"status\"/>");
        EXPECT_EQ(link.select(10000), 1);  // the text content stands for the message
        EXPECT_EQ(link.select(10000), 1);
        EXPECT_EQ(link.calls, (std::vector<std::string>{"response 1 welcome", "done all done",
                                                        "response 0 no such service"}));
        const std::string unknown = messageOf([&] { link.select(10000); });
        EXPECT_EQ(unknown,
                  "Unrecognised response from cvpm (" + address + "):\n<STATUS Result=\"OK\"/>");
        EXPECT_EQ(link.select(0), 0);  // nothing waiting: no handler is called
        EXPECT_EQ(link.calls.size(), 3u);
    }
    // The client closed the connection (frames() checks), after exactly these frames.
    std::vector<std::string> texts;
    for (const tvtest::CvpmFrame& f : manager.frames()) texts.push_back(f.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "<CONNECT Type=\"transient\" Process=\"loader\" Pid=\"" +
                      std::to_string(::getpid()) + "\"/>\n",
                  "<COMMAND Type=\"Name\" Activity=\"loading &quot;a.dat&quot;\"/>\n",
                  "<COMMAND Action=\"status\"/>"}));
}

TEST(PMLink, AddressesAndFailures) {
    EXPECT_EQ(PMLink("p", "cvpm", "managed").address(), "cvpm@localhost");
    EXPECT_EQ(PMLink("p", "7000@host", "managed").address(), "7000@host");

    PMLink unconnected("p", "1@127.0.0.1", "transient");
    EXPECT_FALSE(unconnected.isValid());
    EXPECT_EQ(messageOf([&] { unconnected.send("<X/>"); }), "Broken connection to: 1@127.0.0.1");
    EXPECT_EQ(messageOf([&] { unconnected.processResponse(); }),
              "error waiting for response from cvpm (1@127.0.0.1)");

    const tvtest::DeadPort dead;
    PMLink refused("p", dead.text().c_str(), "transient");
    const std::string address = dead.text() + "@localhost";
    EXPECT_EQ(messageOf([&] { refused.connect(); }),
              "Failed to establish connection to cvpm service: " + address);
    EXPECT_FALSE(refused.isValid());
    EXPECT_EQ(refused.select(0), -1);
}

TEST(PMLink, AManagedConnectCarriesTheTokenOfTheEnvironmentATransientOneNever) {
    const std::string pid = std::to_string(::getpid());
    struct Case {
        const char* type;
        std::optional<std::string> token;
        std::string connect;
    };
    const std::vector<Case> cases{
        {"managed", "ab12", "<CONNECT Type=\"managed\" Process=\"sa\" Pid=\"" + pid + "\" Token=\"ab12\"/>\n"},
        {"managed", "", "<CONNECT Type=\"managed\" Process=\"sa\" Pid=\"" + pid + "\"/>\n"},
        {"managed", std::nullopt, "<CONNECT Type=\"managed\" Process=\"sa\" Pid=\"" + pid + "\"/>\n"},
        {"transient", "ab12", "<CONNECT Type=\"transient\" Process=\"sa\" Pid=\"" + pid + "\"/>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        const tvtest::EnvVar token("CV_PM_TOKEN", c.token);
        tvtest::FakeCvpm manager({"--connect-answer", "<RESPONSE Result=\"OK\"/>"});
        {
            RecordingLink link("sa", manager.address().c_str(), c.type);
            EXPECT_EQ(link.connect(), 1);
        }
        const std::vector<tvtest::CvpmFrame> frames = manager.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].text, c.connect);
    }
}

// The frames the stand-in receives while `client` runs on a thread of its own (the
// stand-in prints each frame, and a large one only goes through while its lines are read);
// the client's failure, if any, in `failure`.
std::vector<std::string> framesWhile(tvtest::FakeCvpm& manager, const std::function<void()>& client,
                                     std::string& failure) {
    std::thread run([&] { failure = messageOf(client, ""); });
    std::vector<std::string> texts;
    for (;;) {
        const std::string line = manager.readLine(60);
        if (line.empty() || line.rfind("END", 0) == 0) break;
        if (line.rfind("FRAME ", 0) == 0) texts.push_back(tvtest::FakeCvpm::unjson(line.substr(line.find(' ', 6))));
    }
    run.join();
    return texts;
}

// The rows of a table in batches of at most 10,000 rows and 2 MiB (a longer row alone), each
// marked, each waited for; the last answer's number is the table's; a refusal raises cvpm's reason and
// sends nothing more.
TEST(PMDependTable, RowsGoInMarkedBatchesEachAnsweredAndARefusalRaisesTheReason) {
    const auto row = [](size_t i, size_t pad = 0) {
        return " <OBJECT><![CDATA[k" + std::to_string(i) + std::string(pad, 'x') + "]]></OBJECT>\n";
    };
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<size_t> batches;  // rows in each
    };
    std::vector<Case> cases{{"empty", {}, {0}},
                            {"rows", {}, {10000, 10000, 5001}},
                            {"bytes", {}, {6, 6, 1}},
                            {"a row longer than the byte bound alone", {row(0), row(1, 3 << 20), row(2)}, {1, 1, 1}}};
    for (size_t i = 0; i < 25001; ++i) cases[1].rows.push_back(row(i));
    // 13 rows of 300,000 bytes: 6 fit 2 MiB, the seventh starts the next batch.
    for (size_t i = 0; i < 13; ++i) cases[2].rows.push_back(row(i, 300000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::FakeCvpm manager({"--batch-answer", "<RESPONSE Result=\"OK\" Blocked=\"0\"/>", "--batch-answer",
                                  "<RESPONSE Result=\"OK\" Blocked=\"0\"/>", "--batch-answer",
                                  "<RESPONSE Result=\"OK\" Blocked=\"7\"/>"});
        int answered = -1;
        std::string failure;
        const std::vector<std::string> frames = framesWhile(
            manager,
            [&] {
                PMLink link("loader", manager.address().c_str(), "transient");
                link.connect();
                PMDependTable table(link, "RESPONSE", " Completed=\"\"", "<DATA>\n", "</DATA>\n");
                for (const std::string& r : c.rows) table.add(r);
                EXPECT_EQ(table.rows(), c.rows.size());
                answered = table.finish();
            },
            failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(answered, c.batches.size() == 3 ? 7 : 0);
        ASSERT_EQ(frames.size(), 1 + c.batches.size());
        size_t next = 0;
        for (size_t b = 0; b < c.batches.size(); ++b) {
            const bool last = b + 1 == c.batches.size();
            std::string expected = std::string("<RESPONSE Completed=\"\" More=\"") + (last ? "0" : "1") + "\"><DATA>\n";
            for (size_t r = 0; r < c.batches[b]; ++r) expected += c.rows[next++];
            EXPECT_EQ(frames[1 + b], expected + "</DATA>\n</RESPONSE>\n") << b;
        }
    }

    tvtest::FakeCvpm refusing({"--batch-answer", "<RESPONSE Result=\"FAIL\" Blocked=\"no room &amp; no time\"/>"});
    const std::string address = refusing.address();
    size_t taken = 0;
    std::string failure;
    const std::vector<std::string> frames = framesWhile(
        refusing,
        [&] {
            PMLink link("trg", address.c_str(), "transient");
            link.connect();
            PMDependTable table(link, "QUERY", " Type=\"DB\"", "", "");
            try {
                for (size_t i = 0; i < 25000; ++i) table.add(row(i));
            } catch (...) {
                taken = table.rows();
                throw;
            }
        },
        failure);
    EXPECT_EQ(failure, "cvpm (" + address + ") refused the data dependencies: no room & no time");
    EXPECT_EQ(taken, 10000u) << "no row after the refused batch";
    // After the refused batch only the table's end: a last batch of no rows.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], "<QUERY Type=\"DB\" More=\"0\"></QUERY>\n");
}

// The link's own handler of answers: an OK answer (the greeting's, with or without a
// message) says nothing; a refusal is written to standard error ("cvpm sent: 1: " came for
// every answer).
TEST(PMLink, TheDefaultHandlerShowsARefusalAndNoGoodAnswer) {
    const struct Case {
        const char* answer;
        const char* shown;
    } cases[] = {
        {"<RESPONSE Result=\"OK\"/>", ""},
        {"<RESPONSE Result=\"OK\" Message=\"welcome\"/>", ""},
        {"<RESPONSE Result=\"ERROR\" Message=\"not one of mine\"/>", "cvpm sent: 0: not one of mine\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        tvtest::FakeCvpm manager({"--connect-answer", c.answer});
        tvtest::CaptureStderr err;
        {
            PMLink link("loader", manager.address().c_str(), "transient");
            EXPECT_EQ(link.connect(), 1);
        }
        err.stop();
        EXPECT_EQ(err.text(), c.shown);
        EXPECT_EQ(manager.frames().size(), 1u);
    }
}

TEST(PMLink, TheDefaultIdentityIsTheProcessId) {
    CvXMLElement connect(nullptr, "CONNECT");
    PMLink("p", "a@b", "transient").appendConnectionAttributes(connect);
    EXPECT_EQ(connect.getAttribute("Pid"), std::to_string(::getpid()).c_str());
}

}  // namespace
