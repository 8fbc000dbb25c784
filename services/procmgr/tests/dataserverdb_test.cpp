// The readiness test and the probe's SQL ("select sysdate from dual") answered by a data
// server on the test database (the private cluster, with the view cvcompat.dual).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "pmfixture.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/processmanager.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testsupport/dataserverstandin.h"

using tvtest::EnvVar;
using tvtest::eventually;

namespace {

class DataServerDbTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        for (const char* name :
             {"FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME", "PM_LOGS", "RG_LOGS", "TASKLOG"})
            env.push_back(std::make_unique<EnvVar>(name, dir.str()));
        for (const char* name : {"DBUSER", "DBSID"})
            if (!std::getenv(name)) env.push_back(std::make_unique<EnvVar>(name, dir.str()));
        for (const char* name : {"CV_DS_PASSWORD", "CV_DS_PASSWORD_FILE", "FX_ENABLE_PROBE"})
            env.push_back(std::make_unique<EnvVar>(name, std::nullopt));
        pm = std::make_unique<CvProcessManager>();
        std::vector<std::string> words{"cvpm", "-service", "0", "-l", dir.file("L")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        pm->startup(args);
    }
    void TearDown() override {
        if (pm) {
            pm->kill(SIGKILL);
            eventually([&] {
                pm->doWait();
                return pm->numProcesses() == 0;
            });
        }
        pm.reset();
        server.reset();
        RWEDBManager::tidy();
    }

    tvtest::ScratchDir dir;
    std::vector<std::unique_ptr<EnvVar>> env;
    DbConnectionDef def;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<CvProcessManager> pm;
};

TEST_F(DataServerDbTest, TheReadinessTestQueryIsAnsweredFromTheDatabase) {
    CvDataServerManager fx("fx", *pm, server->address().c_str());
    EXPECT_EQ(fx.tryConnection(), 1) << "logs in";
    EXPECT_TRUE(server->queries().empty());
    EXPECT_EQ(fx.tryConnection(), 1) << "the test query succeeds";
    const std::vector<std::string> q = server->queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("select sysdate from dual"), std::string::npos) << q[0];
    EXPECT_NE(fx.dsConnection(), nullptr);
}

TEST_F(DataServerDbTest, TheFxProbeCompletesItsCycleOnTheDatabase) {
    // A running fx (its start script only sleeps) whose probe talks to the stand-in.
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    tvtest::writeText(bin + "/DSRun", "#!/bin/sh\nexec sleep 100\n");
    ::chmod((bin + "/DSRun").c_str(), 0755);
    EnvVar path("PATH", bin + ":" + std::getenv("PATH"));
    EnvVar trace("DSCHECK", "fxCheck");
    auto* fx = new CvDataServerManager("fx", *pm, "1@localhost");
    pm->addDataServerManager(fx);
    ASSERT_EQ(fx->start(), 1);
    pm->setFXCheck(1);
    CvDSCheck probe(*pm, "fxCheck", server->address().c_str(), nullptr);
    ASSERT_TRUE(eventually([&] {
        probe.check();
        return probe.state() == CvDSCheck::WaitForResponse;
    }));
    ASSERT_TRUE(eventually([&] {
        probe.check();
        return probe.state() != CvDSCheck::WaitForResponse;
    }));
    EXPECT_EQ(probe.state(), CvDSCheck::Idle);
    const std::vector<std::string> q = server->queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("select sysdate from dual"), std::string::npos) << q[0];
}

}  // namespace
