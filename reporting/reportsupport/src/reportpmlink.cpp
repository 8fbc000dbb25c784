#include "reportsupport/reportpmlink.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sockipc/socketstream.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

CvEnvironment cvpmTimeout("CVPM_TIMEOUT_SECONDS");

constexpr int kDefaultTimeoutSeconds = 30;
constexpr int kPollSeconds = 5;

// Leading blanks and a sign allowed, reading stops at the first other character; 0 when
// there is no number. Values beyond int are clamped.
int decimal(const RWEString& text) {
    return rwLeadingInt(text.data());
}

}  // namespace

// ---- ReportPMLink

ReportPMLink::ReportPMLink(RWEString processName, RWEString address, int taskId)
    : PMLink(processName, address, "transient"), _taskId(taskId) {}

ReportPMLink::~ReportPMLink() = default;

void ReportPMLink::appendConnectionAttributes(CvXMLElement& connect) {
    PMLink::appendConnectionAttributes(connect);
    connect.setAttribute("TaskId", RWEString(_taskId), 0);
}

void ReportPMLink::setReportName(RWEString name) {
    sendNameCommand("Report", name);
}

void ReportPMLink::clearDataDepend() {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "clearDataDepend", 0);
    send(CvXMLio::writeToString(&command));
}

int ReportPMLink::checkDataLoad() {
    send("<COMMAND Type=\"BlockOnDataLoad\"/>");
    return isBlocked();
}

int ReportPMLink::isBlocked() {
    int seconds = kDefaultTimeoutSeconds;
    const int setting = cvpmTimeout.intValue();
    if (setting >= 6 && setting < 600) {
        seconds = setting;
        CvTraceStatic::output("ReportPMLink", ("Setting Timeout to " + RWEString(seconds)).data());
    }
    RWEString reply;
    const std::unique_ptr<CvXMLElement> answer = awaitResponse(seconds, &reply);
    if (answer->getAttribute("Result") != "OK")
        throw CvException("Response from cvpm (" + address() + ") failed:\n" + reply);
    return decimal(answer->getAttribute("Blocked"));
}

// ---- the polling wait

int reportpmlink::pollWhileBlocked(int maxWaitSeconds, int interval,
                                   const std::function<int()>& check) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(maxWaitSeconds);
    Clock::duration pause = Clock::duration::zero();
    for (;;) {
        if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
        const int blocked = check();
        if (blocked == 0) return 0;
        const Clock::time_point t = Clock::now();
        pause = std::chrono::seconds(interval);
        if (t + pause > deadline) pause = deadline - t;
        if (t >= deadline) return blocked;
    }
}

// ---- PMBlockOnDataLoad

PMBlockOnDataLoad::PMBlockOnDataLoad(ReportPMLink* link) : _link(link), _pollInterval(kPollSeconds) {}

PMBlockOnDataLoad::~PMBlockOnDataLoad() = default;

int PMBlockOnDataLoad::blockPMLink(int maxWaitSeconds) {
    try {
        return reportpmlink::pollWhileBlocked(maxWaitSeconds, _pollInterval,
                                              [this] { return _link->checkDataLoad(); });
    } catch (CvException& e) {
        e.context("Failed calling check data load query to CVPM. ");
        throw;
    }
}

// ---- BlockOnDataLoad

BlockOnDataLoad::BlockOnDataLoad(XMLQueryInterface& query, int taskId, RWEString functionName)
    : _query(query), _taskId(taskId), _pollInterval(kPollSeconds), _functionName(functionName) {}

BlockOnDataLoad::~BlockOnDataLoad() = default;

int BlockOnDataLoad::block(int maxWaitSeconds) {
    try {
        // The function's name and the task id travel as elements of the call.
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.startProcedure(_functionName);
        request.addProcedureArg(CvXMLQuery::_INT, RWEString(_taskId), CvXMLQuery::_EMPTY, true);
        request.endNode();
        int blocked = 1;
        const auto check = [&]() {
            const std::unique_ptr<CvXMLElement> reply(_query.executeQuery(request));
            if (!reply) throw CvException("Failed executing XML/SQL query: ");
            if (reply->getNodeName() == "ERROR")
                throw CvException("Failed executing XML/SQL query: " +
                                  reply->getAttribute("Message"));
            RWOrdered args = reply->getNamedElements("DATASET.ARG");
            for (size_t i = 0; i < args.entries(); ++i) {
                const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
                if (arg->getAttribute("Name") != "ReturnValue") continue;
                const RWEString value = arg->getAttribute("Value");
                blocked = decimal(value);
                CvTraceStatic::output("BlockOnDataLoad::block()",
                                      ("BLOCK ReturnValue = " + value + "\n").data());
            }
            return blocked;
        };
        return reportpmlink::pollWhileBlocked(maxWaitSeconds, _pollInterval, check);
    } catch (CvException& e) {
        e.context("Failed calling stored function: " + _functionName);
        throw;
    }
}

int BlockOnDataLoad::blockPMLink(int maxWaitSeconds, ReportPMLink* link) {
    try {
        return reportpmlink::pollWhileBlocked(maxWaitSeconds, _pollInterval,
                                              [link] { return link->checkDataLoad(); });
    } catch (CvException& e) {
        e.context("Failed calling check data load function: " + _functionName);
        throw;
    }
}
