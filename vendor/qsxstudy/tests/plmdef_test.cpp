// The PLM study definition read from the private cluster through the in-process query
// server (rows, modes, channels, long logs, a failing statement), and the technology check
// of a cell against the stored function, with canned replies for shapes the server never
// produces.
#include "qsxstudy/plmdef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/plmmode.h"
#include "qsxstudy/qsxtask.h"
#include "sysutil/loguser.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/scratch.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

// Keeps every entry with its level.
class KeptLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel level) override {
        entries.emplace_back(text ? text : "");
        levels.push_back(level);
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { throw std::logic_error("not used"); }
    int currentExitStatus() override { return 0; }
    std::vector<std::string> entries;
    std::vector<int> levels;
};

// The entries without their "YYYY-MM-DD HH:MM:SS: " stamps (an entry without one is kept
// with a mark, so that a missing stamp shows).
std::vector<std::string> unstamped(const KeptLog& log) {
    std::vector<std::string> out;
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: )");
    for (const std::string& e : log.entries)
        out.push_back(std::regex_search(e, stamp) ? e.substr(21) : "NO STAMP: " + e);
    return out;
}

// Answers every request with a copy of one reply and keeps the requests' texts.
class CannedReply : public XMLQueryInterface {
  public:
    explicit CannedReply(const std::string& reply) : _reply(reply) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        requests.push_back(str(CvXMLio::writeToString(&query)));
        return CvXMLio::elementFromString(_reply.c_str());
    }
    std::vector<std::string> requests;

  private:
    std::string _reply;
};

// Records the statement texts it passes on.
class Recording : public XMLQueryInterface {
  public:
    explicit Recording(XMLQueryInterface& inner) : _inner(inner) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        requests.push_back(str(CvXMLio::writeToString(&query)));
        return _inner.executeQuery(query);
    }
    std::vector<std::string> requests;

  private:
    XMLQueryInterface& _inner;
};

class EnvUnset {
  public:
    explicit EnvUnset(const char* name) : _name(name) {
        if (const char* v = std::getenv(name)) _old = v, _had = true;
        ::unsetenv(name);
    }
    ~EnvUnset() {
        if (_had)
            ::setenv(_name, _old.c_str(), 1);
        else
            ::unsetenv(_name);
    }

  private:
    const char* _name;
    std::string _old;
    bool _had = false;
};

class PLMDefinition : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        // Task 17 of job 42 runs study 900: data file "plm$ID.dat", no duration; its modes
        // 1, 1, 16 and -1 in that order, channels (1, 9) and (3, 57); task 18 of another
        // study has a mode 1 with channel 4.
        for (const char* sql :
             {"DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM qsx_study",
              "DELETE FROM qsx_plmstudy", "DELETE FROM qsx_plmmode",
              "DELETE FROM qsx_plmchannellist", "DELETE FROM hrx_cfg_cellcarrier",
              "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 900), (18, "
              "42, 901)",
              "INSERT INTO qsx_study (id) VALUES (900), (901)",
              "INSERT INTO qsx_plmstudy (id, datafile, tag, path) VALUES (900, 'plm$ID.dat', 'T1', "
              "'/data/plm'),"
              " (901, 'other.dat', 'T2', '/data/other')",
              "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration, "
              "createfiles,"
              " retrieve_delay) VALUES (17, 'PLM Study', 'Study A', 5, NULL, 'Y', 15),"
              " (18, 'PLM Study', 'Study B', 6, 30, 'N', 0)",
              "INSERT INTO qsx_plmmode (id, plmmode, carrier, serviceoption, generationtype, "
              "selectionmethod,"
              " ampsdistribution, tdmadistribution, totaldistribution, distributionmethod, sortby,"
              " selectfromlist, rangefrom, rangeto, excludeace) VALUES"
              " (900, 1, '3', 'so8', 'g1', 'Manual', 1, 2, 3, 'Even', 'Channel', 'All', 10, 20, "
              "'Y'),"
              " (900, 1, '', '', '', '', NULL, NULL, NULL, '', '', '', NULL, NULL, 'N'),"
              " (900, 16, '', '', '', '', 0, 0, 0, '', '', '', 0, 0, 'N'),"
              " (900, -1, '', '', '', '', 0, 0, 0, '', '', '', 0, 0, 'N'),"
              " (901, 1, '', '', '', '', 0, 0, 0, '', '', '', 0, 0, 'N')",
              "INSERT INTO qsx_plmchannellist (id, plmmode, channel) VALUES (900, 1, 9), (900, 3, "
              "57), (901, 1, 4)",
              "INSERT INTO hrx_cfg_cellcarrier (instance_id, carrier, tech, equipped) VALUES"
              " (1712, 1, 'amps', 'Y'), (1712, 2, 'CDMA', 'Y'), (1713, 1, 'tdma', 'Y')"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // The answer of one statement on a connection of its own, as text.
    std::string answer(const std::string& sql) {
        LocalXMLQueryConnection own(connectionDef(), "qsx");
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(sql.c_str(), RWEString());
        const std::unique_ptr<CvXMLElement> reply(own.executeQuery(request));
        EXPECT_NE(reply, nullptr) << sql;
        return reply ? str(CvXMLio::writeToString(reply.get())) : std::string();
    }
    DbConnectionDef connectionDef() const {
        DbConnectionDef d;
        d.sid(tvtest::TestDatabase::instance().name());
        d.username(tvtest::envText("DBUSER"));
        return d;
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

std::vector<int> channelsOf(const PLMMode& mode) {
    std::vector<int> out;
    for (size_t i = 0; i < mode.channels().entries(); ++i)
        out.push_back(static_cast<const RWCollectableInt*>(mode.channels()(i))->value());
    return out;
}

TEST_F(PLMDefinition, TheRowsGiveTheFieldsTheModesAndTheirChannels) {
    KeptLog log;
    PLMDef def("17", log);
    Recording query(*server);
    EnvUnset quiet("CV_LONG_LOGS");
    tvtest::CaptureStdout out;
    ASSERT_EQ(def.configure(&query, 17, log), 0);
    EXPECT_EQ(out.take(), "");

    EXPECT_EQ(str(def.type()), "plm");
    EXPECT_EQ(str(def.Id()), "17");
    EXPECT_EQ(str(def.jobId()), "42");
    EXPECT_EQ(str(def.name()), "Study A");
    EXPECT_EQ(str(def.scenarioIdText()), "5");
    EXPECT_EQ(str(def.dataFile()), "plm17.dat");
    EXPECT_EQ(def.duration(), 0);  // empty in the row
    EXPECT_EQ(def.createFilesFlag(), 1);
    EXPECT_EQ(str(def.tag()), "T1");
    EXPECT_EQ(str(def.studyPath()), "/data/plm");
    EXPECT_EQ(def.retrieveDelay(), 15);
    EXPECT_EQ(def.retrieveDelayInSeconds(), 900);

    // Two mode 1 (16 and -1 are not built), the channel on the first one only; (3, 57)
    // has no mode and is dropped.
    ASSERT_EQ(def.modes().entries(), 2u);
    const auto* first = dynamic_cast<const PLMMode1*>(def.modes()(0));
    const auto* second = dynamic_cast<const PLMMode1*>(def.modes()(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(def.plmMode(1), first);
    EXPECT_EQ(def.plmMode(3), nullptr);
    EXPECT_EQ(def.plmMode(16), nullptr);
    EXPECT_EQ(channelsOf(*first), std::vector<int>{9});
    EXPECT_TRUE(channelsOf(*second).empty());
    // The row's fourteen values, the numbers as atoi reads them.
    EXPECT_EQ(str(first->carrier), "3");
    EXPECT_EQ(str(first->serviceoption), "so8");
    EXPECT_EQ(str(first->generationtype), "g1");
    EXPECT_EQ(str(first->selectionmethod), "Manual");
    EXPECT_EQ(first->ampsdistribution, 1);
    EXPECT_EQ(first->tdmadistribution, 2);
    EXPECT_EQ(first->totaldistribution, 3);
    EXPECT_EQ(str(first->distributionmethod), "Even");
    EXPECT_EQ(str(first->sortby), "Channel");
    EXPECT_EQ(str(first->selectfromlist), "All");
    EXPECT_EQ(first->rangefrom, 10);
    EXPECT_EQ(first->rangeto, 20);
    EXPECT_EQ(first->excludeace, 1);
    EXPECT_EQ(second->excludeace, 0);
    EXPECT_EQ(second->rangeto, 0);

    EXPECT_EQ(unstamped(log),
              (std::vector<std::string>{"PLM Mode 1 was loaded. \n", "PLM Mode 1 was loaded. \n",
                                        "PLM mode 16 not yet implemented.\n",
                                        "PLM mode -1 not yet implemented.\n"}));
    EXPECT_EQ(log.levels, (std::vector<int>{2, 2, 2, 2}));

    // Three statements on one request, each ending with the task id.
    ASSERT_EQ(query.requests.size(), 3u);
    PLMDefReader reader(nullptr, 17);
    for (const RWEString& sql : {reader.plmDefSQL(), reader.modeSQL(), reader.channelSQL()}) {
        const std::string s = str(sql);
        EXPECT_EQ(s.substr(s.size() - std::string("Active_Task.Task_Id = 17").size()),
                  "Active_Task.Task_Id = 17");
    }
    for (size_t i = 0; i < 3; ++i) {
        const std::string& r = query.requests[i];
        // One statement per request: the reset in between leaves only the current one.
        EXPECT_EQ(r.find("Task_Id = 17"), r.rfind("Task_Id = 17")) << r;
    }
}

// Rows handed over directly: a later definition row overwrites, and a short row reads
// empty texts and zeros.
TEST(PLMDefinitionRows, ALaterRowOverwritesTheEarlierOne) {
    KeptLog log;
    PLMDef def("17", log);
    const auto add = [&def](const char* row) {
        CvStringTokenizer values(row, '|', 0, '\x7f');
        def.addPLMDef(values);
    };
    add("17|42|Study A|5|a.dat|60|1|T1|/a|15");
    EXPECT_EQ(def.duration(), 60);
    EXPECT_EQ(def.createFilesFlag(), 1);
    EXPECT_EQ(str(def.dataFile()), "a.dat");
    add("17|43|Study B|6|b.dat|x|0|T2|/b|");
    EXPECT_EQ(str(def.tag()), "T2");
    EXPECT_EQ(def.duration(), 0);  // not a number
    add("17|44");
    EXPECT_EQ(str(def.jobId()), "44");
    EXPECT_EQ(str(def.name()), "");
    EXPECT_EQ(str(def.dataFile()), "");
    EXPECT_EQ(str(def.tag()), "");
    EXPECT_EQ(def.duration(), 0);
    EXPECT_EQ(def.createFilesFlag(), 0);
    EXPECT_EQ(def.retrieveDelay(), 0);
    // The expected name decides: an unknown one ignores the row.
    def.expect("Cells");
    CvStringTokenizer ignored("1||||||||||||0|0", '|', 0, '\x7f');
    def.addObject("", "", ignored);
    EXPECT_EQ(def.modes().entries(), 0u);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(PLMDefinition, LongLogsWriteTheThreeAnswersInOrder) {
    PLMDefReader reader(nullptr, 17);
    const std::string expected = answer(str(reader.plmDefSQL())) + "\n" +
                                 answer(str(reader.modeSQL())) + "\n" +
                                 answer(str(reader.channelSQL())) + "\n";
    ::setenv("CV_LONG_LOGS", "", 1);
    KeptLog log;
    PLMDef def("17", log);
    std::string text;
    {
        tvtest::CaptureStdout out;
        def.configure(server.get(), 17, log);
        text = out.take();
    }
    ::unsetenv("CV_LONG_LOGS");
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.find("Manual"), std::string::npos);
}

TEST_F(PLMDefinition, AFailingModeStatementKeepsTheRowAndNamesTheLastAnswer) {
    execute("ALTER TABLE qsx_plmmode RENAME COLUMN sortby TO sortby_gone");
    KeptLog log;
    PLMDef def("17", log);
    // The interface throws for the failed statement: the last answer is the row's.
    const std::string last = answer(str(PLMDefReader(nullptr, 17).plmDefSQL()));
    try {
        def.configure(server.get(), 17, log);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        const std::string context = str(e.context());
        const std::string line = "processing: \"" + last + "\"\n";
        ASSERT_GE(context.size(), line.size()) << context;
        EXPECT_EQ(context.substr(context.size() - line.size()), line) << context;
        EXPECT_NE(str(e.asString()).find("sortby"), std::string::npos) << str(e.asString());
    }
    execute("ALTER TABLE qsx_plmmode RENAME COLUMN sortby_gone TO sortby");
    EXPECT_EQ(str(def.name()), "Study A");
    EXPECT_EQ(str(def.tag()), "T1");
    EXPECT_EQ(def.retrieveDelay(), 15);
    EXPECT_EQ(def.modes().entries(), 0u);
}

TEST_F(PLMDefinition, APlmTaskIsConfiguredAsAPlmDefinition) {
    const tvtest::ScratchDir dir;
    QSXTask task(17, "PLM Study", 900, dir.str(), dir.str(), 80, 82800);
    KeptLog log;
    ASSERT_EQ(task.configureQSXDef(server.get(), 17, log), 0);
    const auto* def = dynamic_cast<const PLMDef*>(task.qsxDef());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(str(def->dataFile()), "plm17.dat");
    EXPECT_EQ(def->modes().entries(), 2u);
}

// The technology check: the stored function for a CDMA cell and another, then the reply
// shapes the server never gives.
TEST_F(PLMDefinition, TheTechnologyCheckAnswersTheLastReturnValue) {
    struct Case {
        const char* what;
        const char* reply;  // nullptr: the stored function on the cluster
        const char* cell;
        int result;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"CDMA cell", nullptr, "1712", 0, {"Tech type check ReturnValue = 0\n"}},
        {"other cell", nullptr, "1713", 1, {"Tech type check ReturnValue = 1\n"}},
        {"two values",
         "<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"2\"/><ARG Name=\"ReturnValue\" "
         "Value=\"0\"/></DATASET></RESULT>",
         "1712",
         0,
         {"Tech type check ReturnValue = 2\n", "Tech type check ReturnValue = 0\n"}},
        {"no value",
         "<RESULT><DATASET><ARG Name=\"Other\" Value=\"3\"/></DATASET></RESULT>",
         "1712",
         0,
         {}},
        {"one value of 2",
         "<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"2\"/></DATASET></RESULT>",
         "1712",
         2,
         {"Tech type check ReturnValue = 2\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptLog log;
        PLMDef def("17", log);
        std::unique_ptr<CannedReply> canned;
        XMLQueryInterface* query = server.get();
        if (c.reply) {
            canned = std::make_unique<CannedReply>(c.reply);
            query = canned.get();
        }
        EXPECT_EQ(def.checkTechType(query, c.cell), c.result);
        EXPECT_EQ(unstamped(log), c.lines);
        if (canned) {
            ASSERT_EQ(canned->requests.size(), 1u);
            // The call carries the cell's instance id.
            EXPECT_NE(canned->requests[0].find("harnex_generic.CCarr_Tech"), std::string::npos)
                << canned->requests[0];
            EXPECT_NE(canned->requests[0].find("Value=\"1712\""), std::string::npos)
                << canned->requests[0];
            EXPECT_NE(canned->requests[0].find("cellInstanceId"), std::string::npos)
                << canned->requests[0];
        }
    }
}

TEST_F(PLMDefinition, AnErrorAnswerIsLoggedTwiceAndThrown) {
    KeptLog log;
    PLMDef def("17", log);
    CannedReply canned("<ERROR Message=\"M\"/>");
    try {
        def.checkTechType(&canned, "1712");
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Failed executing XML/SQL query: M");
        EXPECT_EQ(str(e.context()),
                  "Failed calling stored function harnex_generic.CCarr_Tech Failed executing "
                  "XML/SQL query: M\n");
    }
    EXPECT_EQ(unstamped(log),
              (std::vector<std::string>{"Failed executing XML/SQL query: M\n",
                                        "Failed calling stored function harnex_generic.CCarr_Tech "
                                        "Failed executing XML/SQL query: M\n"}));
}

}  // namespace
