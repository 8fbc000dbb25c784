#include "erplug/erfileharvester.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "eranswer.h"
#include "erplug/ermanager.h"
#include "erplug/erremotejob.h"
#include "erplug/erreportengine.h"
#include "erplug/ertask.h"
#include "kitext/exception.h"
#include "paramsets/tracelevel.h"
#include "qiface/xmlquery.h"
#include "sysutil/uniquename.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceSwitch harvesterTrace("Trace.ERFileHarvester");

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}


// The first column of the first row, or CvException with `none`.
RWEString firstName(const SmartPtr<DSQueryResult>& result, const char* none) {
    if (!result.get() || result->entries() == 0) throw CvException(none);
    return result->row(0).getString(0);
}

}  // namespace

ERFileHarvester::ERFileHarvester(ERManager& manager) : manager_(manager) {
    harvesterTrace.refresh();
}

ERFileHarvester::~ERFileHarvester() = default;

RWEString ERFileHarvester::home() {
    const char* value = std::getenv("ZANDOR_HOME");
    return RWEString(value ? value : ".");
}

void ERFileHarvester::harvestReportResult(ERTask* task) {
    const char* const function = "ERFileHarvester::harvestReportResult()";
    if (harvesterTrace.on()) trace(function, "Task = " + task->taskId());
    ERRemoteJob* remote = task->remoteJob();
    try {
        if (!remote) throw CvException("Task has no remote job");
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("select tf.filename from rg_tasklist tl, task_filename tf where tl.id = :1 and tf.taskid = tl.id "
                        "order by tf.id limit 1",
                        CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, ERReportEngine::checkedId(task->remoteTaskId()), CvXMLQuery::_EMPTY);
        query.endNode();
        const RWEString name = firstName(manager_.doRemoteQuery(remote, &query.element()),
                                         "No result file registered in database");
        const RWEString contents = readRemoteFile(remote, name);
        UniqueFilename spool(home() + "/rg/spool", "EAR");
        const RWEString path = spool.filename();
        writeLocalFile(path, contents);
        registerSpoolFile(task->taskId(), path, static_cast<long long>(contents.length()));
        if (harvesterTrace.on()) trace(function, "Download successful for task " + task->taskId());
    } catch (CvException& e) {
        const RWEString report = "Exception caught while downloading results for task = " + task->taskId() +
                                 ", on server " + (remote ? remote->address() : RWEString()) + "\n" + e.asString();
        trace(function, report);
        if (ERJob* job = task->job()) job->logLine(function, report);
        task->errorMessage(RWEString(e.why() ? e.why() : ""));
        task->state(ERTask::Failed);
    }
}

void ERFileHarvester::harvestReportLogFile(ERRemoteJob* remote) {
    const char* const function = "ERFileHarvester::harvestReportLogFile()";
    if (harvesterTrace.on()) trace(function, "Remote job = " + remote->jobId());
    try {
        // The remote job id becomes part of a local file name: a decimal integer only.
        const RWEString remoteJobId = ERReportEngine::checkedId(remote->jobId());
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("select filename from task_filename where taskid is null  and jobid = :1 order by id limit 1",
                        CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, remoteJobId, CvXMLQuery::_EMPTY);
        query.endNode();
        const RWEString name =
            firstName(manager_.doRemoteQuery(remote, &query.element()), "No log file registered in database");
        const RWEString contents = readRemoteFile(remote, name);
        const RWEString localJob = ERReportEngine::checkedId(remote->job()->jobId());
        const RWEString path = home() + "/rg/log/remote-cvtm-" + localJob + "-" + remoteJobId + ".log";
        writeLocalFile(path, contents);
        registerLogFile(remote, path);
        remote->gotLogFile(1);
        if (harvesterTrace.on()) trace(function, "Download successful for remote job " + remote->jobId());
    } catch (CvException& e) {
        const RWEString report = "Exception caught while downloading log file for job = " + remote->jobId() +
                                 ", on server " + remote->address() + "\n" + e.asString();
        trace(function, report);
        if (ERJob* job = remote->job()) job->logLine(function, report);
        const RWEString message(e.why() ? e.why() : "");
        RWEOrdered tasks(64, BasicIncrementer::global());
        remote->getTasks(tasks);
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<ERTask*>(tasks.at(i));
            task->errorMessage(message);
            task->state(ERTask::Failed);
        }
    }
}

RWEString ERFileHarvester::answerData(const RWEString& answer) {
    RWEString error;
    std::unique_ptr<CvXMLElement> tree(CvXMLio::elementFromString(answer, &error));
    if (!tree) throw CvException("The remote server's answer does not parse: " + error);
    if (const CvXMLElement* failure = eranswer::findError(*tree)) {
        throw CvException(eranswer::errorText(*failure));
    }
    // The answer's data are CDATA sections, each followed by a line break; the file is
    // their contents joined.
    const std::string& s = answer.str();
    size_t at = s.find("<RESPONSE");
    at = at == std::string::npos ? 0 : s.find('>', at);
    const size_t end = s.rfind("</RESPONSE>");
    std::string out;
    static const std::string open = "<![CDATA[", close = "]]>";
    while (at != std::string::npos) {
        const size_t begin = s.find(open, at);
        if (begin == std::string::npos || (end != std::string::npos && begin > end)) break;
        const size_t stop = s.find(close, begin + open.size());
        if (stop == std::string::npos) throw CvException("The remote server's answer has an open data section");
        out.append(s, begin + open.size(), stop - begin - open.size());
        at = stop + close.size();
    }
    return RWEString(std::move(out));
}

RWEString ERFileHarvester::readRemoteFile(ERRemoteJob* remote, const RWEString& fileName) {
    if (harvesterTrace.on())
        trace("ERFileHarvester::downLoadFile", "downloading " + fileName + " from " + remote->address());
    for (const char c : fileName.str())
        if (std::iscntrl(static_cast<unsigned char>(c)))
            throw CvException("Refused remote file name with control characters: " + fileName);
    // The request in its XML form: the name is an escaped attribute value, one word.
    CvXMLElement query(nullptr, "QUERY");
    query.setAttribute("Type", "SYSTEM", 0);
    query.setAttribute("Id", "download", 0);
    CvXMLElement* value = query.appendElement("SET_VALUE");
    value->setAttribute("Name", "File", 0);
    value->setAttribute("Value", fileName, 0);
    // A file changes between harvests: its answer is never taken from the cache.
    CvXMLElement* fresh = query.appendElement("SET_VALUE");
    fresh->setAttribute("Name", "SYSTEM.QueryNoCache", 0);
    fresh->setAttribute("Value", "YES", 0);
    const RWEString contents = answerData(manager_.doRawRemoteQuery(remote, &query));
    if (contents.length() == 0) throw CvException("File was empty: " + fileName);
    return contents;
}

void ERFileHarvester::writeLocalFile(const RWEString& path, const RWEString& contents) {
    if (harvesterTrace.on()) trace("ERFileHarvester::writeLocalFile()", "writing local file " + path);
    const int fd = path.length() == 0 ? -1
                                      : ::open(path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw CvException("Unable to open file for writing: " + path);
    const std::string& s = contents.str();
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != s.size()) throw CvException("Error writing contents of file: " + path);
}

void ERFileHarvester::registerSpoolFile(const RWEString& taskId, const RWEString& path, long long size) {
    if (harvesterTrace.on())
        trace("ERFileHarvester::registerSpoolFile()", "Registering spool file for task " + taskId + ": " + path);
    const RWEString task = ERReportEngine::checkedId(taskId);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startProcedure("RG_UpdateSpoolFile");
    query.addProcedureArg(CvXMLQuery::_INT, task, CvXMLQuery::_EMPTY, true);
    query.addProcedureArg(CvXMLQuery::_STRING, path, CvXMLQuery::_EMPTY, true);
    query.endNode();
    query.startOSQL("update task_filename set sizeinbytes = :1 where taskid = :2 and filename = :3",
                    CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, RWEString::format("%lld", size), CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, task, CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_STRING, path, CvXMLQuery::_EMPTY);
    query.endNode();
    manager_.doQuery(&query.element());
}

void ERFileHarvester::registerLogFile(ERRemoteJob* remote, const RWEString& path) {
    if (harvesterTrace.on())
        trace("ERFileHarvester::registerLogFile()",
              "Registering log file for remote job " + remote->jobId() + ": " + path);
    RWEOrdered tasks(64, BasicIncrementer::global());
    remote->getTasks(tasks);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startTransaction();
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<ERTask*>(tasks.at(i));
        query.startProcedure("Task_AddFile");
        query.addProcedureArg(CvXMLQuery::_INT, ERReportEngine::checkedId(task->taskId()), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, path, CvXMLQuery::_EMPTY, true);
        query.endNode();
    }
    query.endTransaction();
    manager_.doQuery(&query.element());
}
