#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "rgz/reporttasks.h"
#include "sysutil/childprocess.h"

namespace {

// A report program inherits only descriptors 0-2: not the task-manager link, not the fx
// socket, not a report server's socket, whoever opened them.
void closeAboveStandardOnExec() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

ChildReportTask::ChildReportTask(ChildProcessManager& manager, ReportGroupData& group,
                                 ReportTaskData data)
    : ReportTask(group, std::move(data)), _manager(manager) {}

ChildReportTask::~ChildReportTask() {
    if (_child) delete _child;
}

void ChildReportTask::setDsString(RWEString text) {
    _dsString = text;
}

RWEString ChildReportTask::dsString() {
    return _dsString;
}

void ChildReportTask::terminate() {
    if (_child) _child->kill(15);
}

void ChildReportTask::processTaskTermination(int status) {
    _status = status;
    if (_child) {
        delete _child;
        _child = nullptr;
        resetProcessClock();
    }
}

int ChildReportTask::status() {
    return _status;
}

int ChildReportTask::pid() {
    return _child ? _child->pid() : -1;
}

int ChildReportTask::monitor() {
    return _child ? 1 : 0;
}

void ChildReportTask::run() {
    const std::string wait = std::to_string(dataLoadWait());
    const std::string task = std::to_string(taskId());
    // A child of an earlier run that was never reported is not left behind.
    delete _child;
    _child = _manager.createManagedChild();

    const std::string prog(program().data(), program().length());
    const std::string ds(_dsString.data(), _dsString.length());
    const std::string spool(spoolFile().data(), spoolFile().length());
    const std::string log(logFile().data(), logFile().length());
    std::vector<std::string> args = {prog,  "-r",   task, "-rds",           ds,  "-tt",
                                     "-sf", spool, "-log", log, "-loaderWaitTime", wait};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    closeAboveStandardOnExec();
    if (_child->fork(prog.c_str(), argv.data(), 0)) {
        startProcessClock();
        countRun();
        return;
    }
    delete _child;
    _child = nullptr;
    throw CvException("failed to fork child repgen process: " + program());
}
