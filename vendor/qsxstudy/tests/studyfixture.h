// The fixture of the HOM and administrative study tests: the small network of the private
// cluster (system 1 "Sys A" with ECP 1-7 "ECP 7/A", instance 107, on host omp1), the
// stand-in operations host, and a processor set up in-process: its link on a socket pair
// (the test reads the status lines at the far end), its query connection on the test
// database, its data server on the stand-in and the remote programs' output in its log.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbext/localxmlquery.h"
#include "hubclient/dsconnection.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "sysutil/args.h"
#include "sysutil/loguser.h"
#include "testing/database.h"
#include "testing/opshost.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testsupport/standintest.h"

namespace studytest {

inline std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

inline bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class KeptLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { kept += text ? text : ""; }
    ErrorResponse logError(const char* text, const char*) override {
        kept += text ? text : "";
        return ErrorResponse(1, 0);
    }
    int currentExitStatus() override { return 0; }
    std::ostream& errorStream() override { return std::cerr; }
    std::string kept;
};

// The task manager's end of the link: framed text messages.
class ManagerEnd {
  public:
    explicit ManagerEnd(int fd) : _fd(fd) {}
    void send(const std::string& text) const {
        std::string frame(8, '\0');
        frame[0] = 4;
        const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
        std::memcpy(&frame[4], &length, 4);
        frame += text;
        (void)!::write(_fd, frame.data(), frame.size());
    }
    // What came so far, waiting up to `seconds` for `wanted` frames.
    std::vector<std::string> frames(size_t wanted, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            take();
            if (_texts.size() >= wanted || std::chrono::steady_clock::now() > end) break;
            pollfd p{_fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        std::vector<std::string> out;
        out.swap(_texts);
        return out;
    }

  private:
    void take() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) _bytes.append(buffer, static_cast<size_t>(n));
        while (_bytes.size() >= 8) {
            uint32_t length;
            std::memcpy(&length, &_bytes[4], 4);
            length = ntohl(length);
            if (_bytes.size() < 8 + length) break;
            _texts.push_back(_bytes.substr(8, length));
            _bytes.erase(0, 8 + length);
        }
    }
    int _fd;
    std::string _bytes;
    std::vector<std::string> _texts;
};

class StudyFixture : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        host = std::make_unique<tvtest::OpsHost>();
        QSXConnection::readEnvironment();
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
              "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM active_task",
              "DELETE FROM active_job", "DELETE FROM task_status", "DELETE FROM qsx_stopcommands",
              "DELETE FROM qsx_tasklist", "DELETE FROM qsx_study", "DELETE FROM qsx_homstudy",
              "DELETE FROM pm_scenario_instance", "DELETE FROM PM_Scenario",
              "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP')",
              "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
              "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
              " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7')",
              "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
              " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n')",
              "INSERT INTO PM_Scenario (Id, Name) VALUES (5, 'five')",
              "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 1, 100)",
              "INSERT INTO active_job (job_id) VALUES (42)"}) {
            execute(sql);
        }
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("logs").c_str(), 0700);
        query = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
        proc = std::make_unique<QSXProcessor>(nullptr);
        selector = std::make_unique<QSXSelector>(*proc);
        proc->setSelector(selector.get());
        pair = std::make_unique<tvtest::Pair>();
        manager = std::make_unique<ManagerEnd>(pair->far);
        manager->send("cvtm.greetings");
        logFile = dir.file("qsx.log");
        std::vector<std::string> words{"qsx", "-socket", std::to_string(pair->near), "-l", logFile, "-jobId", "42",
                                       "-taskType", "40"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        Args args(static_cast<int>(words.size()), argv.data());
        pair->near = -1;  // the processor's link owns it now
        ASSERT_EQ(proc->startLink(args), 1);
        proc->setDirectories(dir.file("spool").c_str(), dir.file("logs").c_str());
        proc->localQuery = query.get();
        dataServer = std::make_unique<DSConnection>(server->address().c_str(), 30000, *proc, 1);
        proc->dataServer = dataServer.get();
        out = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        QSXProcessRunner::outputDescriptors(out, out);
        QSXProcessRunner::clearAbort();
    }
    void TearDown() override {
        QSXProcessRunner::outputDescriptors(1, 2);
        if (out >= 0) ::close(out);
        dataServer.reset();
        selector.reset();
        proc.reset();
        query.reset();
        StandInTest::TearDown();
        host.reset();
    }
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    std::string logText() { return tvtest::readText(logFile); }

    std::unique_ptr<tvtest::OpsHost> host;
    tvtest::ScratchDir dir;
    KeptLog log;
    std::string logFile;
    int out = -1;
    std::unique_ptr<LocalXMLQueryConnection> query;
    std::unique_ptr<tvtest::Pair> pair;
    std::unique_ptr<ManagerEnd> manager;
    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<QSXSelector> selector;
    std::unique_ptr<DSConnection> dataServer;
};

}  // namespace studytest
