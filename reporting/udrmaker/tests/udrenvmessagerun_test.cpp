// Message reports through a dataserver child (DB over the test database, DD with the
// dictionary manager, UDR with the built udrmaker.so.1) and the process-manager stand-in:
// the Vell summary report with and without criteria, the XML form into the spool file, into
// the log for "-", and refused for a spool file that cannot be opened; the dependencies
// cleared at the end of each.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "reportdefs/reportfielddef.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/dspair.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "cpfailenvfixture.h"
#include "udrenvfixture.h"

namespace {

const char* const kPassword = "s3cret";

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// A loopback port that was free a moment ago.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A "PCMD Message" definition whose output settings the tests set.
class MessageSourceDef : public udrenvtest::SourceDef {
  public:
    using ReportDef::_doRaw;
    using ReportDef::_reportKind;
    using udrenvtest::SourceDef::SourceDef;
};

class MessageRun : public udrtest::MessageEnvDb {
  protected:
    void SetUp() override {
        MessageEnvDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        for (const char* folder : {"spool", "log", "users", "home", "Config"})
            std::filesystem::create_directories(dir.file(folder));
        std::filesystem::copy_file(QUERYDEFS, dir.file("Config/QueryDefMessage.xml"));
        database = tvtest::TestDatabase::instance().name().data();
        port = freePort();
        ASSERT_GT(port, 0);
        for (const auto& [name, value] : std::vector<std::pair<const char*, std::optional<std::string>>>{
                 {"CV_ORACLEVERSION", "Oracle10g"},
                 {"CV_DS_PASSWORD", kPassword},
                 {"CV_DS_PASSWORD_FILE", std::nullopt},
                 {"CV_PLUGIN_DIR", PLUGIN_DIR},
                 {"FX_DS_PORT", std::to_string(port)},
                 {"RG_SPOOLDIR", dir.file("spool")},
                 {"RG_LOGS", dir.file("log")},
                 {"DBSID", database},
                 {"TELVORA_HOME", dir.file("home")},
                 {"PM_PORT", std::nullopt},
                 {"CV_PM_PORT", std::nullopt}})
            env.push_back(std::make_unique<tvtest::EnvVar>(name, value));
        // The run prepares task 42 itself: the dependency's ECP and the message table's
        // join row, the rest of the graph left out.
        for (const char* sql : {
                 "DELETE FROM task_filename", "DELETE FROM rg_data_depend", "DELETE FROM rg_dtscope",
                 "DELETE FROM rg_scenario",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
                 " (601, 2, 6, 'ECP1', '601')",
                 // The message entity's instances are those of the ECPs.
                 "UPDATE cvn_entity SET baseentityid = '6' WHERE entity_id = 10",
                 // cfc holds text (the class or 'SMS').
                 "UPDATE cvd_field_def SET datatype = 3 WHERE field_id = 700",
                 "DELETE FROM cvd_udr_joins",
                 "INSERT INTO cvd_udr_joins VALUES ('10', 'HRX_PCMD_MESSAGE', NULL, NULL, NULL, NULL, 1)"})
            run(sql);
    }
    void TearDown() override {
        if (!locked.empty()) tvtest::runProgram({"/usr/bin/chattr", "-i", locked});
        server.reset();
        cvpm.reset();
        pmPort.reset();
        env.clear();
        login.reset();
        MessageEnvDb::TearDown();
    }

    void start() {
        cvpm = std::make_unique<tvtest::FakeCvpm>();
        pmPort = std::make_unique<tvtest::EnvVar>("PM_PORT", cvpm->port());
        const std::string users = dir.file("users");
        dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"" + std::string(kPassword) +
                                   "\") (UserType admin)))\n");
        ::chmod(dir.file("users/ids").c_str(), 0600);
        dir.write("stored.xml", "<QUERIES><QUERY Type=\"DD\" Id=\"cfg\"/></QUERIES>");
        const std::string config = dir.write(
            "ds.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (STRING LogFile " +
                          dir.file("ds") + "))) (DB (DATABASE " + database + ") (USER " +
                          tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")) (DD) (UDR) (QUERYFILE " +
                          dir.file("stored.xml") + ") (CLIENTS (DIRECTORY " + users + ") (IDFILE " + users +
                          "/ids) (PASSWORD)))");
        server = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, config, dir.file("ds.err"),
                                                           std::to_string(port));
        ASSERT_EQ(server->port(), port) << tvtest::readText(dir.file("ds.err"));
        ASSERT_FALSE(contains(ask("<QUERY Type=\"DD\" Id=\"cfg\"/>"), "ERROR"));
    }
    std::string address() const { return std::to_string(port) + "@127.0.0.1"; }
    // One request on a connection of its own; an ERROR answer as its element's text.
    std::string ask(const std::string& request) {
        tvtest::SinkCapture sink;
        try {
            DSConnection c(address().c_str(), 120000, sink, 1);
            const std::unique_ptr<CvXMLElement> answer(c.runQuery(RWEString(request.c_str())));
            if (!answer) return "(none)";
            int at = 0;
            const CvXMLElement* inner = answer->getNodeName() == "RESPONSE" ? answer->getElement(at) : answer.get();
            if (!inner) return "(empty)";
            std::string text = CvXMLio::writeToString(inner).data();
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        } catch (const CvException& e) {
            return std::string("<ERROR Message=\"") + (e.why() ? e.why() : "") + "\"/>";
        }
    }
    // A "PCMD Message" summary of task 42 over the message class, into that spool file.
    std::unique_ptr<MessageSourceDef> definition(const char* spool, const char* criteria = nullptr) {
        auto def = std::make_unique<MessageSourceDef>(log, "42");
        def->_reportType = "PCMD Message";
        def->_reportName = "Messages 42";
        def->_doSummary = 1;
        def->setContextId("2");
        def->setScenarioId("2");
        def->setTaskData("r42.log", spool, cvpm->address().c_str(), address().c_str(), 0, 60, 0, 5, "ECP");
        def->_outputOptions.delimiter = ",";
        ReportFieldDef* cfc = def->field(1, "10", "cfc", 0, true, "Class", "cfc");
        if (criteria) {
            EXPECT_EQ(cfc->addCriteria(criteria, 0), 1) << criteria;
        }
        return def;
    }
    std::vector<std::string> lines(const std::string& name) {
        std::vector<std::string> out;
        std::istringstream in(tvtest::readText(dir.file(name)));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The stand-in's last frame: the dependencies cleared at the end of the run.
    void expectCleared() {
        std::string output;
        const std::vector<tvtest::CvpmFrame> frames = cvpm->frames(&output);
        ASSERT_FALSE(frames.empty()) << output;
        EXPECT_EQ(frames.back().text, "<COMMAND Type=\"clearDataDepend\"/>\n") << output;
    }

    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::EnvVar> pmPort;
    std::unique_ptr<tvtest::FakeCvpm> cvpm;
    std::unique_ptr<tvtest::DataServerChild> server;
    std::string database;
    std::string locked;
    int port = 0;
};

TEST_F(MessageRun, AVellSummaryWithoutCriteria) {
    start();
    const std::string answer = ask(udrenvtest::requestText(*definition("s.txt")));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::vector<std::string> l = lines("spool/s.txt");
    ASSERT_GE(l.size(), 6u) << tvtest::readText(dir.file("log/r42.log"));
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 5),
              (std::vector<std::string>{"PAGE\t1\tSummary", "Criteria Used to define Report: ",
                                        "Criteria Used to define Report:", "NONE", ""}));
    // The five messages of the task's day (2007-04-01), SMS included.
    EXPECT_EQ(l[5], "Summary Value = 5 messages");
    expectCleared();
}

TEST_F(MessageRun, TheCriteriaWithoutTheViewsAlias) {
    start();
    const std::string answer = ask(udrenvtest::requestText(*definition("c.txt", "= 5")));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::vector<std::string> l = lines("spool/c.txt");
    ASSERT_GE(l.size(), 6u) << tvtest::readText(dir.file("log/r42.log"));
    EXPECT_EQ(l[2], "Criteria Used to define Report:");
    EXPECT_EQ(l[3], "cfc = '5'");
    EXPECT_EQ(l[4], "");
    // Class 5 at 10:15, 11:30 and 13:10.
    EXPECT_EQ(l[5], "Summary Value = 3 messages");
    expectCleared();
}

TEST_F(MessageRun, TheXmlFormIntoTheSpoolFile) {
    start();
    auto def = definition("x.xml");
    def->_doRaw = 1;
    def->setReportKind("Z");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_EQ(answer, "<DATASET/>") << tvtest::readText(dir.file("log/r42.log"));
    const std::string xml = tvtest::readText(dir.file("spool/x.xml"));
    EXPECT_EQ(xml.rfind("<RESPONSE", 0), 0u) << xml;
    EXPECT_TRUE(contains(xml, "<CLASS Name=\"Table1\">")) << xml;
    EXPECT_TRUE(contains(xml, "<ID Type=\"STRING\"/>")) << xml;
    EXPECT_TRUE(contains(xml, "<OBJECT Class=\"Table1\" Id=")) << xml;
    EXPECT_TRUE(contains(xml, "Summary Value = 5 messages")) << xml;
    expectCleared();
}

TEST_F(MessageRun, TheXmlFormOfTheDashGoesToTheLog) {
    start();
    auto def = definition("-");
    def->_doRaw = 1;
    def->setReportKind("Z");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_FALSE(contains(answer, "ERROR")) << answer;
    const std::string reportLog = tvtest::readText(dir.file("log/r42.log"));
    EXPECT_TRUE(contains(reportLog, "Summary Value = 5 messages")) << reportLog;
    EXPECT_FALSE(std::filesystem::exists(dir.file("spool/-")));
    expectCleared();
}

TEST_F(MessageRun, AnUnwritableSpoolFileIsAnError) {
    start();
    // An immutable file: it passes the start-up's check but cannot be opened for writing.
    locked = dir.write("spool/locked.xml", "");
    if (tvtest::runProgram({"/usr/bin/chattr", "+i", locked}).status != 0) {
        locked.clear();
        GTEST_SKIP() << "chattr +i is not available here";
    }
    auto def = definition("locked.xml");
    def->_doRaw = 1;
    def->setReportKind("Z");
    const std::string answer = ask(udrenvtest::requestText(*def));
    EXPECT_TRUE(contains(answer, "ERROR")) << answer;
    EXPECT_TRUE(contains(answer, "Unable to open spool file for writing: ")) << answer;
    expectCleared();
}

}  // namespace
