// CvDSConnection: the data-server probe's client. It connects once, sends requests as
// text frames and polls for one answer frame for at most its poll time: a frame that has
// only partly arrived stays in the stream's buffer between polls ("nothing yet"), so that
// no poll waits for the rest of it.
#pragma once

#include <memory>

#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "qiface/cvsender.h"

class ClientSocketStream;
class CvXMLElement;
class LogUser;

// An answer that holds an ERROR element: the data server is alive and refused the request
// ("DataServer error message : " + its Message).
class CvDSRefusal : public CvException {
  public:
    explicit CvDSRefusal(const RWEString& message);
    // The Message attribute of the ERROR element, as the data server sent it.
    const RWEString& refusal() const { return _refusal; }

  private:
    RWEString _refusal;
};

class CvDSConnection : public CvSender {
  public:
    // Connects at once (one attempt); "Cannot connect to DataServer: " + address.
    CvDSConnection(RWEString address, int pollMillis, LogUser& log);
    ~CvDSConnection() override;
    CvDSConnection(const CvDSConnection&) = delete;
    CvDSConnection& operator=(const CvDSConnection&) = delete;

    void connectToDataServer();
    int ok() const;
    // One text frame; every call counts in sendCount.
    void sendQuery(const RWEString& request);
    void send(RWEString request) override { sendQuery(request); }
    // <QUERY Type="USER"><LOGIN Name="..."/></QUERY>, with Password="..." when the
    // data-server password rule gives one; the password is never traced.
    void login();
    // 0 while no answer has arrived; 1 for a RESPONSE holding DONE (its SessionId kept).
    int tryLoginResponse();
    // The answer (the caller's), or null while none (or only part of one) has arrived.
    // An answer holding an ERROR element throws CvDSRefusal.
    CvXMLElement* waitForXML();

    RWEString username() const;
    RWEString service() const { return _address; }
    LogUser& logUser() { return _log; }
    const RWEString& sessionId() const { return _sessionId; }
    int sendCount() const { return _sendCount; }
    void clearConnection();
    bool operator==(const CvDSConnection& other) const;
    // Marks a descriptor close-on-exec; nothing for a negative one.
    static void closeOnExec(int fd);

  private:
    void transmit(const RWEString& request);
    void trace(const char* function, const RWEString& text);

    int _sendCount = 0;
    RWEString _address;
    std::unique_ptr<ClientSocketStream> _stream;
    int _pollMillis;
    LogUser& _log;
    RWEString _loginName = "system";
    RWEString _sessionId;
};
