// PMLink: the client end of the process manager's socket protocol. A program connects,
// introduces itself with a CONNECT element, sends commands and activity reports, and
// each RESPONSE becomes a call of commandResponse or commandDone, which subclasses
// override. Every message is one XML element in one text frame.
#pragma once

#include <memory>

#include "kitext/rwestring.h"
#include "qiface/cvsender.h"

class ClientSocketStream;
class CvXMLElement;

class PMLink : public CvSender {
  public:
    // `address` is the service, "@" and the host; without "@" the local host is meant.
    // No connection is made yet.
    PMLink(RWEString process, RWEString address, RWEString type);
    PMLink(const PMLink&) = delete;
    PMLink& operator=(const PMLink&) = delete;
    // Closes the connection.
    ~PMLink() override;

    // 0 when already connected; otherwise connects, sends CONNECT, handles its answer
    // and returns 1. A failed connection is raised and leaves no stream. A managed
    // CONNECT carries CV_PM_TOKEN, when it is set, as its Token.
    int connect();
    int isValid() const;
    // One text frame; raised when the connection is not usable.
    void send(RWEString text) override;
    // Waits up to `timeout` ms for an answer and handles it: 1, 0 on time-out, -1
    // without a connection or when the wait failed.
    virtual int select(int timeout);
    // Handles exactly one answer, waiting up to 60 seconds for it.
    void processResponse();
    // Waits up to `seconds` for one answer and reads it: the RESPONSE element (the
    // caller's), its text in `text` when given. None in time (or no connection) raises
    // CvException "Error waiting for response from cvpm (<address>)"; an answer that is no
    // RESPONSE, or a frame that broke (too long, the connection closed within it), raises
    // "Unrecognised response from cvpm (<address>):\n" and what came of it.
    std::unique_ptr<CvXMLElement> awaitResponse(int seconds, RWEString* text = nullptr);
    // By default an answer that is not OK is written to standard error as
    // "cvpm sent: 0: " + the message; an OK one is not.
    virtual void commandResponse(int ok, RWEString message);
    virtual void commandDone(RWEString message);
    // Reports the current activity; no answer is awaited.
    virtual void setActivity(RWEString activity);
    // Adds the client's identity to CONNECT: by default Pid.
    virtual void appendConnectionAttributes(CvXMLElement& connect);

    const RWEString& process() const { return process_; }
    const RWEString& address() const { return address_; }
    const RWEString& type() const { return type_; }

  protected:
    // The connection that connect() opened; null before it and after a failed one.
    ClientSocketStream* socketStream() const { return stream_.get(); }
    // Sends <COMMAND Type="Name" attribute="text"/>; no answer is awaited.
    void sendNameCommand(const char* attribute, const RWEString& text);
    // Answers' character data as sent, leading and trailing blanks kept (a status table);
    // off: trimmed.
    void keepBlanks(bool on) { keepBlanks_ = on; }

  private:
    RWEString process_;
    RWEString address_;
    RWEString type_;
    std::unique_ptr<ClientSocketStream> stream_;
    bool keepBlanks_ = false;
};
