// The command server of the tests: a dispatcher loop on its own thread, the job generator
// whose queue a drainer empties (each job noted, then destroyed, which ends its
// connection), and Python clients (agcommandclient.py) run side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aggcore/agclientserver.h"
#include "aggcore/agjob.h"
#include "kit/time.h"
#include "sockipc/dispatcher.h"
#include "testing/peer.h"

namespace agtest {

struct SeenJob {
    int id;
    RWTime time;
    int tasks;
};

class CommandServer {
  public:
    CommandServer() {
        server = std::make_unique<CvAgClientServer>(generator, "0", &selector);
        loop = std::thread([this] {
            while (!stop) selector.dispatch(50);
        });
        drainer = std::thread([this] {
            while (!stop) {
                if (CvAgJob* job = generator.dequeueJob(0)) {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        jobs.push_back(SeenJob{job->jobId(), job->jobTime(), job->numTasks()});
                    }
                    delete job;
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~CommandServer() {
        stop = true;
        loop.join();
        drainer.join();
        server.reset();
    }
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    // The lines each client reported, by client.
    std::vector<std::vector<std::string>> run(const std::vector<std::string>& specs) {
        std::vector<std::string> args = {std::to_string(server->port())};
        args.insert(args.end(), specs.begin(), specs.end());
        const char* source = std::getenv("TELVORA_SOURCE_DIR");
        tvtest::PythonPeer peer(
            std::string(source ? source : ".") + "/aggregation/aggcore/tests/agcommandclient.py",
            args);
        std::string output;
        peer.finish(90, &output);
        std::vector<std::vector<std::string>> out;
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("CLIENT ", 0) == 0)
                out.emplace_back();
            else if (line != "END" && !out.empty())
                out.back().push_back(line);
        }
        return out;
    }
    std::vector<SeenJob> seen() {
        std::lock_guard<std::mutex> hold(lock);
        return jobs;
    }

    CvAgJobGenerator generator;
    Selector selector;
    std::unique_ptr<CvAgClientServer> server;

  private:
    std::atomic<bool> stop{false};
    std::thread loop;
    std::thread drainer;
    std::mutex lock;
    std::vector<SeenJob> jobs;
};

// A status frame as the client script prints it.
inline std::string statusLine(int job, int task, const std::string& text, int exitCode) {
    return "FRAME <AGGREGATOR Job=\"" + std::to_string(job) + "\" Task=\"" + std::to_string(task) +
           "\">\\n   <MSG Status=\"" + text + "\"\\n        ExitCode=\"" +
           std::to_string(exitCode) + "\"/>\\n</AGGREGATOR>";
}

}  // namespace agtest
