// The front of the alarm pipeline for the tests: the job generator with its command
// server on a free loopback port, a stage standing in for the report engine (it takes
// each job, clears its tasks' failed marks as the archive loader does, and hands the
// tasks on), and the task sink. The job ids in the order the stage took them are kept.
#pragma once

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/taskproducer.h"
#include "alarminputs/clientserver.h"
#include "alarminputs/jobgenerator.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "testing/peer.h"

namespace alarminputstest {

class PassStage : public CvSaTaskProducer {
  public:
    explicit PassStage(CvSaJobProducer& input) : _input(input) {}
    ~PassStage() override { shutdown(); }

    std::vector<int> jobIds() {
        std::lock_guard<std::mutex> guard(_lock);
        return _jobIds;
    }

  protected:
    void run() override {
        for (;;) {
            rwServiceCancellation();
            CvSaJob* job = _input.dequeueJob(1);
            if (!job) continue;
            {
                std::lock_guard<std::mutex> guard(_lock);
                _jobIds.push_back(job->jobId());
            }
            RWOrdered tasks;
            job->getTasks(tasks);
            if (tasks.entries() == 0) {
                delete job;
                continue;
            }
            for (size_t i = 0; i < tasks.entries(); ++i) {
                auto* task = static_cast<CvSaTask*>(tasks.at(i));
                task->setFailed(0);
                enqueueTask(task);
            }
        }
    }

  private:
    CvSaJobProducer& _input;
    std::mutex _lock;
    std::vector<int> _jobIds;
};

// Stages started from the sink backwards and stopped from the input forwards.
struct Pipeline {
    Pipeline() : pass(generator), sink(pass) {
        server = new CvSaClientServer(generator, "0", &generator);
        generator.addInput(server);
        sink.startup();
        pass.startup();
        generator.startup();
    }
    ~Pipeline() { stop(); }
    void stop() {
        generator.shutdown();
        pass.shutdown();
        sink.shutdown();
    }
    std::string port() const { return std::to_string(server->port()); }

    CvSaJobGenerator generator;
    CvSaClientServer* server = nullptr;
    PassStage pass;
    CvSaTaskSink sink;
};

// A text as a JSON string, and back (the escapes the client writes).
inline std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string unjson(const std::string& text) {
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'u') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else
            out += e;
    }
    return out;
}

// One client of the script: its request, how it sends it, and what it saw.
struct Client {
    std::string text;
    std::string mode = "whole";
    double delay = 0;
    std::vector<std::string> frames;
    bool eof = false;
    double eofSeconds = -1;
};

// Runs the clients at once and fills in what each saw.
inline void runClients(const std::string& script, const std::string& port,
                       std::vector<Client>& clients, int seconds = 60) {
    std::string specs = "[";
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i) specs += ",";
        std::ostringstream delay;
        delay << clients[i].delay;
        specs += "{\"text\":" + json(clients[i].text) + ",\"mode\":\"" + clients[i].mode +
                 "\",\"delay\":" + delay.str() + "}";
    }
    specs += "]";
    tvtest::PythonPeer peer(script, {port, specs});
    std::string output;
    peer.finish(seconds, &output);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 2 || line[0] != 'C') continue;
        const size_t blank = line.find(' ');
        const size_t index = std::stoul(line.substr(1, blank - 1));
        if (index >= clients.size()) continue;
        const std::string rest = line.substr(blank + 1);
        if (rest.rfind("FRAME ", 0) == 0) clients[index].frames.push_back(unjson(rest.substr(6)));
        if (rest.rfind("EOF ", 0) == 0) {
            clients[index].eof = true;
            clients[index].eofSeconds = std::stod(rest.substr(4));
        }
    }
}

inline std::string status(int job, int task, const std::string& text, int exitCode) {
    return "<SOFTALARM Job=\"" + std::to_string(job) + "\" Task=\"" + std::to_string(task) +
           "\">\n   <MSG Status=\"" + text + "\"\n        ExitCode=\"" + std::to_string(exitCode) +
           "\"/>\n</SOFTALARM>";
}

}  // namespace alarminputstest
