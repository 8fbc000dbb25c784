// Helpers of the report task tests: a report group whose settings the tests set, a log
// whose stream they read, and the report program stub's record.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hubclient/dsconnection.h"
#include "rgz/reportgroupdata.h"
#include "sysutil/loguser.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace rgztest {

inline std::string str(const RWEString& text) {
    return std::string(text.data(), text.length());
}

inline bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Keeps the log lines and what is written to its stream.
class TestLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { messages += text ? text : ""; }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return stream; }
    int currentExitStatus() override { return 0; }
    std::string text() const { return stream.str() + messages; }

    std::ostringstream stream;
    std::string messages;
};

// The processor's side as the tests set it: a spool folder of its own, the log file name,
// the addresses and the fx connection.
class TestGroup : public ReportGroupData {
  public:
    TestGroup() : spool(dir.file("spool")), logName(dir.file("rgz.log")) {
        ::mkdir(spool.c_str(), 0700);
        jobId = 42;
    }
    int waitForDataLoadTime() override { return wait; }
    RWEString spoolDirectory() override { return spool.c_str(); }
    RWEString logFilename() override { return logName.c_str(); }
    RWEString logDirectory() override { return dir.str().c_str(); }
    LogUser& logUser() override { return log; }
    int dsTimeout() override { return timeoutMs; }
    int timeAlignment() override { return 0; }
    RWEString fxService() override { return fx.c_str(); }
    RWEString rsService() override { return rs.c_str(); }
    RWEString ddsqlService() override { return ddsql.c_str(); }
    RWEString cvpmService() override { return ""; }
    DSConnection& fxDSConnection() override {
        if (!fxConnection) throw std::logic_error("no fx connection in this test");
        return *fxConnection;
    }
    RWEString entityNameForDepend() override { return "ECP"; }

    tvtest::ScratchDir dir;
    std::string spool;
    std::string logName;
    int wait = 720;
    int timeoutMs = 20000;
    std::string fx, rs, ddsql;
    DSConnection* fxConnection = nullptr;
    TestLog log;
};

// The stub's record: its arguments after the program name, and its open descriptors.
struct StubRecord {
    std::vector<std::string> args;
    std::vector<int> fds;
    std::string program;
};

inline StubRecord readRecord(const std::string& path) {
    StubRecord r;
    std::istringstream lines(tvtest::readText(path));
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ARG ", 0) == 0) {
            if (first)
                r.program = line.substr(4);
            else
                r.args.push_back(line.substr(4));
            first = false;
        } else if (line.rfind("FD ", 0) == 0) {
            r.fds.push_back(std::stoi(line.substr(3)));
        }
    }
    return r;
}

// The raw wait status of a child of this process, waiting at most `millis`; -1 when it
// did not end in time.
inline int waitStatusOf(int pid, int millis = tvtest::kBoundMillis) {
    int status = -1;
    const bool ended = tvtest::eventually(
        [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, millis);
    return ended ? status : -1;
}

}  // namespace rgztest
