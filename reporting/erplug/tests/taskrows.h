// Task rows as the manager's task query gives them, for the tests of the job parts.
#pragma once

#include <memory>
#include <string>

#include "erplug/ertask.h"
#include "kitext/stringcollection.h"

namespace ertest {

struct Row {
    std::string task = "11";
    std::string job = "42";
    std::string jobTime = "2026/12/01 10:00:00";
    std::string state = "1";
    std::string remoteTask = "";
    std::string remoteJob = "";
    std::string remoteSchedule = "";
    std::string remoteGroup = "";
    std::string server = "7";
    std::string remoteStatus = "0";
    std::string remoteMessage = "";
    std::string report = "100";
    std::string reportPath = "/reports/a";
    std::string firstAttempt = "";
    std::string lastAttempt = "";
    std::string attempt = "0";
};

inline RWEStringCollection asRow(const Row& r) {
    RWEStringCollection row;
    for (const std::string* v :
         {&r.task, &r.job, &r.jobTime, &r.state, &r.remoteTask, &r.remoteJob, &r.remoteSchedule,
          &r.remoteGroup, &r.server, &r.remoteStatus, &r.remoteMessage, &r.report, &r.reportPath,
          &r.firstAttempt, &r.lastAttempt, &r.attempt})
        row.insert(v->c_str());
    return row;
}

inline ERTask* newTask(const Row& r) {
    return new ERTask(asRow(r));
}

}  // namespace ertest
