// The real scripts/start with the fx data server's kept port (build/start/run/ports) held by
// another process, a Python listener that accepts connections and never answers: the script
// says that the port is held and by which process instead of a line that fx listens there,
// cvpm answers its status client with fx's row saying the same, only the work that will run
// without fx (and so without the task manager) is announced, the rest named with why it does
// not run (rs's report line hung until its 100 s time-out, a loaded file's alarm job over 5
// minutes, and the enterprise jobs and schedule 2 were announced with no task manager),
// every command line printed for another shell answers or fails within 10 s, and Ctrl-C
// ends everything the start made. The test is the sub-reaper of what the script leaves. The
// script builds its own Release tree build/start first (minutes on a cold compiler cache).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proctable.h"
#include "startfixture.h"
#include "testing/peer.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace {

using starttest::kRoot;
using starttest::kRun;
using starttest::listed;
using starttest::reapOrphans;

// The value of `name` in the run folder's ports file ("" without it).
std::string keptPort(const std::string& name) {
    std::istringstream lines(tvtest::readText(kRun + "/ports"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

class StartHeldPort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        // The sub-reaper only now: the cluster's server is not the start's.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        env = starttest::settings({{"TELVORA_START_PGDATA", cluster.folder()},
                                   {"TELVORA_RUN_DB", "telvora_run"},
                                   {"CV_AG_SERVICE", std::to_string(tvtest::freeTcpPort())}});
        // The ports are chosen once and kept; a first start here gets them as the script
        // chooses them, free loopback ports.
        if (keptPort("FX_DS_PORT").empty()) {
            fs::create_directories(kRun);
            std::string ports;
            for (const char* name : {"FX_DS_PORT", "RS_DS_PORT", "PM_PORT", "FX_EVENT_PORT"})
                ports += std::string(name) + "=" + std::to_string(tvtest::freeTcpPort()) + "\n";
            ASSERT_TRUE(tvtest::writeText(kRun + "/ports", ports));
        }
    }
    void TearDown() override {
        if (script && !ended()) {
            ::kill(script->pid(), SIGINT);
            tvtest::eventually([&] { return ended(); }, 150000);
        }
        for (const auto& [pid, name] : proctable::liveBelow(::getpid()))
            if (!holder || pid != holder->pid()) ::kill(pid, SIGKILL);
        if (script) script->stop();
        holder.reset();
        tvtest::eventually([] {
            reapOrphans(0);
            return proctable::liveBelow(::getpid()).empty();
        });
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    bool ended() {
        return proctable::processTable().count(script->pid()) == 0 ||
               proctable::processTable()[script->pid()].state == 'Z';
    }
    std::string output() { return tvtest::readText(out.file("start.out")); }
    // The first line of the output that begins with `head`, "" while there is none.
    std::string line(const std::string& head) {
        // Built without a chain of temporaries (gcc's -O3 takes one for an overlapping copy).
        std::string text(1, '\n'), marker(1, '\n');
        text += output();
        marker += head;
        const size_t at = text.find(marker);
        return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }

    tvtest::PrivateCluster cluster;
    tvtest::ScratchDir out;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::Child> holder;
    std::unique_ptr<tvtest::Child> script;
};

TEST_F(StartHeldPort, TheHeldFxPortIsReportedWithItsHolderAndCtrlCEndsEverything) {
    const std::string port = keptPort("FX_DS_PORT");
    ASSERT_FALSE(port.empty());
    // The holder: accepts every connection and keeps it, answering nothing.
    holder = std::make_unique<tvtest::Child>(std::vector<std::string>{
        tvtest::python3(), "-c",
        "import socket, sys\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "s.listen()\n"
        "print('listening', flush=True)\n"
        "kept = []\n"
        "while True:\n"
        "    kept.append(s.accept()[0])\n",
        port});
    ASSERT_EQ(holder->readLine(20), "listening") << "port " << port << " could not be held";
    const std::string held = "port " + port + " is held by another process: pid " + std::to_string(holder->pid()) +
                             " (" + proctable::commandOf(holder->pid()) + ")";

    script = std::make_unique<tvtest::Child>(std::vector<std::string>{
        "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", SCRIPTS_DIR "/start", out.file("start.out")});
    // The first start builds build/start.
    ASSERT_TRUE(tvtest::eventually([&] { return !line("== the fx data server ").empty() || ended(); }, 1500000))
        << output();
    EXPECT_EQ(line("== the fx data server "), "== the fx data server did not start: cvpm gave it up: " + held +
                                                  " (see " + kRun + "/zandor/ds/log and " + kRun + "/pm)")
        << output();
    EXPECT_EQ(output().find("== the fx data server listens on"), std::string::npos) << output();

    // cvpm answers its status client; fx's row says the same, the whole reason.
    const tvtest::ProgramRun status = tvtest::runProgram(
        {(kRoot / "build/start/bin/pmlink").string(), "-service", keptPort("PM_PORT"), "-once", "-watch"});
    std::string fx;
    std::istringstream rows(status.out);
    for (std::string row; std::getline(rows, row);)
        if (row.rfind("      fx |", 0) == 0) fx = row;
    EXPECT_NE(fx.find("|    failed | " + held), std::string::npos) << status.out << status.err;

    ASSERT_TRUE(tvtest::eventually([&] { return !line("   Ctrl-C stops cvpm").empty() || ended(); }, 300000))
        << output();
    // Only the work that runs without fx and the task manager is announced; the rest is named.
    const std::string text = output();
    for (const char* unannounced :
         {"queries/report.xml", "takes SOFTALARM jobs", "/traplisten -port", "queue_dictionary_import",
          "queue_publication", "sample_cell_day_totals", "/dsping ", "== the sample's study job",
          "== the sample's report group"})
        EXPECT_EQ(text.find(unannounced), std::string::npos) << unannounced << "\n" << text;
    EXPECT_EQ(line("== the report data server rs listens on 127.0.0.1:" + keptPort("RS_DS_PORT")),
              "== the report data server rs listens on 127.0.0.1:" + keptPort("RS_DS_PORT") +
                  ", but its reports need the fx data server, which does not run: no report runs")
        << text;
    EXPECT_NE(line("== the threshold-alarm engine (thresholdwatch) runs on port ")
                  .find(", but its jobs read their values through rs's reports, and the fx data server does not run:"
                        " a file loaded meanwhile gets a line instead of its alarm job (once fx and rs run, each"
                        " loaded file gets its job)"),
              std::string::npos)
        << text;
    EXPECT_NE(line("== the task manager (tm) does not run: "), "") << text;
    // Every printed command line answers or fails within 10 s (20 here, a loaded machine's
    // margin); a line that follows a log runs until it is ended, having printed it.
    const std::vector<std::string> commands = starttest::commandLines(text);
    EXPECT_GE(commands.size(), 8u) << text;
    // The aggregation's result reader runs once the day of the dropped file is aggregated.
    std::string aggregated;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        if (command.find("agresultreader") != std::string::npos) {
            aggregated = command;
            continue;
        }
        const bool follows = starttest::followsForever(command);
        const tvtest::ProgramRun run = starttest::runAsPrinted(command, out.str(), follows ? 3000 : 20000);
        EXPECT_TRUE(follows ? run.timedOut && !run.out.empty() : !run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.err.find("syntax error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("No such file or directory"), std::string::npos) << run.err;
    }
    // The work announced runs: the file the printed line dropped in is loaded, and each day of
    // it aggregated.
    EXPECT_TRUE(tvtest::eventually([&] {
        const std::string now = output();
        const size_t at = now.find("\n== aggregating the day 2004/03/05 00:00:00 of MSC1.20040305101500.k9strip");
        return at != std::string::npos && now.find("Job Finished", at) != std::string::npos;
    }, 240000)) << output();
    EXPECT_FALSE(aggregated.empty()) << text;
    if (!aggregated.empty()) {
        const tvtest::ProgramRun result = starttest::runAsPrinted(aggregated, out.str(), 20000);
        EXPECT_EQ(result.status, 0) << aggregated << "\n" << result.out << result.err;
    }
    // That file has no alarm job while fx does not run, and a line says so (nothing did).
    // (A file moved to ok beside one of its name from an earlier start gets a suffix.)
    const std::string noJob = "== no alarm job for MSC1.20040305101500.k9strip";
    EXPECT_TRUE(tvtest::eventually([&] { return !line(noJob).empty(); }, 60000)) << output();
    EXPECT_NE(line(noJob).find("): cvpm does not run fx (failed); a job needs sa, rs and fx"), std::string::npos)
        << output();

    // The port freed and every service started by the printed pmlink line (its set "all",
    // as its remark offers): a file loaded then gets its alarm job, which ends, its task log
    // under its id (what this job wrote: the run folder keeps the logs of earlier starts).
    holder.reset();
    std::string pmlink;
    for (const std::string& command : commands)
        if (command.find("/pmlink -service ") != std::string::npos && command.find(" -stop tm -start tm") != std::string::npos)
            pmlink = command.substr(0, command.find(" -stop tm -start tm")) + " -start all";
    ASSERT_FALSE(pmlink.empty()) << text;
    const tvtest::ProgramRun started = starttest::runAsPrinted(pmlink, out.str(), 300000);
    EXPECT_EQ(started.status, 0) << pmlink << "\n" << started.out << started.err;
    EXPECT_NE(started.out.find("command complete: start all"), std::string::npos) << started.out << started.err;
    const std::string saLogs = kRun + "/zandor/sa/log";
    std::map<std::string, size_t> before;
    for (const auto& e : fs::directory_iterator(saLogs)) before[e.path().string()] = tvtest::readText(e.path().string()).size();
    ASSERT_TRUE(tvtest::writeText(kRun + "/incoming/MSC1.20040305110000.k9strip",
                                  tvtest::readText((kRoot / "sample/MSC1.20040305110000.k9strip").string())));
    const std::string jobHead = "\n== alarm job ";
    const std::string jobFor = " for MSC1.20040305110000.k9strip";
    std::string job;
    EXPECT_TRUE(tvtest::eventually([&] {
        const std::string now = output();
        for (size_t at = now.find(jobHead); at != std::string::npos; at = now.find(jobHead, at + 1)) {
            const size_t id = at + jobHead.size(), end = now.find(' ', id);
            if (now.compare(end, jobFor.size(), jobFor) != 0) continue;
            job = now.substr(id, end - id);
            return now.find("job " + job + ": Job Finished\n", at) != std::string::npos;
        }
        return false;
    }, 300000)) << output();
    ASSERT_FALSE(job.empty()) << output();
    EXPECT_EQ(output().find("== no alarm job for MSC1.20040305110000.k9strip"), std::string::npos) << output();
    // The engine's task log of the job: its report ran through rs and fx, and the task ended.
    std::string taskLog;
    for (const auto& e : fs::directory_iterator(saLogs))
        if (e.path().filename().string().rfind("SA_" + job + "_", 0) == 0)
            taskLog += tvtest::readText(e.path().string()).substr(before[e.path().string()]);
    EXPECT_NE(taskLog.find("Job Id = " + job + "\n"), std::string::npos) << taskLog;
    EXPECT_NE(taskLog.find("|Finished report "), std::string::npos) << taskLog;
    EXPECT_NE(taskLog.find("|Finished task "), std::string::npos) << taskLog;

    // Ctrl-C: the script stops cvpm, which stops every service, without the kill; then
    // nothing the start made runs on.
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    EXPECT_TRUE(tvtest::eventually([&] { return ended(); }, 150000)) << output();
    EXPECT_NE(output().find("== cvpm and its services have stopped"), std::string::npos) << output();
    EXPECT_EQ(output().find("cvpm did not stop within 90 s"), std::string::npos) << output();
    std::map<pid_t, std::string> left;
    EXPECT_TRUE(tvtest::eventually([&] {
        reapOrphans(script->pid());
        left = proctable::liveBelow(::getpid());
        return left.empty();
    }, 30000)) << "running on: " << listed(left);
}

}  // namespace
