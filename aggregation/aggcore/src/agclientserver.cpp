#include "aggcore/agclientserver.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "aggcore/agjob.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/smartptr.h"
#include "sockipc/socket.h"
#include "tracelog/trace.h"

namespace {

const bool serverTrace = std::getenv("CV_AG_CLIENTSERVER_TRACE") != nullptr;

void trace(const char* function, const RWEString& message) {
    if (serverTrace) CvTraceStatic::output(function, message.data());
}

void always(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

// A job or task id of a command: its leading integer as atoi reads it (0 without digits);
// one beyond the int range fails the command.
int commandId(const RWEString& text, const char* what) {
    const RWLeadingInteger n = rwLeadingInteger(text.data());
    if (!n.inRange)
        throw CvException(RWEString("Invalid ") + what + " id specified in client request " +
                          kitext::loggedText(text) + " (beyond the integer range)");
    return static_cast<int>(n.value);
}

// The service name, after the listening address has been set to the command port's.
const char* boundTo(const char* service) {
    SocketSettings::bindAddress(CvAgClientServer::listenAddress());
    return service;
}

}  // namespace

// ---- CvAgCommandConnection

CvAgCommandConnection::CvAgCommandConnection(int fd, Dispatcher* dispatcher,
                                             CvAgClientServer& server,
                                             std::chrono::milliseconds wait)
    : ClientSocketStream(fd, dispatcher),
      server_(server),
      deadline_(std::chrono::steady_clock::now() + wait) {
    ownsfd = 1;
    timeout = -1;
    frames().maxPayload(kitext::kCommandTextBytes);
}

bool CvAgCommandConnection::expired() const {
    return std::chrono::steady_clock::now() >= deadline_;
}

bool CvAgCommandConnection::gather() {
    if (finished_) return false;
    return SocketStream::gather() || expired();
}

int64_t CvAgCommandConnection::dueIn() const {
    if (finished_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline_ - std::chrono::steady_clock::now())
                          .count();
    const int64_t frame = SocketStream::dueIn();
    const int64_t mine = left < 0 ? 0 : static_cast<int64_t>(left);
    return frame >= 0 && frame < mine ? frame : mine;
}

void CvAgCommandConnection::readable() {
    if (!finished_) server_.serve(*this);
}

void CvAgCommandConnection::finish() {
    finished_ = true;
    drop();
}

// ---- CvAgClientServer

RWEString CvAgClientServer::listenAddress() {
    const char* text = std::getenv("CV_BIND_ADDRESS");
    return text && *text ? RWEString(text) : RWEString("127.0.0.1");
}

CvAgClientServer::CvAgClientServer(CvAgJobGenerator& generator, const char* service,
                                   Dispatcher* dispatcher)
    : ServerSocketStream(boundTo(service), dispatcher),
      service_(service ? service : ""),
      generator_(generator) {
    if (fd() < 0)
        throw CvException("Unable to monitor service " + service_ + " (" +
                          RWEString(sock ? sock->getErrorMessage() : "no socket") + ")");
    always("CvAgClientServer::CvAgClientServer()",
           "Monitoring service " + service_ + " on FD = " + RWEString(fd()));
    timeout = kCommandWaitMs;
}

CvAgClientServer::~CvAgClientServer() {
    always("CvAgClientServer::~CvAgClientServer()", "Shut down");
    for (auto& connection : connections_)
        if (!connection->finished()) connection->finish();
    connections_.clear();
}

int CvAgClientServer::port() const {
    const auto* server = dynamic_cast<const ServerSocket*>(sock.get());
    return server ? server->port : -1;
}

void CvAgClientServer::reap() {
    connections_.remove_if(
        [](const std::unique_ptr<CvAgCommandConnection>& c) { return c->finished(); });
}

bool CvAgClientServer::gather() {
    reap();
    return select(0) > 0;
}

int64_t CvAgClientServer::dueIn() const {
    for (const auto& connection : connections_)
        if (connection->finished()) return 0;
    return -1;
}

void CvAgClientServer::readable() {
    trace("CvAgClientServer::readable()", "");
    reap();
    const auto* server = dynamic_cast<const ServerSocket*>(sock.get());
    if (!server) return;
    const int descriptor = server->accept(nullptr);
    if (descriptor == -1) return;
    connections_.push_back(std::make_unique<CvAgCommandConnection>(
        descriptor, dispatcher(), *this, std::chrono::milliseconds(kCommandWaitMs)));
}

void CvAgClientServer::serve(CvAgCommandConnection& connection) {
    try {
        processConnection(connection);
    } catch (CvException& e) {
        always("CvAgClientServer::readable()", e.asString());
    } catch (RWxmsg& e) {
        always("CvAgClientServer::readable()", e.why());
    } catch (...) {
        always("CvAgClientServer::readable()", "Unknown exception caught");
    }
    // A job that took the descriptor closes it; otherwise the connection ends here.
    connection.finish();
}

void CvAgClientServer::processConnection(ClientSocketStream& stream) {
    const int descriptor = stream.fd();
    trace("CvAgClientServer::processConnection()",
          "Processing client request on FD " + RWEString(descriptor));
    SmartPtr<CvXMLElement> command(getMessage(stream));
    int position = 0;
    CvXMLElement* jobElement = command->getElement(position, "JOB");
    if (!jobElement) throw CvException("No JOB found in client request");
    RWOrdered tasks = jobElement->getNamedElements("TASK");
    if (tasks.entries() == 0) throw CvException("No AGGREGATOR entries found in client request");
    const RWEString id = jobElement->getAttribute("Id");
    const RWEString timeText = jobElement->getAttribute("Time");
    RWTime time = RWTime::now();
    if (!timeText.isNull()) {
        time = GetDate::strict(timeText.data(), "%Y/%m/%d %H:%M:%S").time();
        if (!time.isValid())
            throw CvException("Invalid time specified in client request " +
                              kitext::loggedText(timeText));
    }
    // Ids are read like atoi, but one beyond the int range is refused before any job is made.
    const int jobId = id.isNull() ? 0 : commandId(id, "job");
    std::vector<int> taskIds;
    for (size_t i = 0; i < tasks.entries(); ++i) {
        const RWEString taskId = static_cast<CvXMLElement*>(tasks.at(i))->getAttribute("Id");
        if (!taskId.isNull()) taskIds.push_back(commandId(taskId, "task"));
    }
    CvAgJob* job = id.isNull() ? new CvAgJob(time) : new CvAgJob(jobId, time);
    // From here the job owns the descriptor: destroying it ends the connection.
    job->remoteClientFD(descriptor);
    stream.ownsfd = 0;
    try {
        for (int taskId : taskIds) job->addTask(new CvAgTask(job, taskId));
        trace(
            "CvAgClientServer::processConnection()",
            "Added Job " + RWEString(job->jobId()) + ", num tasks = " + RWEString(job->numTasks()));
    } catch (...) {
        job->setFailed(1);
        delete job;
        throw;
    }
    generator_.processJob(job);
}

CvXMLElement* CvAgClientServer::getMessage(ClientSocketStream& stream) {
    RWEString text;
    // Only a frame that has arrived whole is read: a late command stays empty.
    if (stream.SocketStream::gather()) stream >> text;
    if (stream.failed()) {
        // A frame the socket layer refused (too long, broken off) says why.
        const std::string& why = stream.frames().broken();
        throw CvException(why.empty() ? RWEString("Unable to read client command")
                                      : "Unable to read client command: " + RWEString(why.c_str()));
    }
    trace("CvAgClientServer::getMessage()", "\n" + kitext::loggedText(text));
    RWEString error;
    CvXMLElement* root = CvXMLio::elementFromString(text, &error, kitext::kJobCommandNodes);
    if (!root)
        throw CvException("Invalid XML encountered while reading command.\n" + error + "\n" +
                          kitext::loggedText(text));
    if (root->getNodeName() != "AGGREGATOR") {
        delete root;
        throw CvException("Invalid command format received.\n" + kitext::loggedText(text));
    }
    return root;
}
