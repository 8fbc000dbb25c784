#include "hubclient/dsconnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dspassword.h"
#include "hubclient/dstransaction.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/zlib.h"
#include "domtree/secretmask.h"
#include "sockipc/socketstream.h"
#include "sysutil/formfile.h"
#include "sysutil/loguser.h"
#include "sysutil/processinfo.h"
#include "sysutil/socketaddress.h"
#include "tracelog/trace.h"

namespace {
CvEnvironment connectionTrace("DS_CONNECTION_TRACE");
CvEnvironment queryTrace("DS_QUERYTRACE");
CvEnvironment dataTrace("DS_DATATRACE");

const char connectFunction[] = "DSConnection::connectToDataServer()";
const RWEString separatorLine(RWEString('=', 42) + "\n");

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
unsigned long millisecondsLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<unsigned long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

// ---- DSConnectionAbort

DSConnectionAbort::~DSConnectionAbort() {
    for (int key : held_) ::close(key);
}

void DSConnectionAbort::abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    for (int key : held_) ::shutdown(key, SHUT_RDWR);
}

bool DSConnectionAbort::aborted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
}

bool DSConnectionAbort::attach(int fd, int& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    key = -1;
    if (aborted_) return false;
    // Without a duplicate (no descriptor left) the connection goes on unheld.
    key = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (key >= 0) held_.insert(key);
    return true;
}

void DSConnectionAbort::detach(int key) {
    if (key < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.erase(key)) ::close(key);
}

// ---- DSConnection

DSConnection::DSConnection(const RWEString& address, int replyTimeoutMs, LogUser& log,
                           int keepConnection, std::shared_ptr<DSConnectionAbort> abort)
    : abort_(std::move(abort)),
      log_(log),
      replyTimeout_(replyTimeoutMs),
      keepConnection_(keepConnection),
      address_(address),
      user_("system") {
    connectToDataServer();
}

DSConnection::~DSConnection() {
    clearConnection();
}

int DSConnection::operator==(const DSConnection& other) const {
    return address_ == other.address_ && user_ == other.user_;
}

int DSConnection::ok() const {
    return stream_ && stream_->ok();
}

void DSConnection::clearConnection() {
    if (abort_) abort_->detach(abortKey_);
    abortKey_ = -1;
    stream_.reset();
}

RWEString DSConnection::username() const {
    return user_.isNull() ? CvUsername::getEffectiveUsername() : user_;
}

int DSConnection::connectToDataServer() {
    if (ok()) return 1;
    clearConnection();
    if (transactions_.entries() > 0)
        throw CvException("DSConnection::connectToDataServer(). The connection to DataServer " +
                          address_ +
                          " was lost while a transaction is open; the transaction cannot go on "
                          "in a new session.");
    if (connectionTrace)
        CvTraceStatic::output(connectFunction, ("Connecting to " + address_).data());
    const SocketAddress where(address_.data());
    stream_ = std::make_unique<ClientSocketStream>(where.service().data(), where.host().data(),
                                                   nullptr, 1);
    if (!stream_->ok()) {
        clearConnection();
        throw CvException("Cannot connect to DataServer: " + address_);
    }
    if (abort_) {
        if (!abort_->attach(stream_->fd(), abortKey_)) {
            clearConnection();
            throw CvException("Connection to DataServer " + address_ + " aborted");
        }
    }
    if (!keepConnection_) return 1;

    if (connectionTrace)
        CvTraceStatic::output(connectFunction,
                              ("Logging into DataServer as \"" + username() + "\"").data());
    // The password of the data-server password rule, when one is configured; the trace
    // of the request masks it.
    RWEString password;
    const bool withPassword = dataServerPassword(password);
    const RWEString login = "<QUERY Type=\"USER\"> <LOGIN Name=\"" + CvXMLio::makeXMLString(username()) +
                            (withPassword ? "\" Password=\"" + CvXMLio::makeXMLString(password) : RWEString()) +
                            "\"/></QUERY>";
    const std::unique_ptr<CvXMLElement> answer(runQuery(login));
    if (answer->getNodeName() != "RESPONSE") {
        clearConnection();
        throw CvException(
            "DSConnection::DSConnection(). Expected RESPONSE as main element in xml from "
            "DataServer.");
    }
    const CvXMLElement* done = answer->getNamedElement("DONE");
    if (!done) {
        clearConnection();
        throw CvException(
            "DSConnection::DSConnection(). Expected DONE element in xml from "
            "DataServer.");
    }
    sessionId_ = done->getAttribute("SessionId");
    return 1;
}

void DSConnection::reconnect() {
    if (transactions_.entries() > 0)
        throw CvException("DSConnection::reconnect(). 1 or more Transactions are still open");
    clearConnection();
    connectToDataServer();
}

void DSConnection::trace(const RWEString& text) {
    log_.log((separatorLine + maskSecrets(text) + "\n" + separatorLine).data(), 2);
}

int DSConnection::sendQuery(const RWEString& text) {
    ++queryNumber_;
    connectToDataServer();
    if (queryTrace) trace(text);
    if (text.length() > INT_MAX)
        throw CvException(
            RWEString::format("Query #%d is too long to send to DataServer: ", queryNumber_) +
            address_);
    const Messagehdr header(static_cast<char>(MT_TEXT));
    // A failed write drops the stream; the wait for the answer reports it.
    stream_->putmsg(&header, text.data(), static_cast<int>(text.length()));
    return queryNumber_;
}

RWEString DSConnection::receive(int waitMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool discarded = false;
    for (;;) {
        const int ready = stream_ ? stream_->select(millisecondsLeft(deadline)) : -1;
        if (ready < 0) {
            // A disconnect frame that was skipped has already dropped the stream.
            if (discarded) return RWEString();
            clearConnection();
            throw CvException(RWEString::format("Waiting for response (#%d). Connection broke to "
                                                "DataServer: ",
                                                queryNumber_) +
                              address_ + "\n");
        }
        if (ready == 0) {
            if (waitMs <= 0) return RWEString();
            throw CvException(
                RWEString::format("Timed out waiting for response (#%d) from DataServer: ",
                                  queryNumber_) +
                address_ + "\n");
        }
        const std::unique_ptr<char[]> payload(stream_->getmsg());
        const int type = stream_->hdr.signedType();
        const unsigned length = payload ? static_cast<unsigned>(stream_->hdr.length) : 0;
        if (type == MT_TEXT) return RWEString(payload.get(), length);
        if (type == MT_COMPRESSED) return ZLIB::decompressRaw(payload.get(), length, 1);
        // No frame: the peer closed the connection or sent a broken frame.
        if (type < 0) return RWEString();
        // Any other frame is skipped, and the wait goes on for what is left of the time.
        discarded = true;
    }
}

RWEString DSConnection::waitForResponse() {
    return receive(replyTimeout_);
}

RWEString DSConnection::checkForResponse() {
    return receive(0);
}

CvXMLElement* DSConnection::responseToXML(const RWEString& text) {
    if (text.isNull()) throw CvException("Null response from DataServer.");
    RWEString error;
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(text, &error));
    if (!root) throw CvException("DataServer response error: " + error);
    if (const CvXMLElement* failure = root->getNamedElement("ERROR"))
        throw CvException(failure->getAttribute("Message"));
    return root.release();
}

CvXMLElement* DSConnection::checkForXMLResponse() {
    try {
        const RWEString text = checkForResponse();
        return text.isNull() ? nullptr : responseToXML(text);
    } catch (...) {
        clearConnection();
        throw;
    }
}

RWEString DSConnection::runQueryString(const RWEString& text) {
    sendQuery(text);
    RWEString answer;
    try {
        answer = waitForResponse();
    } catch (...) {
        clearConnection();
        throw;
    }
    if (dataTrace) trace(answer);
    if (!keepConnection_) clearConnection();
    return answer;
}

RWEString DSConnection::runQueryString(CvXMLElement* query) {
    return runQueryString(CvXMLio::writeToString(query));
}

CvXMLElement* DSConnection::runQuery(const RWEString& text) {
    try {
        return responseToXML(runQueryString(text));
    } catch (...) {
        clearConnection();
        throw;
    }
}

CvXMLElement* DSConnection::runQuery(CvXMLElement* query) {
    return runQuery(CvXMLio::writeToString(query));
}

CvXMLElement* DSConnection::executeQuery(CvXMLElement& query) {
    return runQuery(&query);
}

void DSConnection::send(RWEString text) {
    const std::unique_ptr<CvXMLElement> answer(runQuery(text));
}

RWEString DSConnection::runQuery(FormFileEntry& query) {
    ++queryNumber_;
    connectToDataServer();
    const RWEString text = query.writeToString("  ");
    const Messagehdr header(static_cast<char>(MT_TEXT));
    stream_->putmsg(&header, text.data(), static_cast<int>(text.length()));
    return waitForResponse();
}

void DSConnection::addTransaction(DSTransaction* transaction) {
    transactions_.append(transaction);
    if (transactions_.entries() > 1)
        throw CvException(
            "DSConnection::addTransaction(...): Nested transactions not yet supported.");
}

void DSConnection::removeTransaction(DSTransaction* transaction) {
    transactions_.remove(transaction);
}

RWEString DSConnection::xmlSelect(const RWEString& sql) {
    return "<SQL Query=\"" + CvXMLio::makeXMLString(sql) + "\"/>";
}

RWEString DSConnection::dataServerQuery(const RWEString& sql, int rerun, const char* separator) {
    RWEString query = "<QUERY Type=\"DB\"";
    if (rerun) query += " RerunQuery=\"yes\"";
    query += ">";
    if (separator) {
        query += "\n  <SET_VALUE Name='DB.DataSeparator' Value='";
        query += CvXMLio::makeXMLString(separator);
        query += "'/>";
    }
    query += "<SQL Query=\"";
    query += CvXMLio::makeXMLString(sql);
    query += "\"/> ";
    query += "</QUERY>";
    return query;
}

RWEString DSConnection::dataServerProcedure(const RWEString& body) {
    return "<QUERY Type=\"DB\"> " + body + " </QUERY>";
}

int DSConnection::splitCData(RWEStringCollection& out, const RWEString& text) {
    return out.split(text, RWEStringCollection::stripTrailing, '\t');
}
