#include "testsupport/dataserverstandin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "dbext/dbconnectiondef.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace tvtest {

namespace {

constexpr unsigned char textFrame = 4;
constexpr size_t headerSize = 8;
constexpr uint32_t maxPayload = 64u << 20;

// Writes all of it; false when the peer is gone.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string frame(const std::string& text) {
    std::string bytes(headerSize, '\0');
    bytes[0] = static_cast<char>(textFrame);
    const auto length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((length >> (8 * (3 - i))) & 0xFF);
    return bytes + text;
}

std::string errorAnswer(const std::string& message) {
    std::string text("<RESPONSE><ERROR Message=\"");
    text += CvXMLio::makeXMLString(RWEString(RWCString(message.data(), message.size()))).data();
    text += "\"/></RESPONSE>";
    return text;
}

void closeOnExec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The in-process server with the data server's separator for requests that set none of
// their own: the data server's DB controller splits bulk-insert rows at the tab unless the
// request says otherwise, while the in-process server keeps "|".
class StandInServer : public LocalXMLQueryConnection {
  public:
    using LocalXMLQueryConnection::LocalXMLQueryConnection;
    // 0: the in-process server's own separator.
    char requestSeparator = 0;
    char dataSeparator() override {
        return requestSeparator != 0 ? requestSeparator : LocalXMLQueryConnection::dataSeparator();
    }
};

// Whether the request sets its data separator itself.
bool setsSeparator(const CvXMLElement& query) {
    int position = 0;
    while (CvXMLElement* set = query.getElement(position, "SET_VALUE"))
        if (set->getAttribute("Name") == "DB.DataSeparator") return true;
    return false;
}

}  // namespace

struct DataServerStandIn::State {
    explicit State(const DbConnectionDef& database) : server(database, "data server stand-in") {}

    StandInServer server;  // used on the serving thread only
    int listener = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    std::thread thread;
    std::map<int, std::string> input;  // received bytes per connection
    int sessions = 0;
    // A transaction a client began and has not ended: a data server ends it when the
    // client's connection goes, and so does the stand-in.
    bool transactionOpen = false;

    mutable std::mutex lock;  // guards what follows
    std::vector<std::string> requests;
    std::vector<bool> logins;
    std::string error;
    std::string errorMarker;
    std::string markedError;
    std::string cannedType;
    std::string cannedReply;

    void serve();
    // Handles the whole frames buffered for fd; false when the connection is to end.
    bool drain(int fd);
    std::string answer(const std::string& request);
    // Rolls back the transaction of a connection that went.
    void endDroppedTransaction();
};

void DataServerStandIn::State::endDroppedTransaction() {
    transactionOpen = false;
    try {
        std::unique_ptr<CvXMLElement> rollback(
            CvXMLio::elementFromString("<QUERY Type=\"DB\"><TRANSACTION Action=\"rollback\"/></QUERY>"));
        delete server.executeQuery(*rollback);
    } catch (const CvException&) {
        // The session has gone with it: nothing is left open.
    }
}

void DataServerStandIn::State::serve() {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        for (const auto& entry : input) fds.push_back({entry.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                closeOnExec(fd);
                input[fd];
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            bool keep = n > 0 || (n < 0 && errno == EINTR);
            if (n > 0) {
                input[fd].append(buffer, static_cast<size_t>(n));
                keep = drain(fd);
            }
            if (!keep) {
                ::close(fd);
                input.erase(fd);
                if (transactionOpen) endDroppedTransaction();
            }
        }
    }
}

bool DataServerStandIn::State::drain(int fd) {
    std::string& bytes = input[fd];
    while (bytes.size() >= headerSize) {
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
        if (head[0] != textFrame || head[1] != 0 || head[2] != 0 || head[3] != 0) return false;
        const uint32_t length = (uint32_t{head[4]} << 24) | (uint32_t{head[5]} << 16) |
                                (uint32_t{head[6]} << 8) | head[7];
        if (length > maxPayload) return false;
        if (bytes.size() < headerSize + length) return true;
        const std::string request = bytes.substr(headerSize, length);
        bytes.erase(0, headerSize + length);
        if (!writeAll(fd, frame(answer(request)))) return false;
    }
    return true;
}

std::string DataServerStandIn::State::answer(const std::string& request) {
    RWEString parseError;
    std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(
        RWEString(RWCString(request.data(), request.size())), &parseError));
    const bool login = query && query->getNodeName() == "QUERY" &&
                       query->getAttribute("Type") == "USER" &&
                       query->getNamedElement("LOGIN") != nullptr;
    std::string failure;
    std::string canned;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (query && !cannedType.empty() && query->getAttribute("Type") == cannedType.c_str()) canned = cannedReply;
        requests.push_back(request);
        logins.push_back(login);
        failure = error;
        if (failure.empty() && !errorMarker.empty() && request.find(errorMarker) != std::string::npos)
            failure = markedError;
    }
    if (!query) {
        std::string message("Unreadable request: ");
        message.append(parseError.data(), parseError.length());
        return errorAnswer(message);
    }
    if (login) {
        std::string done("<RESPONSE><DONE SessionId=\"S-");
        done += std::to_string(++sessions);
        done += "\"/></RESPONSE>";
        return done;
    }
    if (!failure.empty()) return errorAnswer(failure);
    if (!canned.empty()) return canned;
    if (request.find("Action=\"begin\"") != std::string::npos) transactionOpen = true;
    if (request.find("Action=\"commit\"") != std::string::npos ||
        request.find("Action=\"rollback\"") != std::string::npos)
        transactionOpen = false;
    if (query->getNodeName() != "QUERY" || query->getAttribute("Type") != "DB")
        return errorAnswer("The stand-in answers only log-ins and DB queries");
    struct Separator {
        StandInServer& server;
        ~Separator() { server.requestSeparator = 0; }
    } separator{server};
    int position = 0;
    if (query->getElement(position, "BULKINSERT") != nullptr && !setsSeparator(*query))
        server.requestSeparator = '\t';
    try {
        std::unique_ptr<CvXMLElement> response(server.executeQuery(*query));
        const RWEString text = CvXMLio::writeToString(response.get());
        return std::string(text.data(), text.length());
    } catch (const CvException& e) {
        return errorAnswer(e.why());
    }
}

DataServerStandIn::DataServerStandIn(const DbConnectionDef& database)
    : _state(std::make_unique<State>(database)) {
    State& s = *_state;
    if (::pipe2(s.wake, O_CLOEXEC) != 0) throw std::runtime_error("data server stand-in: no pipe");
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (s.listener < 0 ||
        ::bind(s.listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(s.listener, 16) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        const std::string reason = std::strerror(errno);
        if (s.listener >= 0) ::close(s.listener);
        ::close(s.wake[0]);
        ::close(s.wake[1]);
        std::string message("data server stand-in: cannot listen: ");
        message += reason;
        throw std::runtime_error(message);
    }
    s.port = ntohs(where.sin_port);
    s.thread = std::thread([&s] { s.serve(); });
}

DataServerStandIn::~DataServerStandIn() {
    State& s = *_state;
    const char stop = 'x';
    while (::write(s.wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    s.thread.join();
    for (const auto& entry : s.input) ::close(entry.first);
    ::close(s.listener);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

int DataServerStandIn::port() const {
    return _state->port;
}

std::string DataServerStandIn::address() const {
    return std::to_string(_state->port) + "@127.0.0.1";
}

void DataServerStandIn::answerError(const std::string& message) {
    const std::lock_guard<std::mutex> guard(_state->lock);
    _state->error = message;
}

void DataServerStandIn::answerErrorTo(const std::string& marker, const std::string& message) {
    const std::lock_guard<std::mutex> guard(_state->lock);
    _state->errorMarker = marker;
    _state->markedError = message;
}

void DataServerStandIn::answerType(const std::string& type, const std::string& reply) {
    const std::lock_guard<std::mutex> guard(_state->lock);
    _state->cannedType = reply.empty() ? std::string() : type;
    _state->cannedReply = reply;
}

std::vector<std::string> DataServerStandIn::requests() const {
    const std::lock_guard<std::mutex> guard(_state->lock);
    return _state->requests;
}

std::vector<std::string> DataServerStandIn::queries() const {
    const std::lock_guard<std::mutex> guard(_state->lock);
    std::vector<std::string> result;
    for (size_t i = 0; i < _state->requests.size(); ++i)
        if (!_state->logins[i]) result.push_back(_state->requests[i]);
    return result;
}

void DataServerStandIn::clearRequests() {
    const std::lock_guard<std::mutex> guard(_state->lock);
    _state->requests.clear();
    _state->logins.clear();
}

}  // namespace tvtest
