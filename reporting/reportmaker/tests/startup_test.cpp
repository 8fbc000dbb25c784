// ReportEnv's start-up over the report engine's configuration fixture on the test database:
// the task id picked from the request, the definition's settings, the refused requests
// (files outside the report folders, foreign addresses, missing files), the log of the
// run, the process-manager link only to the installation's own address, tidy.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "configurefixture.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "reportgen/runfiles.h"
#include "reportmaker/reportenv.h"
#include "reportsupport/reportpmlink.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "threadkit/statusprovider.h"

namespace {

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

// The definition's task data, the fields setTaskData leaves out too.
class TaskDef : public configtest::SourceDef {
  public:
    using configtest::SourceDef::SourceDef;
    using ReportDef::_busyHourDS;
    using ReportDef::_cvpmService;
    using ReportDef::_dictionaryDS;
    using ReportDef::_logFile;
    using ReportDef::_scenarioDS;
    using ReportDef::_spoolFile;
};

class Provider : public CvStatusProvider {
  public:
    void checkStatus(int mayThrow) override { calls.push_back(mayThrow); }
    std::vector<int> calls;
};

class ReportEnvStartup : public configtest::ConfigureDb {
  protected:
    void SetUp() override {
        ConfigureDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static const bool built = DDManager::instance()->configure(nullptr) == 1;
        ASSERT_TRUE(built);
        PasswordCollector::_cachedPassword_ = kPassword;
        CvEnvironment("DBUSER").putEnv(tvtest::envText("DBUSER").data());
        CvEnvironment("CV_DEVELOPMENT").putEnv("0");
    }

    // Task 42's definition over the configuration fixture, spool and log in the folders.
    std::unique_ptr<TaskDef> task(const char* id = "42") {
        auto def = std::make_unique<TaskDef>(log, id);
        def->setContextId("1");
        def->setEntityId("3");
        def->_reportName = RWEString("R") + id;
        def->setDateTimeScope(configtest::oneDayScope(id));
        def->_spoolFile = "r42.rpt";
        def->_logFile = "r42.log";
        return def;
    }
    // The TRG request around the definition's DATASET.
    static std::string request(const ReportDef& def) {
        return "<QUERY Type=\"TRG\">" + configtest::dataset(def) + "</QUERY>";
    }
    std::unique_ptr<CvXMLElement> run(const std::string& text, ReportEnv& env, CvStatusProvider* status = nullptr) {
        std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text.c_str()));
        EXPECT_NE(query, nullptr) << text;
        if (!query) return nullptr;
        return std::unique_ptr<CvXMLElement>(env.runQuery(*query, status));
    }
    // startup alone; its error text in `error`.
    int startup(const std::string& text, ReportEnv& env, RWEString& error) {
        std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text.c_str()));
        EXPECT_NE(query, nullptr) << text;
        return query ? env.startup(*query, error) : 0;
    }
    static std::string xml(const CvXMLElement* e) { return e ? str(CvXMLio::writeToString(e)) : "(none)"; }

    static constexpr const char* kPassword = "pw-marker-5be1";
    tvtest::ScratchDir spoolDir;
    tvtest::ScratchDir logDir;
    tvtest::EnvVar spoolVar{"RG_SPOOLDIR", spoolDir.str()};
    tvtest::EnvVar logVar{"RG_LOGS", logDir.str()};
};

TEST_F(ReportEnvStartup, RequestWithoutAChild) {
    ReportEnv env;
    tvtest::CaptureStderr err;
    auto answer = run("<QUERY Type=\"TRG\"/>", env);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(xml(answer.get()), "<ERROR Message=\"Can not find ReportDef query.\"/>\n");
    EXPECT_NE(err.text().find("Report failed: "), std::string::npos) << err.text();
}

TEST_F(ReportEnvStartup, TheFirstTaskInfoWithAnIdNamesTheTask) {
    auto def = task();
    std::string text = request(*def);
    // A TaskInfo without an Id before the definition's, one of task 43 after it.
    const size_t start = text.find("<OBJECT Class=\"TaskInfo\" Id=\"42\">");
    ASSERT_NE(start, std::string::npos) << text;
    const size_t end = text.find("</OBJECT>", start) + 9;
    const std::string object = text.substr(start, end - start);
    std::string anonymous = object;
    anonymous.replace(0, std::string("<OBJECT Class=\"TaskInfo\" Id=\"42\">").size(), "<OBJECT Class=\"TaskInfo\">");
    std::string other = object;
    other.replace(other.find("Id=\"42\""), 7, "Id=\"43\"");
    text.replace(start, end - start, anonymous + object + other);

    ReportEnv env;
    RWEString error;
    tvtest::CaptureStderr err;
    EXPECT_EQ(startup(text, env, error), 1) << str(error);
    err.stop();
    EXPECT_EQ(str(env.reportId()), "42");
    const std::string logged = tvtest::readText(logDir.file("r42.log"));
    EXPECT_NE(logged.find("RUNNING REPORT ID := 42\n"), std::string::npos) << logged;
    EXPECT_NE(err.text().find("CONFIGURE REPORT ID := 42\n"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("RUNNING REPORT ID := 42\n"), std::string::npos) << err.text();
    // The settings now come from the definition, the files as absolute paths in the folders.
    const std::string spool = std::filesystem::canonical(spoolDir.str()).string() + "/r42.rpt";
    EXPECT_EQ(str(env.spoolFile()), spool);
    EXPECT_EQ(str(env.logFile()), std::filesystem::canonical(logDir.str()).string() + "/r42.log");
    EXPECT_EQ(env.dsTimeout(), 600);
    ASSERT_NE(env.engine(), nullptr);
    EXPECT_EQ(str(env.engine()->reportDef()->spoolFile()), spool);
    ASSERT_NE(env.definitionQuery(), nullptr);
    EXPECT_EQ(str(env.definitionQuery()->getNodeName()), "RESPONSE");
}

TEST_F(ReportEnvStartup, WithoutATaskIdTheDefinitionIsStillConfigured) {
    std::string text = request(*task());
    const std::string from = "<OBJECT Class=\"TaskInfo\" Id=\"42\">";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "<OBJECT Class=\"TaskInfo\">");
    ReportEnv env;
    RWEString error;
    tvtest::CaptureStderr err;
    startup(text, env, error);
    err.stop();
    EXPECT_EQ(str(env.reportId()), "");
    EXPECT_NE(err.text().find("CONFIGURE REPORT ID := \n"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("Configure the report def"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("RUNNING REPORT ID := \n"), std::string::npos) << err.text();
}

TEST_F(ReportEnvStartup, RefusedRequests) {
    struct Case {
        const char* label;
        const char* spool;
        const char* log;
        const char* scenarioDS;
        const char* message;
    };
    const Case cases[] = {
        {"no spool", "", "r.log", "", "failed startup--No spool file defined"},
        {"no log", "r.rpt", "", "", "failed startup--No log file defined"},
        {"spool above the folder", "../x", "r.log", "", "failed startup--Spool file outside the spool folder: ../x"},
        {"log elsewhere", "r.rpt", "/etc/x", "", "failed startup--Log file outside the log folder: /etc/x"},
        {"foreign scenario server", "r.rpt", "r.log", "1@192.0.2.1",
         "failed startup--Address not allowed: 1@192.0.2.1"},
    };
    // The folder above the spool folder is shared: only a new "x" there counts.
    const bool xBefore = std::filesystem::exists(spoolDir.path().parent_path() / "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto def = task();
        def->_spoolFile = c.spool;
        def->_logFile = c.log;
        def->_scenarioDS = c.scenarioDS;
        ReportEnv env;
        tvtest::CaptureStderr err;
        auto answer = run(request(*def), env);
        err.stop();
        EXPECT_EQ(xml(answer.get()), std::string("<ERROR Message=\"") + c.message + "\"/>\n");
        EXPECT_NE(err.text().find("RUNNING REPORT ID := 42\n"), std::string::npos) << err.text();
        // Nothing was created, in the folders or outside them.
        EXPECT_TRUE(std::filesystem::is_empty(spoolDir.path()));
        EXPECT_TRUE(std::filesystem::is_empty(logDir.path()));
        EXPECT_EQ(std::filesystem::exists(spoolDir.path().parent_path() / "x"), xBefore);
    }
}

TEST_F(ReportEnvStartup, ADefinitionThatCannotBeConfigured) {
    auto def = task();
    def->setDateTimeScope(nullptr);
    ReportEnv env;
    tvtest::CaptureStderr err;
    auto answer = run(request(*def), env);
    EXPECT_EQ(xml(answer.get()), "<ERROR Message=\"failed startup--configure report definition failed\"/>\n");
    EXPECT_NE(err.text().find("RUNNING REPORT ID := 42\n"), std::string::npos);
}

TEST_F(ReportEnvStartup, TheLogHoldsTheDefinitionWithoutThePassword) {
    auto def = task();
    ReportEnv env;
    RWEString error;
    {
        tvtest::CaptureStderr err;
        ASSERT_EQ(startup(request(*def), env, error), 1) << str(error);
        EXPECT_EQ(env.fetchConfiguration(), 1);
    }
    env.closeLog();
    const std::string logged = tvtest::readText(logDir.file("r42.log"));
    const std::string rule(80, '=');
    const size_t first = logged.find("\n" + rule + "\n\n");
    ASSERT_NE(first, std::string::npos) << logged;
    EXPECT_NE(logged.find("<ReportDefinition", first), std::string::npos) << logged;
    EXPECT_NE(logged.find("\n" + rule + "\n", first + 1 + rule.size()), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
    const std::string own = tvtest::envText("DBPASSWD").data();
    if (!own.empty()) {
        EXPECT_EQ(logged.find(own), std::string::npos);
    }
}

TEST_F(ReportEnvStartup, DatabaseDetailsOnlyWithSidAndUser) {
    const std::string sid = tvtest::TestDatabase::instance().name().data();
    {
        ReportEnv env;
        RWEString error;
        tvtest::CaptureStderr err;
        ASSERT_EQ(startup(request(*task()), env, error), 1) << str(error);
        EXPECT_EQ(str(env.engine()->sid()), sid);
        EXPECT_EQ(str(env.engine()->username()), str(tvtest::envText("DBUSER")));
    }
    CvEnvironment user("DBUSER");
    const RWEString saved = tvtest::envText("DBUSER");
    {
        tvtest::EnvVar unset("DBUSER", std::nullopt);
        user.getEnv();
        ReportEnv env;
        RWEString error;
        tvtest::CaptureStderr err;
        startup(request(*task()), env, error);
        ASSERT_NE(env.engine(), nullptr);
        EXPECT_EQ(str(env.engine()->username()), "");
        EXPECT_EQ(str(env.engine()->sid()), "");
    }
    user.getEnv();
    EXPECT_EQ(str(RWEString(user.text())), str(saved));
}

TEST_F(ReportEnvStartup, TheProcessManagerLinkOnlyToTheInstallationsOwnAddress) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own" : "foreign");
        tvtest::FakeCvpm cvpm;
        const std::string address = cvpm.address();
        const std::string port = address.substr(0, address.find('@'));
        tvtest::EnvVar pmPort("CV_PM_PORT", own ? std::optional<std::string>(port) : std::nullopt);
        auto def = task();
        def->_cvpmService = ("" + port + "@localhost").c_str();
        ReportEnv env;
        RWEString error;
        tvtest::CaptureStderr err;
        const int started = startup(request(*def), env, error);
        err.stop();
        if (own) {
            EXPECT_EQ(started, 1) << str(error);
        } else {
            EXPECT_EQ(started, 0);
            EXPECT_EQ(str(error), "Address not allowed: " + port + "@localhost");
        }
        env.tidy();
        // The stand-in serves one client: after a refused run, a probe of our own is it.
        if (!own) {
            ReportPMLink probe("probe", address.c_str(), 1);
            probe.connect();
        }
        std::string seen;
        for (const tvtest::CvpmFrame& f : cvpm.frames()) seen += f.text;
        EXPECT_EQ(seen.find("Process=\"trg\"") != std::string::npos, own) << seen;
        EXPECT_EQ(seen.find("Process=\"probe\"") != std::string::npos, !own) << seen;
    }
}

TEST_F(ReportEnvStartup, TidyLogsTheReasonOnceAndLeavesTheProcess) {
    ReportEnv env;
    RWEString error;
    tvtest::CaptureStderr err;
    ASSERT_EQ(startup(request(*task()), env, error), 1) << str(error);
    env.tidy();
    EXPECT_EQ(env.engine(), nullptr);
    EXPECT_FALSE(env.isOpen());
    env.tidy();
    err.stop();
    const std::string logged = tvtest::readText(logDir.file("r42.log"));
    EXPECT_NE(logged.find("REASONTEXT:42:Report was killed\n"), std::string::npos) << logged;
    EXPECT_EQ(std::string(env.lastReason().data()), "Report was killed");
    EXPECT_EQ(err.text().find("Report was killed"), std::string::npos);
}

TEST_F(ReportEnvStartup, CheckStatusAsksTheProvider) {
    Provider provider;
    ReportEnv env;
    tvtest::CaptureStderr err;
    auto answer = run("<QUERY Type=\"TRG\"/>", env, &provider);
    env.checkStatus();
    EXPECT_EQ(provider.calls, std::vector<int>{1});
}

}  // namespace
