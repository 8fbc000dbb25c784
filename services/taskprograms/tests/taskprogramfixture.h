// The fixture of the task programs' tests: the test database (rows through an administrator's
// connection, the data-server stand-in over it), the log-in of children through the password
// script's stand-in, a scratch folder, and runs of a program under the stand-in task manager
// (testing/cvtm_peer.py), whose printed frames and exit status are read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testsupport/standintest.h"

namespace tvtest {

struct PeerRun {
    std::vector<std::string> frames;  // the payloads of the frames the program sent
    int exit = -1;                    // the program's exit status
    std::string out;
    std::string err;
};

class TaskProgramTest : public StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<ScriptLogin>();
        set("DBSID", TestDatabase::instance().name().str());
        set("CV_ORACLEVERSION", "Oracle10g");
        set("CV_SERVER", std::nullopt);
        set("FX_DS_PORT", std::nullopt);
        set("PM_DS_TIMEOUT", std::nullopt);
        set("CV_DS_PASSWORD", "stand-in");
        for (const char* s : {"DELETE FROM task_status", "DELETE FROM tm_jobrun", "DELETE FROM active_job",
                              "DELETE FROM active_task", "DELETE FROM task_filename",
                              "DELETE FROM rg_software WHERE id >= 900"})
            execute(s);
    }
    void TearDown() override {
        env.clear();
        login.reset();
        StandInTest::TearDown();
    }

    void set(const char* name, std::optional<std::string> value) {
        env.push_back(std::make_unique<EnvVar>(name, std::move(value)));
    }
    void useStandIn() {
        set("CV_SERVER", "127.0.0.1");
        set("FX_DS_PORT", std::to_string(server->port()));
    }
    // The first column of every row, as text ("NULL" for a null).
    std::vector<std::string> column(const std::string& sql) {
        return tvtest::firstColumn(admin, sql);
    }
    std::string one(const std::string& sql) {
        const auto r = column(sql);
        return r.empty() ? "(none)" : r[0];
    }

    // Runs the program with its arguments under the stand-in task manager ("greet": the
    // greeting, 1003 echoed).
    PeerRun underPeer(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> all{python3(), CVTM_PEER, "greet", program};
        all.insert(all.end(), args.begin(), args.end());
        ProgramOptions options;
        options.limitMillis = 120000;
        const ProgramRun run = runProgram(all, options);
        PeerRun result;
        result.out = run.out;
        result.err = run.err;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("FRAME 4 ", 0) == 0) result.frames.push_back(line.substr(8));
            if (line.rfind("EXIT ", 0) == 0) result.exit = std::stoi(line.substr(5));
        }
        return result;
    }
    std::string log() { return readText(dir.file("task.log")); }

    ScratchDir dir;
    std::unique_ptr<ScriptLogin> login;
    std::vector<std::unique_ptr<EnvVar>> env;
};

inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace tvtest
