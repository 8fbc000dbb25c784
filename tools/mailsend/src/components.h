// The SMTP and MIME components behind IPESmtp: typed settings, a last error text, and a
// status for every call (0 success, a positive libcurl code on failure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mailsend {

// One part of a message: a text, or a file read when the message is sent.
struct MimePart {
    bool isFile = false;
    std::string text;  // the text, or the file's path
    std::string contentType = "text/plain";
};

class MimeComponent {
  public:
    // The number of parts: new ones are empty text parts, extra ones are dropped.
    int setPartCount(uint16_t count);
    int setPartText(uint16_t index, const std::string& text);
    int setPartFile(uint16_t index, const std::string& path);
    int setPartContentType(uint16_t index, const std::string& type);
    // Ready for a send: the parts as they are now, and the header lines that go with them.
    int encode();
    const std::vector<MimePart>& encodedParts() const { return _encoded; }
    std::string encodedHeaders() const;
    int reset();
    const std::string& lastError() const { return _lastError; }

  private:
    int fail(int status, const std::string& text);
    MimePart* part(uint16_t index);

    std::vector<MimePart> _parts;
    std::vector<MimePart> _encoded;
    std::string _lastError;
};

class SmtpComponent {
  public:
    enum Text { Server, User, Password, FirewallHost, FirewallUser, FirewallPassword, From, ReplyTo, Subject,
                To, Cc, Bcc, OtherHeaders, kTexts };
    enum Number { Port, FirewallPort, FirewallType, kNumbers };

    // Header values and addresses are checked: CR, LF or NUL anywhere, and a comma, blank
    // or angle bracket inside one address, are refused.
    int set(Text which, const std::string& value);
    int set(Number which, int value);
    const std::string& get(Text which) const { return _texts[which]; }
    int get(Number which) const { return _numbers[which]; }
    // The body parts to send (taken from the MIME component's encoding).
    int setBody(const std::vector<MimePart>& parts);
    // Clears the message headers: Reply-To, Subject, the lists and the other header lines.
    int resetHeaders();
    // Sends the message; the status is libcurl's code.
    int send();
    const std::string& lastError() const { return _lastError; }

  private:
    int fail(int status, const std::string& text);

    std::string _texts[kTexts];
    int _numbers[kNumbers] = {25, 0, 0};
    std::vector<MimePart> _body;
    std::string _lastError;
};

}  // namespace mailsend
