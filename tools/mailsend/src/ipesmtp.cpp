#include "mailsend/ipesmtp.h"

#include "components.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

using mailsend::MimeComponent;
using mailsend::SmtpComponent;

namespace {

// The library's trace switch, read once.
bool tracing() {
    static const bool on = CvEnvironment("CV_TRACE_IPWORKS").intValue() != 0;
    return on;
}

void trace(const char* function, const RWEString& message = RWEString()) {
    if (tracing()) CvTraceStatic::output(function, message.data());
}

std::string text(const RWEString& s) { return std::string(s.data(), s.length()); }

void append(RWEString& list, const RWEString& address) {
    if (!list.isNull()) list += ",";
    list += address;
}

uint16_t port16(int port) { return static_cast<uint16_t>(port); }

}  // namespace

IPESmtp::IPESmtp() : _smtp(std::make_unique<SmtpComponent>()), _mime(std::make_unique<MimeComponent>()) {}

IPESmtp::IPESmtp(const RWEString& server) : IPESmtp() {
    checkReturnCode(_smtp->set(SmtpComponent::Server, text(server)), RWEString());
}

IPESmtp::~IPESmtp() = default;

void IPESmtp::setMailServer(const RWEString& server) {
    trace("IPESmtp::setMailServer", server);
    checkReturnCode(_smtp->set(SmtpComponent::Server, text(server)), RWEString());
}

void IPESmtp::setMailPort(int port) {
    trace("IPESmtp::setMailPort", RWEString(port));
    checkReturnCode(_smtp->set(SmtpComponent::Port, port16(port)), RWEString());
}

void IPESmtp::setUser(const RWEString& user) {
    trace("IPESmtp::setUser", user);
    checkReturnCode(_smtp->set(SmtpComponent::User, text(user)), RWEString());
}

void IPESmtp::setPassword(const RWEString& password) {
    trace("IPESmtp::setPassword");
    checkReturnCode(_smtp->set(SmtpComponent::Password, text(password)), RWEString());
}

void IPESmtp::setFirewallHost(const RWEString& host) {
    trace("IPESmtp::setFirewallHost", host);
    checkReturnCode(_smtp->set(SmtpComponent::FirewallHost, text(host)), RWEString());
}

void IPESmtp::setFirewallUser(const RWEString& user) {
    trace("IPESmtp::setFirewallUser", user);
    checkReturnCode(_smtp->set(SmtpComponent::FirewallUser, text(user)), RWEString());
}

void IPESmtp::setFirewallPassword(const RWEString& password) {
    trace("IPESmtp::setFirewallPassword");
    checkReturnCode(_smtp->set(SmtpComponent::FirewallPassword, text(password)), RWEString());
}

void IPESmtp::setFirewallPort(int port) {
    trace("IPESmtp::setFirewallPort", RWEString(port));
    checkReturnCode(_smtp->set(SmtpComponent::FirewallPort, port16(port)), RWEString());
}

void IPESmtp::setFirewallType(int type) {
    trace("IPESmtp::setFirewallType");
    checkReturnCode(_smtp->set(SmtpComponent::FirewallType, type), RWEString());
}

void IPESmtp::setFrom(const RWEString& from) {
    trace("IPESmtp::setFrom", from);
    checkReturnCode(_smtp->set(SmtpComponent::From, text(from)), RWEString());
}

RWEString IPESmtp::getMailServer() const { return _smtp->get(SmtpComponent::Server).c_str(); }
RWEString IPESmtp::getMailPort() const { return RWEString(static_cast<int>(port16(_smtp->get(SmtpComponent::Port))), "%d"); }
RWEString IPESmtp::getFrom() const { return _smtp->get(SmtpComponent::From).c_str(); }
RWEString IPESmtp::getUser() const { return _smtp->get(SmtpComponent::User).c_str(); }
RWEString IPESmtp::getPassword() const { return _smtp->get(SmtpComponent::Password).c_str(); }
RWEString IPESmtp::getFirewallHost() const { return _smtp->get(SmtpComponent::FirewallHost).c_str(); }
RWEString IPESmtp::getFirewallUser() const { return _smtp->get(SmtpComponent::FirewallUser).c_str(); }
RWEString IPESmtp::getFirewallPassword() const { return _smtp->get(SmtpComponent::FirewallPassword).c_str(); }
int IPESmtp::getFirewallPort() const { return port16(_smtp->get(SmtpComponent::FirewallPort)); }
int IPESmtp::getFirewallType() const { return _smtp->get(SmtpComponent::FirewallType); }

void IPESmtp::initMessage() {
    trace("IPESmtp::initMessage");
    resetHeaders();
    checkReturnCode(_mime->reset(), RWEString());
    _partCount = 0;
    _to = _cc = _bcc = RWEString();
}

void IPESmtp::resetHeaders() {
    trace("IPESmtp::resetHeaders");
    checkReturnCode(_smtp->resetHeaders(), RWEString());
}

void IPESmtp::addTo(const RWEString& address) {
    trace("IPESmtp::addTo", address);
    append(_to, address);
}

void IPESmtp::addCc(const RWEString& address) {
    trace("IPESmtp::addCc", address);
    append(_cc, address);
}

void IPESmtp::addBcc(const RWEString& address) {
    trace("IPESmtp::addBcc", address);
    append(_bcc, address);
}

void IPESmtp::setReplyTo(const RWEString& address) {
    trace("IPESmtp::setReplyTo", address);
    checkReturnCode(_smtp->set(SmtpComponent::ReplyTo, text(address)), RWEString());
}

void IPESmtp::setSubject(const RWEString& subject) {
    trace("IPESmtp::setSubject", subject);
    checkReturnCode(_smtp->set(SmtpComponent::Subject, text(subject)), RWEString());
}

void IPESmtp::setText(const RWEString& body) {
    trace("IPESmtp::setText");
    ++_partCount;
    const uint16_t index = port16(_partCount - 1);
    checkReturnCode(_mime->setPartCount(port16(_partCount)), RWEString());
    checkReturnCode(_mime->setPartText(index, text(body)), RWEString());
    checkReturnCode(_mime->setPartFile(index, std::string()), RWEString());
    checkReturnCode(_mime->setPartContentType(index, "text/plain"), RWEString());
}

void IPESmtp::addAttachmentFile(const RWEString& file) { addAttachmentFile(file, "text/plain"); }

void IPESmtp::addAttachmentFile(const RWEString& file, const RWEString& contentType) {
    trace("IPESmtp::addAttachmentFile", file);
    ++_partCount;
    const uint16_t index = port16(_partCount - 1);
    checkReturnCode(_mime->setPartCount(port16(_partCount)), RWEString());
    checkReturnCode(_mime->setPartFile(index, text(file)), RWEString());
    checkReturnCode(_mime->setPartContentType(index, text(contentType)), RWEString());
}

void IPESmtp::addAttachment(char*, const RWEString&) {
    // Dropping the attachment without a word would send the mail without it.
    CvException e("IPESmtp error");
    e.originator("ipworks");
    e.code(RWEString(4, "%d"));  // a feature that is not there
    e.vendorMessage("addAttachment from memory is not supported");
    throw e;
}

void IPESmtp::send() {
    trace("IPESmtp::send");
    if (!_to.isNull()) checkReturnCode(_smtp->set(SmtpComponent::To, text(_to)), RWEString());
    if (!_cc.isNull()) checkReturnCode(_smtp->set(SmtpComponent::Cc, text(_cc)), RWEString());
    if (!_bcc.isNull()) checkReturnCode(_smtp->set(SmtpComponent::Bcc, text(_bcc)), RWEString());
    checkReturnCode(_mime->encode(), RWEString());
    const std::string headers = _mime->encodedHeaders() + "\r\n";
    checkReturnCode(_smtp->set(SmtpComponent::OtherHeaders, headers), RWEString());
    checkReturnCode(_smtp->setBody(_mime->encodedParts()), RWEString());
    checkReturnCode(_smtp->send(), "IPESmtp::send()");
}

void IPESmtp::checkReturnCode(int status, const RWEString& context) {
    if (status <= 0) return;
    CvException e("IPESmtp error");
    e.originator("ipworks");
    e.code(RWEString(status, "%d"));
    const std::string& vendor = _smtp->lastError().empty() ? _mime->lastError() : _smtp->lastError();
    e.vendorMessage(vendor.c_str());
    if (!context.isNull()) e.context(context);
    throw e;
}
