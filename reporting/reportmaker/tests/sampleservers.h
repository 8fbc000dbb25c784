// The sample's data servers on the test database, as scripts/start runs them: the sample's
// SQL files loaded, the fx data server over the sample's gateway (the cells' instance names
// among it) and the report data server rs over sample/rs.cfg (the reportmaker plug-in), each
// with its own user folder, in a scratch folder that is the working folder while it lives.
// The including test program defines SOURCE_DIR, DATASERVER_PROGRAM and PLUGIN_DIR.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace sampletest {

inline const std::string kSource = SOURCE_DIR;

inline std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& tokens) {
    for (const auto& [from, to] : tokens)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

struct SampleServers {
    // The sample's site, dictionary, scenarios and reports on the test database with the
    // 10:00 rows of cells 101 and 102, the servers' folders and user files, and the
    // environment they run in (TZ UTC, the servers' password, the report folders).
    void prepareSample() {
        db = tvtest::TestDatabase::instance().name().data();
        for (const char* file : {"site.sql", "dictionary.sql", "scenarios.sql", "reports.sql"})
            ASSERT_EQ(psql({"-f", kSource + "/sample/" + file}), "") << file;
        ASSERT_EQ(psql({"-c", "TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:00', 250, 12),"
                              " ('102', '2004-03-05 10:00', 310, 0)"}),
                  "");
        for (const char* folder : {"rg/spool", "rg/log", "fxusers", "rsusers", "All"})
            std::filesystem::create_directories(dir.file(folder));
        // The report gateway's class "All" reads All/All.txt in the server's working folder
        // (scripts/start writes it into the run folder, where the servers run).
        dir.write("All/All.txt", "1\n");
        for (const char* users : {"fxusers", "rsusers"}) {
            const std::string file = dir.write(std::string(users) + ".ids",
                                               "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
            ::chmod(file.c_str(), 0600);
        }
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", PLUGIN_DIR));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_SPOOLDIR", dir.file("rg/spool")));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_LOGS", dir.file("rg/log")));
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", db));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD", "s3cret"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD_FILE", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DEVELOPMENT", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("TZ", "UTC"));
    }
    void stopServers() {
        rs.reset();
        fx.reset();
        fxPort.reset();
        env.clear();
    }
    // psql on the test database; "" or its error.
    std::string psql(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db});
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        return run.status == 0 ? "" : run.err + run.out;
    }
    // The one value a query answers, as psql prints it.
    std::string value(const std::string& sql) const {
        const tvtest::ProgramRun run = tvtest::runProgram({"/usr/bin/psql", "-X", "-A", "-t", "-d", db, "-c", sql});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    }
    tvtest::ProgramRun dsquery(int port, const std::string& file) const {
        return tvtest::runProgram({kSource + "/scripts/dsquery", std::to_string(port), file},
                                  tvtest::ProgramOptions{120000, "", false});
    }
    // The sample's file with the tokens scripts/start fills in, into the folder.
    std::string copySample(const std::string& name, const std::string& users) const {
        return dir.write(name, replaced(tvtest::readText(kSource + "/sample/" + name),
                                        {{"@DS_CONFIG_DIR@", dir.str()},
                                         {"@DS_LOG_DIR@", dir.str()},
                                         {"@DS_USER_DIR@", dir.file(users)},
                                         {"@DS_USER_FILE@", dir.file(users + ".ids")},
                                         {"@RUN_DB@", db},
                                         {"@DBUSER@", tvtest::envText("DBUSER").data()},
                                         {"@ROOT@", kSource}}));
    }
    std::string logs() const {
        std::string all = tvtest::readText(dir.file("fx.err")) + tvtest::readText(dir.file("rs.err"));
        for (const auto& e : std::filesystem::directory_iterator(dir.str())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("rs.2", 0) == 0 || name.rfind("fx.2", 0) == 0) all += tvtest::readText(e.path().string());
        }
        return all;
    }

    // The fx data server over the sample's gateway and the report data server over
    // sample/rs.cfg; FX_DS_PORT names fx while they run.
    void startServers() {
        copySample("fx.gw", "fxusers");
        const std::string fxConfig = dir.write(
            "fxmin.cfg", "(DATASERVER (CONFIGURATION fx (VALUES (STRING DataService 0) (STRING LogFile " +
                             dir.file("fx") + "))) (GATEWAY " + dir.file("fx.gw") + ") (DB (DATABASE " + db +
                             ") (USER " + std::string(tvtest::envText("DBUSER").data()) +
                             ") (PASSWORD \"******\")) (CLIENTS (DIRECTORY " + dir.file("fxusers") + ") (IDFILE " +
                             dir.file("fxusers.ids") + ") (PASSWORD)))");
        fx = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, fxConfig, dir.file("fx.err"));
        ASSERT_GT(fx->port(), 0) << logs();
        fxPort = std::make_unique<tvtest::EnvVar>("FX_DS_PORT", std::to_string(fx->port()));
        copySample("rsqueries.xml", "rsusers");
        const std::string rsConfig = copySample("rs.cfg", "rsusers");
        rs = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, rsConfig, dir.file("rs.err"));
        // Its dictionary is configured by its own start-up (the stored DD query runs on
        // start), so a server started again is ready without a query from outside.
        ASSERT_GT(rs->port(), 0) << logs();
    }

    std::string db;
    std::unique_ptr<tvtest::EnvVar> fxPort;
    tvtest::ScratchDir dir{tvtest::ScratchDir::Enter};
    tvtest::ScriptLogin login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::DataServerChild> fx;
    std::unique_ptr<tvtest::DataServerChild> rs;
};

}  // namespace sampletest
