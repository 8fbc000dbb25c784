// The real cvpm probing a real fx data server (started through scripts/DSRun, over the
// test database, log-ins with passwords) whose places are all held by logged-in clients:
// fx refuses the probe's connection, and cvpm logs fx as busy with the refusal and leaves it
// running, cycle after cycle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "standalonecvpm.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/socket.h"

extern char** environ;

namespace {

// At most three connections: cvpm's kept one and the two the holders take.
constexpr int kPlaces = 3;

class BusyFxTest : public pmtest::StandaloneCvpmOn<tvtest::PgTest> {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login_ = std::make_unique<tvtest::ScriptLogin>();
        const std::string bin = dir_.file("bin");
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(dir_.file("cfg"));
        std::filesystem::create_symlink(SCRIPTS_DIR "/DSRun", bin + "/DSRun");
        std::filesystem::create_symlink(DATASERVER_PROGRAM, bin + "/dataserver");
        for (const char* name : {"qc", "cvtm"}) {
            tvtest::writeText(bin + "/" + name, "#!/bin/sh\nexec sleep 1000\n");
            ::chmod((bin + "/" + name).c_str(), 0755);
        }
        std::filesystem::create_directories(dir_.file("users"));
        tvtest::writeText(dir_.file("users/ids"),
                          "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
        ::chmod(dir_.file("users/ids").c_str(), 0600);
        const std::string db = "(DATABASE " + std::string(tvtest::TestDatabase::instance().name().data()) +
                               ") (USER " + std::string(tvtest::envText("DBUSER").data()) + ") (PASSWORD \"******\")";
        tvtest::writeText(dir_.file("cfg/fx.cfg"),
                          "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (DataServer (STRING "
                          "MaxConnections " +
                              std::to_string(kPlaces) + ")))) (DB " + db + ") (CLIENTS (DIRECTORY " +
                              dir_.file("users") + ") (IDFILE " + dir_.file("users/ids") + ") (PASSWORD)))\n");

        // The test's environment (the database's log-in among it), then cvpm's own settings.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PATH=", 0) != 0) env.push_back(*e);
        for (const std::string& setting : fullEnv())
            if (!std::getenv(setting.substr(0, setting.find('=')).c_str())) env.push_back(setting);
        fxPort_ = tvtest::freeTcpPort();
        for (const std::string& setting :
             {"FX_DS_PORT=" + std::to_string(fxPort_), std::string("RS_DS_PORT="), std::string("PURIFY="),
              // The shortest probe interval cvpm takes.
              std::string("FX_ENABLE_PROBE=30"), std::string("CV_ORACLEVERSION=Oracle10g"),
              "CV_DS_PASSWORD=" + probePassword(), std::string("CV_DS_PASSWORD_FILE="),
              "ZANDOR_HOME=" + dir_.str(), "PM_LOGS=" + dir_.str(), "PM_HOME=" + dir_.str(),
              "DS_CONFIG_DIR=" + dir_.file("cfg"), "DS_LOG_DIR=" + dir_.file("log"),
              "PATH=" + bin + ":" + std::string(tvtest::envText("PATH").data())})
            env.push_back(setting);
        cvpm_ = start(port_, env);
        const tvtest::ProgramRun fx = pmlink({"-start", "fx"});
        // The start completes once cvpm itself has logged in to fx, with the same password.
        if (probePassword() == "s3cret")
            ASSERT_NE(fx.out.find("command complete: start fx"), std::string::npos) << fx.out << fx.err << logText();
        else
            ASSERT_TRUE(tvtest::eventually([&] { return count("(fx) started.") >= 1; }, 60000)) << logText();
    }
    // The password cvpm logs in to fx with, its probe as well.
    virtual std::string probePassword() const { return "s3cret"; }
    void TearDown() override {
        holders_.reset();
        if (cvpm_) {
            pmlink({"-stop", "fx"});
            ::kill(cvpm_->pid(), SIGTERM);
            EXPECT_EQ(cvpm_->stop(60000), 0) << logText();
        }
        RWEDBManager::tidy();
    }
    tvtest::ProgramRun pmlink(std::vector<std::string> args) {
        args.insert(args.begin(), {PMLINK, "-service", std::to_string(port_)});
        return tvtest::runProgram(args);
    }
    std::string fxLog() {
        const std::string path = dir_.file("log/fx");
        return std::filesystem::exists(path) ? tvtest::readText(path) : "";
    }
    // fx's pid as the status table shows it.
    std::string fxPid() {
        const std::vector<std::string> row =
            pmtest::tableRow(pmlink({"-once", "-watch"}).out, "fx");
        return row.empty() ? "" : row[2];
    }

    int port_ = tvtest::freeTcpPort();
    int fxPort_ = 0;
    std::unique_ptr<tvtest::ScriptLogin> login_;
    std::unique_ptr<tvtest::Child> cvpm_;
    std::unique_ptr<tvtest::PythonPeer> holders_;
};

TEST_F(BusyFxTest, AFxWhosePlacesAreAllHeldIsLoggedBusyAndNotStopped) {
    const std::string pid = fxPid();
    ASSERT_FALSE(pid.empty()) << logText();
    holders_ = std::make_unique<tvtest::PythonPeer>(
        PEER_DIR "/ds_holders.py",
        std::vector<std::string>{std::to_string(fxPort_), std::to_string(kPlaces - 1), "system", "s3cret"});
    ASSERT_EQ(holders_->readLine(90), "HELD " + std::to_string(kPlaces - 1)) << logText() << fxLog();

    // Three probe cycles (one every 30 s), each refused at its log-in.
    const std::string busy =
        "fxCheck: DataServer busy, probe login refused: Connection refused - too many connections\n";
    EXPECT_TRUE(tvtest::eventually([&] { return count(busy) >= 3; }, 240000)) << logText();
    EXPECT_EQ(fxPid(), pid) << logText();
    EXPECT_EQ(::kill(std::atoi(pid.c_str()), 0), 0) << "fx runs";
    for (const char* line : {"(fx) Sending SIGTERM", "restart of fx", "timeout in probe"})
        EXPECT_EQ(count(line), 0u) << line << "\n" << logText();
}

// A probe whose log-in fx refuses for its password: each cycle logs the probe's failure with
// fx's text, never "busy", and fx is left running.
class WrongProbePasswordTest : public BusyFxTest {
  protected:
    std::string probePassword() const override { return "not-the-password"; }
};

TEST_F(WrongProbePasswordTest, ARefusedProbePasswordIsLoggedAsTheProbesFailureAndStopsNothing) {
    const std::string pid = fxPid();
    ASSERT_FALSE(pid.empty()) << logText();
    const std::string failed = "fxCheck: DataServer probe failed, its login refused: Login Failed\n";
    EXPECT_TRUE(tvtest::eventually([&] { return count(failed) >= 2; }, 160000)) << logText();
    EXPECT_EQ(fxPid(), pid) << logText();
    EXPECT_EQ(::kill(std::atoi(pid.c_str()), 0), 0) << "fx runs";
    for (const char* line : {"busy", "(fx) Sending SIGTERM", "restart of fx"})
        EXPECT_EQ(count(line), 0u) << line << "\n" << logText();
}

}  // namespace
