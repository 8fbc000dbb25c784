// DSConnection: the client end of the data server's XML query protocol.
//
// It connects on construction (and again on demand before a query when the connection
// was closed), logs in as "system" when it is to keep the connection open, numbers the
// queries it sends, sends each as one text frame, waits for the answer with a time-out,
// accepts plain and zlib-compressed answers, turns an ERROR answer into a CvException
// and keeps the list of open transactions. While a transaction is open a lost connection
// is not silently replaced: the transaction lives in the server session that was lost.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "qiface/cvsender.h"
#include "qiface/xmlqueryinterface.h"

class ClientSocketStream;
class CvXMLElement;
class DSTransaction;
class FormFileEntry;
class LogUser;
class RWEStringCollection;

// Ends, from any thread, the waits of the connections made with it: abort() shuts their
// sockets down, so that a wait in progress ends at once as a lost connection, and every
// later connection through it is refused. Each connection is held by a duplicate of its
// descriptor, so a socket closed and its number reused meanwhile is never touched.
class DSConnectionAbort {
  public:
    DSConnectionAbort() = default;
    ~DSConnectionAbort();
    DSConnectionAbort(const DSConnectionAbort&) = delete;
    DSConnectionAbort& operator=(const DSConnectionAbort&) = delete;

    void abort();
    bool aborted() const;

  private:
    friend class DSConnection;
    // Holds the socket `fd` under `key` (-1: not held); false once aborted.
    bool attach(int fd, int& key);
    void detach(int key);

    mutable std::mutex mutex_;
    bool aborted_ = false;
    std::set<int> held_;
};

class DSConnection : public CvSender, public XMLQueryInterface {
  public:
    // `address` is the service, "@" and the host. Connection and login failures pass out.
    // With `abort`, its abort() ends this connection's waits and refuses new connections.
    DSConnection(const RWEString& address, int replyTimeoutMs, LogUser& log, int keepConnection,
                 std::shared_ptr<DSConnectionAbort> abort = nullptr);
    DSConnection(const DSConnection&) = delete;
    DSConnection& operator=(const DSConnection&) = delete;
    // Closes the connection; the transactions are left alone.
    ~DSConnection() override;

    // Equal addresses and user names.
    int operator==(const DSConnection& other) const;

    int ok() const;
    void clearConnection();
    // Makes sure a usable connection exists, logging in when the connection is kept.
    // Refuses to open a new one while a transaction is open.
    int connectToDataServer();
    // A new connection; refused while a transaction is open.
    void reconnect();
    RWEString username() const;
    const RWEString& sessionId() const { return sessionId_; }
    const RWEString& address() const { return address_; }
    int queryNumber() const { return queryNumber_; }
    // The time the next answers are waited for (milliseconds).
    void setReplyTimeout(int milliseconds) { replyTimeout_ = milliseconds; }
    int replyTimeout() const { return replyTimeout_; }

    // Sends the text as the next query without waiting; returns its number.
    int sendQuery(const RWEString& text);
    // The answer to the last query: its text, or empty when the connection ended first.
    RWEString waitForResponse();
    // The same without waiting: empty when nothing has arrived yet.
    RWEString checkForResponse();
    // The answer as a tree the caller owns; an ERROR answer is raised.
    CvXMLElement* responseToXML(const RWEString& text);
    CvXMLElement* checkForXMLResponse();
    RWEString runQueryString(const RWEString& text);
    RWEString runQueryString(CvXMLElement* query);
    CvXMLElement* runQuery(const RWEString& text);
    CvXMLElement* runQuery(CvXMLElement* query);
    CvXMLElement* executeQuery(CvXMLElement& query) override;
    // Runs the query and drops the answer.
    void send(RWEString text) override;
    // A query in the older parenthesised form; the answer text.
    RWEString runQuery(FormFileEntry& query);

    // One open transaction at a time: a second one is refused (and left in the list for
    // the caller to remove).
    void addTransaction(DSTransaction* transaction);
    void removeTransaction(DSTransaction* transaction);

    static RWEString xmlSelect(const RWEString& sql);
    // A DB query around one statement; the separator (when given) and the statement are
    // escaped into their attributes.
    static RWEString dataServerQuery(const RWEString& sql, int rerun, const char* separator);
    static RWEString dataServerProcedure(const RWEString& body);
    // Cuts a row at its TAB characters, trailing blanks stripped.
    static int splitCData(RWEStringCollection& out, const RWEString& text);

  private:
    // Reads the answer, waiting at most `waitMs` for it.
    RWEString receive(int waitMs);
    // Logs a text between separator lines, with password settings masked.
    void trace(const RWEString& text);

    std::unique_ptr<ClientSocketStream> stream_;
    std::shared_ptr<DSConnectionAbort> abort_;
    int abortKey_ = -1;
    LogUser& log_;
    int queryNumber_ = 0;
    int replyTimeout_;
    int keepConnection_;
    RWEString address_;
    RWEString user_;
    RWEString sessionId_;
    RWOrdered transactions_;  // of DSTransaction, not owned
};
