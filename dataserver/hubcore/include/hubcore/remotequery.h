// One forwarded request: a client connection to another data server that logs in, sends
// one request, reads its one answer and returns it as an element; an ERROR answer of the
// other server comes back as a CvException with its Message. Markers (type 8) are skipped;
// a notice (type 0) gives way to an answer that follows it within the time-out and is
// raised by itself otherwise.
#pragma once

#include <memory>

#include "domtree/xmlelement.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class ClientSocketStream;


class RemoteQueryExecutor {
  public:
    // A single connect attempt; every wait lasts at most timeoutSeconds.
    RemoteQueryExecutor(const RWEString& host, const RWEString& port, int timeoutSeconds);
    // Over a connection already made (the executor owns the descriptor from now on).
    RemoteQueryExecutor(int connectedFd, int timeoutSeconds);
    ~RemoteQueryExecutor();
    RemoteQueryExecutor(const RemoteQueryExecutor&) = delete;
    RemoteQueryExecutor& operator=(const RemoteQueryExecutor&) = delete;

    // 1 on success; throws otherwise.
    int login(const RWEString& user, const RWEString& password);
    SmartPtr<CvXMLElement> executeQuery(CvXMLElement& query);
    SmartPtr<CvXMLElement> executeQuery(const RWEString& queryText);
    int connected() const;
    // No effect: the connection closes with the executor.
    void disconnect() {}
    // The next answer into `answer`: its length, 0 on time-out, -1 without a connection.
    int read(RWEString& answer, int);
    SmartPtr<CvXMLElement> stringToXML(const RWEString& text);

  private:
    std::unique_ptr<ClientSocketStream> _socket;
    int _timeout;  // milliseconds
};
