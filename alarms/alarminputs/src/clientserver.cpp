#include "alarminputs/clientserver.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarminputs/jobgenerator.h"
#include "clientconnection.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

const bool serverTrace = std::getenv("CV_SA_CLIENTSERVER_TRACE") != nullptr;

const char* const kRejectFunction = "CvSaJobGenerator::run()";
const char* const kTimeFormat = "%Y/%m/%d %H:%M:%S";

void trace(const char* function, const RWEString& message) {
    if (serverTrace) CvTraceStatic::output(function, message.data());
}

// The decimal number at the start of the text, as atoi reads it ("12abc" is 12); a number
// outside the range of int is refused.
int leadingInt(const RWEString& text, const char* what) {
    const RWLeadingInteger n = rwLeadingInteger(text.data());
    if (!n.inRange)
        throw CvException("Invalid " + RWEString(what) + " specified in client request " +
                          kitext::loggedText(text));
    return static_cast<int>(n.value);
}

}  // namespace

CvSaInput::~CvSaInput() = default;
void CvSaInput::dispatched() {}

// ---- CvSaClientConnection

CvSaClientConnection::CvSaClientConnection(int fd, Dispatcher* dispatcher, CvSaClientServer& server)
    : ClientSocketStream(fd, dispatcher),
      _server(server),
      _fd(fd),
      _deadline(std::chrono::steady_clock::now() +
                std::chrono::milliseconds(CvSaClientServer::kRequestMillis)) {
    frames().maxPayload(kitext::kCommandTextBytes);
}

CvSaClientConnection::~CvSaClientConnection() {
    finish();
}

bool CvSaClientConnection::gather() {
    if (_done) return false;
    if (SocketStream::gather()) return true;
    _expired = std::chrono::steady_clock::now() >= _deadline;
    return _expired;
}

int64_t CvSaClientConnection::dueIn() const {
    if (_done) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          _deadline - std::chrono::steady_clock::now())
                          .count();
    const int64_t mine = std::max<int64_t>(left, 0);
    const int64_t frame = SocketStream::dueIn();
    return frame < 0 ? mine : std::min(frame, mine);
}

void CvSaClientConnection::readable() {
    if (_done) return;
    _server.serve(*this);
}

void CvSaClientConnection::finish() {
    if (_done) return;
    _done = true;
    unregister();
    if (sock) sock->reset();
}

// ---- CvSaClientServer

CvSaClientServer::CvSaClientServer(CvSaJobGenerator& jobGenerator, const char* service,
                                   Dispatcher* dispatcher)
    : ServerSocketStream(-1, dispatcher, 1),
      _serviceName(service ? service : ""),
      _jobGenerator(jobGenerator) {
    auto* server = static_cast<ServerSocket*>(sock.get());
    const int fd = server->setup(_serviceName.data(), 0, SocketSettings::serviceAddress().data());
    server->fd = fd;
    if (fd < 0)
        throw CvException("Unable to monitor service " + _serviceName + " (" +
                          RWEString(server->getErrorMessage()) + ")");
    SocketBase::closeOnExec(fd);
    enregister();
    trace("CvSaClientServer::CvSaClientServer()",
          "Monitoring service " + _serviceName + " on FD = " + RWEString(fd));
}

CvSaClientServer::~CvSaClientServer() {
    trace("CvSaClientServer::~CvSaClientServer()", "Shut down");
    // A connection still waiting for its request is closed unanswered.
    for (auto& connection : _connections) {
        if (connection->done()) continue;
        const int fd = connection->descriptor();
        connection->finish();
        ::close(fd);
    }
    _connections.clear();
}

int CvSaClientServer::port() const {
    return static_cast<const ServerSocket*>(sock.get())->port;
}

void CvSaClientServer::readable() {
    trace("CvSaClientServer::readable()", "");
    const int fd = static_cast<ServerSocket*>(sock.get())->accept(nullptr);
    if (fd < 0) return;
    // The request is read when its frame is complete, on a later pass.
    _connections.push_back(std::make_unique<CvSaClientConnection>(fd, dispatcher(), *this));
}

void CvSaClientServer::dispatched() {
    std::erase_if(_connections,
                  [](const std::unique_ptr<CvSaClientConnection>& c) { return c->done(); });
}

void CvSaClientServer::serve(CvSaClientConnection& connection) {
    const int fd = connection.descriptor();
    const bool expired = connection.expired();
    try {
        if (expired) {
            ::close(fd);
            throw CvException("No client command within " + RWEString(kRequestMillis / 1000) +
                              " seconds");
        }
        processConnection(connection, fd);
    } catch (const CvException& e) {
        CvTraceStatic::output(kRejectFunction, e.asString().data());
    } catch (...) {
        CvTraceStatic::output(kRejectFunction, "Unknown exception.");
    }
    connection.finish();
}

void CvSaClientServer::processConnection(ClientSocketStream& stream, int fd) {
    trace("CvSaClientServer::processConnection()",
          "Processing client request on FD " + RWEString(fd));
    CvSaJobRequest request;
    try {
        const std::unique_ptr<CvXMLElement> message(getMessage(stream));
        request = readRequest(*message);
    } catch (...) {
        // Rejected before a job exists: no answer, the connection closes now (a frame the
        // socket layer refused too: the stream does not own the descriptor).
        ::close(fd);
        throw;
    }

    CvSaJob* job = request.id.isNull() ? new CvSaJob(request.time)
                                       : new CvSaJob(leadingInt(request.id, "job id"), request.time);
    // From here on the job owns the descriptor and closes it when it is destroyed.
    job->remoteClientFD(fd);
    try {
        for (const int id : request.taskIds) job->addTask(new CvSaTask(job, id, id));
        trace(
            "CvSaClientServer::processConnection()",
            "Added Job " + RWEString(job->jobId()) + ", num tasks = " + RWEString(job->numTasks()));
        _jobGenerator.processJob(job);
    } catch (...) {
        // The client hears "Job Failed": the job was never done.
        job->setFailed(1);
        delete job;
        throw;
    }
}

CvXMLElement* CvSaClientServer::getMessage(ClientSocketStream& stream) {
    RWEString text;
    stream >> text;
    if (stream.failed() || !stream.ok()) {
        // A frame the socket layer refused (too long, broken off) says why.
        const std::string& why = stream.frames().broken();
        throw CvException(why.empty() ? RWEString("Unable to read client command")
                                      : "Unable to read client command: " + RWEString(why.c_str()));
    }
    trace("CvSaClientServer::getMessage()", "\n" + kitext::loggedText(text));
    return parseCommand(text);
}

CvXMLElement* CvSaClientServer::parseCommand(const RWEString& text) {
    RWEString error;
    CvXMLElement* root = CvXMLio::elementFromString(text, &error, kitext::kJobCommandNodes);
    if (!root)
        throw CvException("Invalid XML encountered while reading command.\n" + error + "\n" +
                          kitext::loggedText(text));
    if (root->getNodeName() != "SOFTALARM") {
        delete root;
        throw CvException("Invalid command format received.\n" + kitext::loggedText(text));
    }
    return root;
}

CvSaJobRequest CvSaClientServer::readRequest(const CvXMLElement& root) {
    int position = 0;
    const CvXMLElement* job = root.getElement(position, "JOB");
    if (!job) throw CvException("No JOB found in client request");
    std::vector<const CvXMLElement*> tasks;
    position = 0;
    while (const CvXMLElement* task = job->getElement(position, "TASK")) tasks.push_back(task);
    if (tasks.empty()) throw CvException("No SOFTALARM entries found in client request");

    CvSaJobRequest request;
    request.id = job->getAttribute("Id");
    const RWEString time = job->getAttribute("Time");
    if (time.isNull())
        throw CvException("Invalid time specified in client request job time is NULL");
    request.time = GetDate::strict(time.data(), kTimeFormat);
    if (!request.time.isValid())
        throw CvException("Invalid time specified in client request " + kitext::loggedText(time));
    for (const CvXMLElement* task : tasks) {
        const RWEString id = task->getAttribute("Id");
        if (!id.isNull()) request.taskIds.push_back(leadingInt(id, "task id"));
    }
    if (!request.id.isNull()) leadingInt(request.id, "job id");  // refused before any job is made
    return request;
}
