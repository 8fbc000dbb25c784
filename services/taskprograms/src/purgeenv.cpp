#include "taskprograms/purgeenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "sysutil/args.h"
#include "sysutil/directory.h"

namespace {

RWEString decimal(int value) {
    return RWEString(std::to_string(value));
}

// An open directory descriptor, closed with its holder.
class DirFd {
  public:
    explicit DirFd(int fd = -1) : _fd(fd) {}
    ~DirFd() {
        if (_fd >= 0) ::close(_fd);
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    int get() const { return _fd; }
    // Takes over the descriptor of `other`.
    void take(DirFd& other) {
        std::swap(_fd, other._fd);
    }

  private:
    int _fd;
};

int openDirAt(int at, const char* name) {
    int fd;
    do fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

enum class Folder { Open, Missing, NotPrivate };

// Opens "/tmp/<user>" one component at a time without following a link. It must be a
// directory of the effective user that neither group nor others may write, since "/tmp"
// lets anybody plant a link or a folder of their own under that name.
Folder openPrivateFolder(const char* user, DirFd& out) {
    if (!*user || std::strchr(user, '/') || !std::strcmp(user, ".") || !std::strcmp(user, ".."))
        return Folder::NotPrivate;
    const DirFd root(openDirAt(AT_FDCWD, "/"));
    if (root.get() < 0) return Folder::NotPrivate;
    const DirFd tmp(openDirAt(root.get(), "tmp"));
    if (tmp.get() < 0) return errno == ENOENT ? Folder::Missing : Folder::NotPrivate;
    DirFd folder(openDirAt(tmp.get(), user));
    if (folder.get() < 0) return errno == ENOENT ? Folder::Missing : Folder::NotPrivate;
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return Folder::NotPrivate;
    out.take(folder);
    return Folder::Open;
}

}  // namespace

PurgeEnv::PurgeEnv(Selector* selector) : TaskProgramEnv(selector) {
    _dsTimeout = 90000;
}

PurgeEnv::~PurgeEnv() {
    _purgeActions.clear();
    _purgeTaskIds.clear();
    _dsConnection.reset();
}

void PurgeEnv::tidy() {
    setExitStatus(-1);
    log((preamble() + "Terminating early.\n").data(), 2);
    TaskEnv::tidy();
}

void PurgeEnv::doUsage() {
    std::cerr << "usage: " << "purgetask -socket {tmFD} -scheduleId {schedId} -jobId {jid} " << "-taskType {ttype}"
              << std::endl;
}

RWEString PurgeEnv::preamble() {
    return RWEString("purgetask: [") + decimal(_jobId) + "] " + TaskEnv::preamble();
}

int PurgeEnv::startup(Args& args) {
    if (!TaskEnv::startup(args)) {
        setExitStatus(-1);
        return 0;
    }
    if (!initFxServiceInfo()) {
        setExitStatus(-1);
        return 0;
    }
    log((preamble() + "RG Purge starting.\n").data(), 2);
    int result = 0;
    try {
        registerWithProcessManager("purgetask", "purge of job " + decimal(_jobId));
        _dsConnection = std::make_unique<DSConnection>(_fxService, _dsTimeout, logUser(), 1);
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        const RWEString sql = taskConfigQuery();
        query.addSql(sql, CvXMLQuery::_EMPTY);
        log((preamble() + "Task Config Query = " + sql + "\n").data(), 2);
        const SmartPtr<CvXMLElement> answer(_dsConnection->runQuery(&query.element()));
        if (processTaskConfigQuery(answer.get())) result = process();
    } catch (const RWxmsg& e) {
        log((preamble() + "Startup: " + e.why() + "\n").data(), 2);
        setExitStatus(-1);
        return 0;
    }
    if (result == 0) setExitStatus(-1);
    return result;
}

int PurgeEnv::initFxServiceInfo() {
    if (const char* seconds = std::getenv("PM_DS_TIMEOUT"))
        // Seconds kept within what milliseconds in an int can hold.
        _dsTimeout = std::max(
            90000, 1000 * static_cast<int>(
                              rwLeadingInteger(seconds, INT_MIN / 1000, INT_MAX / 1000).value));
    const int formed = formFxService();
    log((preamble() + "fxService: " + _fxService + "    dsTimeout: " + decimal(_dsTimeout) + "\n").data(), 2);
    return formed;
}

RWEString PurgeEnv::taskConfigQuery() const {
    // The job id is an integer: nothing but digits and a sign reach the statement. The rows
    // come in id order, so that the batches of the deletes are the same on every run. A
    // task without a cleanup time of its own ages with its job.
    const RWEString job = decimal(_jobId);
    return "select Task_FileName.Id, Task_FileName.filename, Task_FileName.TaskId FROM Task_Filename, "
           "active_task, active_job sched WHERE     Task_FileName.TaskId = active_task.task_Id AND "
           "coalesce(active_task.cleanup_time, (select own.cleanup_time from active_job own where own.job_id = "
           "active_task.job_id)) < sched.job_time AND sched.job_id = " +
           job +
           " UNION "
           "select task_FileName.Id, task_FileName.filename, Task_FileName.TaskId FROM task_Filename, "
           "active_job old, active_job sched WHERE     task_FileName.JobId = old.job_id AND "
           "task_FileName.TaskId is null AND old.cleanup_time < sched.job_time AND sched.job_id = " +
           job + " order by 1";
}

int PurgeEnv::configureTasks(const CvXMLElement& answer) {
    for (const RWEString& text : table1Rows(answer)) {
        Tokenizer row(text, 0);
        addTask(row);
        log((preamble() + "PURGEINFO: " + text + "\n").data(), 2);
    }
    return 1;
}

void PurgeEnv::addTask(Tokenizer& row) {
    const RWEString id = row.next('|');
    const RWEString fileName = row.next('|');
    const RWEString taskId = row.next('|');
    _purgeActions.push_back(std::make_unique<PurgeAction>(rwLeadingInt(id.data()), fileName));
    if (taskId.isNull()) return;
    const int task = rwLeadingInt(taskId.data());
    if (std::find(_purgeTaskIds.begin(), _purgeTaskIds.end(), task) == _purgeTaskIds.end())
        _purgeTaskIds.push_back(task);
}

int PurgeEnv::process() {
    int ok = 1;
    for (const auto& action : _purgeActions) {
        const RWEString name = action->filename();
        if (name.isNull()) continue;
        log((preamble() + "Purging file: " + name + "\n").data(), 2);
        if (::unlink(name.data()) == 0 || errno == ENOENT) {
            action->setUnlinked();
        } else {
            logError((preamble() + "Error unlinking file: " + std::strerror(errno) + "\n").data(), nullptr);
            ok = 0;
        }
    }
    purgeJob();
    clearTmpGateways();
    if (ok)
        sendStatus(-1, 4, "Purge complete");
    else
        sendStatus(-1, 5, "Purge failed");
    sendFinalStatus();
    return ok;
}

void PurgeEnv::purgeJob() {
    if (unlinkedFileCount() == 0 || _purgeActions.empty()) return;
    for (size_t from = 0; from < _purgeActions.size(); from += kBatch) {
        RWEString ids;
        const size_t to = std::min(_purgeActions.size(), from + kBatch);
        for (size_t i = from; i < to; ++i) {
            if (!_purgeActions[i]->isUnlinked()) continue;
            if (!ids.isNull()) ids += ", ";
            ids += decimal(_purgeActions[i]->Id());
        }
        if (ids.isNull()) continue;
        try {
            CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
            query.startTransaction();
            query.addSql("delete from task_filename where id in (" + ids + ")", CvXMLQuery::_EMPTY);
            query.endTransaction();
            const SmartPtr<CvXMLElement> answer(_dsConnection->runQuery(&query.element()));
        } catch (const RWxmsg& e) {
            log((preamble() + "purgeJob: " + e.why() + "\n").data(), 2);
        }
    }
}

void PurgeEnv::clearTmpGateways() {
    const char* user = std::getenv("DBUSER");
    if (!user) {
        logError("Error. $DBUSER not set. Cannot clean /tmp gateway files.\n", nullptr);
        return;
    }
    const RWEString base = RWEString("/tmp/") + user;
    DirFd folder;
    const Folder state = openPrivateFolder(user, folder);
    if (state == Folder::NotPrivate) {
        logError(("Error. " + base + " is not a private folder of this user; gateway files not cleaned.\n").data(),
                 nullptr);
        return;
    }
    for (const int task : _purgeTaskIds) {
        for (const char* kind : {"ts", "bh"}) {
            const RWEString name = RWEString(kind) + decimal(task);
            log((preamble() + "Checking " + base + "/" + name + " is clean.\n").data(), 2);
            if (state != Folder::Open) continue;
            // Only a directory itself is removed; a link in its place is neither followed
            // nor removed.
            struct stat st {};
            if (::fstatat(folder.get(), name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                Directory::deepDeleteAt(folder.get(), name.data());
        }
    }
}

int PurgeEnv::unlinkedFileCount() const {
    return static_cast<int>(std::count_if(_purgeActions.begin(), _purgeActions.end(),
                                          [](const auto& action) { return action->isUnlinked(); }));
}

void PurgeEnv::sendFinalStatus() {
    loopback(false);
}
