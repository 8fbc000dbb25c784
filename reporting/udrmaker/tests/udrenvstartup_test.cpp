// UDREnv's start-up without a database: the request's task id and template attributes up to
// the first Template object, the line on standard error, the definition's spool and log, the
// query-definition file of the message report types, the SQL wrapping and the run's
// data-server connection (against the stand-in data server).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/dataserver.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "udrenvfixture.h"
#include "udrmaker/udrhierarchymanager.h"

using udrenvtest::Env;
using udrenvtest::SourceDef;

namespace {

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        PasswordCollector::_cachedPassword_ = RWEString("unused");
        PasswordCollector::init_ = true;
    }
    // A UDR definition of task `id` with its spool and log in the scratch folder.
    std::unique_ptr<SourceDef> definition(const char* id = "7", const char* type = "UDR") {
        auto def = std::make_unique<SourceDef>(log, id);
        def->_reportType = type;
        def->setContextId("1");
        def->setTaskData(dir.file("run.log").c_str(), dir.file("out.csv").c_str(), "", "", 0, 60, 0,
                         30, "ECP");
        return def;
    }
    static std::string answerText(CvXMLElement* answer) {
        const std::unique_ptr<CvXMLElement> owned(answer);
        if (!owned) return "(none)";
        std::string text = CvXMLio::writeToString(owned.get()).data();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The DATA element of the request.
    static CvXMLElement& data(CvXMLElement& request) {
        return *request.getNamedElement("RESPONSE.DATASET.DATA");
    }
    static CvXMLElement* object(const char* cls, const char* id, const char* text) {
        auto* o = new CvXMLElement(nullptr, "OBJECT");
        o->setAttribute("Class", cls, 0);
        if (id) o->setAttribute("Id", id, 0);
        if (text) o->appendCharacterData(text);
        return o;
    }
    static std::vector<std::string> values(const UDREnv& env, const char* name) {
        std::vector<std::string> out;
        const auto range = env.templateAttributes().equal_range(name);
        for (auto it = range.first; it != range.second; ++it) out.emplace_back(it->second.data());
        return out;
    }

    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    tvtest::EnvVar spoolFolder{"RG_SPOOLDIR", dir.str()};
    tvtest::EnvVar logFolder{"RG_LOGS", dir.str()};
};

// AttributeData "HeadNote|a", TaskInfo 7, AttributeData "HeadNote|b", Template, TaskInfo 9:
// the walk ends at the Template.
TEST_F(Startup, ObjectsUpToTheFirstTemplateGiveTheTaskAndItsAttributes) {
    auto def = definition("7");
    std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
    CvXMLElement& rows = data(*request);
    rows.insertAt(0, object("AttributeData", "7", "HeadNote|a"));
    rows.appendChild(object("AttributeData", "7", "HeadNote|b"));
    rows.appendChild(object("AttributeData", "7", nullptr));
    rows.appendChild(object("Template", "7", nullptr));
    rows.appendChild(object("TaskInfo", "9", nullptr));
    rows.appendChild(object("AttributeData", "9", "HeadNote|c"));
    Env env;
    RWEString error;
    tvtest::CaptureStderr err;
    ASSERT_EQ(env.startup(*request, error), 1) << error;
    EXPECT_NE(err.take().find("RUNNING REPORT ID := 7\n"), std::string::npos);
    EXPECT_EQ(env.reportId(), "7");
    EXPECT_EQ(values(env, "HeadNote"),
              (std::vector<std::string>{"<Item>a</Item>", "<Item>b</Item>"}));
    EXPECT_EQ(env.templateAttributes().size(), 2u);
    EXPECT_NE(env.hierarchyManager(), nullptr);
    EXPECT_EQ(env.isUDR(), 1);
    EXPECT_NE(tvtest::readText(dir.file("run.log")).find("udrmaker: "), std::string::npos);
    EXPECT_NE(tvtest::readText(dir.file("run.log")).find(": RUNNING REPORT TASK ID := 7\n"),
              std::string::npos);
}

// The settings XML of the control section stays one line of well-formed XML.
TEST_F(Startup, AttributeValuesAreEscapedIntoTheirItems) {
    const struct {
        const char* value;
        const char* item;
    } cases[] = {
        {"Top", "<Item>Top</Item>"},
        {"a<b & 'c'", "<Item>a&lt;b &amp; &apos;c&apos;</Item>"},
        {"two\nlines", "<Item>two&#10;lines</Item>"},
        {"", "<Item></Item>"},
        {"tab\there", "<Item>tab&#9;here</Item>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto def = definition("7");
        std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
        data(*request).insertAt(
            0, object("AttributeData", "7", (std::string("FootNote|") + c.value).c_str()));
        Env env;
        RWEString error;
        ASSERT_EQ(env.startup(*request, error), 1) << error;
        EXPECT_EQ(values(env, "FootNote"), std::vector<std::string>{c.item});
        const std::unique_ptr<CvXMLElement> parsed(CvXMLio::elementFromString(c.item));
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->getCharacterDataString(), c.value);
    }
    // A control character, which XML cannot carry, and its neighbours.
    auto def = definition("7");
    std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
    data(*request).insertAt(0, object("AttributeData", "7", "FootNote|a\x01b"));
    Env env;
    RWEString error;
    ASSERT_EQ(env.startup(*request, error), 1) << error;
    ASSERT_EQ(values(env, "FootNote").size(), 1u);
    const std::string item = values(env, "FootNote")[0];
    EXPECT_NE(std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString(item.c_str())), nullptr)
        << item;
}

// The line on standard error comes before the definition is read: also when it cannot be.
TEST_F(Startup, TheRunningLineComesAlsoWhenTheDefinitionCannotBeRead) {
    auto def = definition("8");
    std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
    // Criteria for a field the definition lacks.
    data(*request).appendChild(object("Filter", "8", "8|99|1|> 3"));
    Env env;
    tvtest::CaptureStderr err;
    const std::string answer = answerText(env.runQuery(*request, nullptr));
    EXPECT_NE(err.take().find("RUNNING REPORT ID := 8\n"), std::string::npos);
    EXPECT_EQ(answer.find("<ERROR Message="), 0u) << answer;
}

TEST_F(Startup, StartUpFailuresAreAnswered) {
    Env env;
    CvXMLElement empty(nullptr, "QUERY");
    EXPECT_EQ(answerText(env.runQuery(empty, nullptr)),
              "<ERROR Message=\"Can not find ReportDef query.\"/>");

    const struct {
        const char* spool;
        const char* log;
        const char* message;
    } cases[] = {
        {"", "run.log", "failed in startup: No spool file defined"},
        {"out.csv", "", "failed in startup: No log file defined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto def = definition();
        def->setTaskData(*c.log ? dir.file(c.log).c_str() : "",
                         *c.spool ? dir.file(c.spool).c_str() : "", "", "", 0, 60, 0, 30, "ECP");
        Env one;
        const std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
        EXPECT_EQ(answerText(one.runQuery(*request, nullptr)),
                  std::string("<ERROR Message=\"") + c.message + "\"/>");
    }
    // The confinement of the request's files and services.
    const struct {
        const char* spool;
        const char* log;
        const char* cvpm;
        const char* message;
    } refused[] = {
        {"../x", "run.log", "", "failed in startup: Spool file outside the spool folder: ../x"},
        {"out.csv", "/etc/x", "", "failed in startup: Log file outside the log folder: /etc/x"},
        {"out.csv", "run.log", "1@192.0.2.1",
         "failed in startup: Address not allowed: 1@192.0.2.1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        auto def = definition();
        def->setTaskData(c.log, c.spool, c.cvpm, "", 0, 60, 0, 30, "ECP");
        Env one;
        const std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
        EXPECT_EQ(answerText(one.runQuery(*request, nullptr)),
                  std::string("<ERROR Message=\"") + c.message + "\"/>");
    }
    {
        // A relative name lies in its folder; "-" is the file "-" of the spool folder.
        auto def = definition();
        def->setTaskData("run.log", "-", "", "", 0, 60, 0, 30, "ECP");
        Env one;
        RWEString error;
        ASSERT_EQ(one.startup(*udrenvtest::request(*def), error), 1) << error;
        EXPECT_EQ(one.spoolFile(), "-");
        EXPECT_EQ(one.spoolPath(), dir.file("-").c_str());
        EXPECT_EQ(one.logFile(), dir.file("run.log").c_str());
    }
    auto def = definition();
    const std::string folder = dir.file("nolog");
    def->setTaskData((folder + "/run.log").c_str(), dir.file("out.csv").c_str(), "", "", 0, 60, 0,
                     30, "ECP");
    Env one;
    const std::unique_ptr<CvXMLElement> request = udrenvtest::request(*def);
    EXPECT_EQ(answerText(one.runQuery(*request, nullptr)),
              "<ERROR Message=\"failed in startup: Log file outside the log folder: " + folder +
                  "/run.log\"/>");
}

// Message report types read their QUERY from TELVORA_HOME + "/../Config/QueryDefMessage.xml".
TEST_F(Startup, TheQueryDefinitionFileOfTheMessageTypes) {
    const std::string home = dir.file("home");
    std::filesystem::create_directories(dir.file("Config"));
    dir.write(
        "Config/QueryDefMessage.xml",
        "<QUERYSET><NOTE Name=\"Foo\"/><QUERY Name=\"PCMD Message\"><SQL>select 1</SQL></QUERY>"
        "<QUERY Name=\"pcmd message\"/></QUERYSET>");
    std::filesystem::create_directories(home);
    {
        tvtest::EnvVar at("TELVORA_HOME", home);
        Env env;
        const std::unique_ptr<CvXMLElement> request = udrenvtest::request(*definition("7", "Foo"));
        EXPECT_EQ(answerText(env.runQuery(*request, nullptr)),
                  "<ERROR Message=\"Query not defined in XML query set: Foo\"/>");

        Env pcmd;
        RWEString error;
        ASSERT_EQ(pcmd.startup(*udrenvtest::request(*definition("7", "PCMD Message")), error), 1)
            << error;
        ASSERT_NE(pcmd.hierarchyManager()->queryDefinition(), nullptr);
        const CvXMLElement& chosen = *pcmd.hierarchyManager()->queryDefinition();
        EXPECT_EQ(chosen.getAttribute("Name"), "PCMD Message");
        ASSERT_NE(chosen.getNamedElement("SQL"), nullptr);
        EXPECT_EQ(pcmd.isUDR(), 0);
    }
    const struct {
        std::optional<std::string> home;
        std::string file;
    } missing[] = {
        {dir.file("elsewhere"), dir.file("elsewhere") + "/../Config/QueryDefMessage.xml"},
        {std::nullopt, "/../Config/QueryDefMessage.xml"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.file);
        tvtest::EnvVar at("TELVORA_HOME", c.home);
        Env env;
        const std::unique_ptr<CvXMLElement> request =
            udrenvtest::request(*definition("7", "PCMD Message"));
        EXPECT_EQ(answerText(env.runQuery(*request, nullptr)),
                  "<ERROR Message=\"Unable to read query XML definition file: " + c.file + "\"/>");
    }
    dir.write("Config/QueryDefMessage.xml", "<QUERYSET><QUERY");
    tvtest::EnvVar at("TELVORA_HOME", home);
    Env env;
    const std::unique_ptr<CvXMLElement> request =
        udrenvtest::request(*definition("7", "PCMD Message"));
    const std::string answer = answerText(env.runQuery(*request, nullptr));
    EXPECT_EQ(answer.find("<ERROR Message=\"Error reading query definition file " + home +
                          "/../Config/QueryDefMessage.xml: "),
              0u)
        << answer;
}

// The collector's failure is logged with its cause; the start-up goes on.
TEST_F(Startup, APasswordCollectorFailureIsLogged) {
    PasswordCollector::_cachedPassword_ = RWEString();
    PasswordCollector::init_ = false;
    CvEnvironment("PM_HOME").putEnv("");
    Env env;
    RWEString error;
    tvtest::CaptureStderr err;
    EXPECT_EQ(env.startup(*udrenvtest::request(*definition("7")), error), 1) << error;
    const std::string text = err.take();
    EXPECT_TRUE(
        text.find("udrmaker: ") != std::string::npos &&
        text.find(": password collector: PasswordCollector::collectPassword : PM_HOME or DBUSER "
                  "environment variables are not set (not set: PM_HOME; set PM_HOME to ") != std::string::npos)
        << text;
}

// tidy abandons the run and leaves the process alone.
TEST_F(Startup, TidyLogsTheKillAndKeepsTheProcess) {
    Env env;
    RWEString error;
    ASSERT_EQ(env.startup(*udrenvtest::request(*definition("7")), error), 1) << error;
    env.tidy();
    EXPECT_EQ(env.reportDef(), nullptr);
    EXPECT_FALSE(env.isOpen());
    EXPECT_NE(tvtest::readText(dir.file("run.log")).find("REASONTEXT:7:Report was killed\n"),
              std::string::npos);
    env.tidy();
    EXPECT_EQ(env.spoolFile(), "");
}

TEST(UDREnvOptions, SqlCommandAndTheDefaults) {
    Env env;
    EXPECT_EQ(env.sqlCommand("a<b and c='x'", 0), "  <SQL Query='a&lt;b and c=&apos;x&apos;'/>\n");
    EXPECT_EQ(env.dsTimeout(), 82800);
    EXPECT_EQ(env.waitForDataLoadTime(), 120);
    EXPECT_EQ(env.dataLoadWait(), 120);
    EXPECT_EQ(env.entityNameForDepend(), "ECP");
    EXPECT_EQ(env.bhStoreProc(), "store_bh_summary");
    EXPECT_EQ(env.resultSocketFD(), -1);
    EXPECT_EQ(env.bhDataService(), "");
    EXPECT_EQ(env.showBusyHourData(), 0);
    EXPECT_EQ(env.fxDataService().index("6446@"), 0u);
    EXPECT_EQ(env.drivingFrequency().type(), TimeAggHour);
    EXPECT_EQ(env.aggregated(), 0);
    EXPECT_EQ(env.isSummary(), 0);
    EXPECT_EQ(env.isUDR(), 0);
}

// The first connection() begins the run's transaction; later calls send nothing.
TEST(UDREnvConnection, OneTransactionBeginOnFirstUse) {
    tvtest::FakeDataServer server("record");
    ASSERT_TRUE(server.started());
    {
        Env env;
        env._fxDataService = server.address().c_str();
        DSConnection& first = env.connection();
        DSConnection& second = env.connection();
        EXPECT_EQ(&first, &second);
        first.send("<QUIT/>");
    }
    std::vector<std::string> queries;
    ASSERT_TRUE(server.finish(&queries)) << server.report();
    int begins = 0;
    for (const std::string& q : queries)
        begins += q.find("<TRANSACTION Action='begin'/>") != std::string::npos;
    EXPECT_EQ(begins, 1);
    ASSERT_GE(queries.size(), 3u);
    EXPECT_EQ(queries[1], "<QUERY Type='DB'>  <TRANSACTION Action='begin'/></QUERY>");
    EXPECT_EQ(queries.back(), "<QUIT/>");
}

TEST(UDREnvCreator, CreatesAnEnvironmentAsSharedEnv) {
    UDREnvCreator creator;
    std::unique_ptr<SharedEnv> env(static_cast<SharedEnv*>(creator.create()));
    EXPECT_NE(dynamic_cast<UDREnv*>(env.get()), nullptr);
    EXPECT_EQ(env->refreshScenarios(), 0);
}

}  // namespace
