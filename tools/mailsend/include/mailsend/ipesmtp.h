// IPESmtp: one mail at a time over SMTP, with text parts and file attachments.
//
// The server and account settings live in the SMTP component, the body's parts in the MIME
// component; the recipient lists are collected here and handed over by send(). Every
// component call is checked: a positive status raises CvException "IPESmtp error" with
// originator "ipworks", the status as code and the component's error text as vendor text.
//
// Firewall types: 0 none, 1 HTTP tunnel, 2 SOCKS4, 3 SOCKS5.
//
// Settings: CV_TRACE_IPWORKS (trace of the calls; passwords and the body are never
// traced), CV_SMTP_TIMEOUT (seconds allowed for connecting and for each wait on the server,
// default 300), CV_SMTP_CA_FILE (the certificates that the server's is checked against
// instead of the system's). With a user or a password set the transfer requires TLS.
#pragma once

#include <memory>

#include "kitext/rwestring.h"

namespace mailsend {
class SmtpComponent;
class MimeComponent;
}  // namespace mailsend

class IPESmtp {
  public:
    IPESmtp();
    explicit IPESmtp(const RWEString& server);
    virtual ~IPESmtp();
    IPESmtp(const IPESmtp&) = delete;
    IPESmtp& operator=(const IPESmtp&) = delete;

    virtual void setMailServer(const RWEString& server);
    virtual void setMailPort(int port);
    virtual void setUser(const RWEString& user);
    virtual void setPassword(const RWEString& password);
    virtual void setFirewallHost(const RWEString& host);
    virtual void setFirewallUser(const RWEString& user);
    virtual void setFirewallPassword(const RWEString& password);
    virtual void setFirewallPort(int port);
    virtual void setFirewallType(int type);
    virtual void setFrom(const RWEString& from);

    virtual RWEString getMailServer() const;
    virtual RWEString getMailPort() const;
    virtual RWEString getFrom() const;
    virtual RWEString getUser() const;
    // The stored secret, as the interface has it.
    virtual RWEString getPassword() const;
    virtual RWEString getFirewallHost() const;
    virtual RWEString getFirewallUser() const;
    virtual RWEString getFirewallPassword() const;
    virtual int getFirewallPort() const;
    virtual int getFirewallType() const;

    // A new message: headers, parts and the three lists are cleared.
    virtual void initMessage();
    virtual void resetHeaders();
    // Appended to their list, joined by a comma; checked when sent.
    virtual void addTo(const RWEString& address);
    virtual void addCc(const RWEString& address);
    virtual void addBcc(const RWEString& address);
    virtual void setReplyTo(const RWEString& address);
    virtual void setSubject(const RWEString& subject);
    // A text/plain part.
    virtual void setText(const RWEString& text);
    // A file part (read when the message is sent), text/plain unless given.
    virtual void addAttachmentFile(const RWEString& file);
    virtual void addAttachmentFile(const RWEString& file, const RWEString& contentType);
    // Not supported: raises the exception rather than dropping the attachment.
    virtual void addAttachment(char* data, const RWEString& contentType);
    // Sends the parts to the lists; the message stays for another send.
    virtual void send();
    // Raises the exception for a status above 0, with the context line when given.
    virtual void checkReturnCode(int status, const RWEString& context);

  private:
    std::unique_ptr<mailsend::SmtpComponent> _smtp;
    std::unique_ptr<mailsend::MimeComponent> _mime;
    int _partCount = 0;
    RWEString _to;
    RWEString _cc;
    RWEString _bcc;
};
