#include "components.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <algorithm>
#include <cctype>

namespace mailsend {

namespace {

const std::string kBadHeader = "invalid character in mail header value";

bool plainHeaderText(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// One address: no line end, NUL, comma, blank or angle bracket.
bool plainAddress(const std::string& s) {
    return !s.empty() && s.find_first_of(std::string("\r\n\0, \t<>", 8)) == std::string::npos;
}

// Addresses joined by commas (empty: no address).
bool plainAddressList(const std::string& s) {
    if (s.empty()) return true;
    size_t from = 0;
    for (;;) {
        const size_t comma = s.find(',', from);
        if (!plainAddress(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from)))
            return false;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

std::vector<std::string> addresses(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',', from);
        out.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

// RFC 5322 date of now in the local zone, with English names whatever the locale.
std::string dateHeader() {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const long offset = tm.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7],
                  tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

// A unique Message-ID in the sender's domain (localhost without one).
std::string messageIdHeader(const std::string& from) {
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    uint64_t r = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        r = random();
    }
    const size_t at = from.rfind('@');
    const std::string domain = at == std::string::npos || at + 1 == from.size() ? "localhost" : from.substr(at + 1);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    char text[96];
    std::snprintf(text, sizeof text, "Message-ID: <%llx.%016llx.%d@", static_cast<unsigned long long>(micros),
                  static_cast<unsigned long long>(r), static_cast<int>(::getpid()));
    return text + domain + ">";
}

long timeoutSeconds() {
    const char* text = std::getenv("CV_SMTP_TIMEOUT");
    if (!text || !*text) return 300;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return end != text && v > 0 ? v : 300;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};


// ---- What goes on the wire (RFC 5321/5322/2045/2047/2231) ----

// Every line end as CRLF: a bare LF or CR is not allowed on the wire.
std::string crlfLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// A text of CRLF lines that may go as 7bit: ASCII without NUL and no line over 76 bytes.
bool sevenBitText(const std::string& crlfText) {
    size_t line = 0;
    for (size_t i = 0; i < crlfText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(crlfText[i]);
        if (c == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n') {
            line = 0;
            ++i;
            continue;
        }
        if (c >= 0x80 || c == 0 || c == '\r' || ++line > 76) return false;
    }
    return true;
}

bool asciiPrintable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        if (c < 0x80) n = 0;
        else if ((c >> 5) == 6) n = 1;
        else if ((c >> 4) == 14) n = 2;
        else if ((c >> 3) == 30) n = 3;
        else return false;
        if (i + n >= s.size() && n > 0) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The header "Name: value" folded at the blanks of the value so that lines stay within 78
// characters where they can (a word longer than that keeps its own line).
std::string foldAtBlanks(const std::string& name, const std::string& value) {
    std::string out = name + ":";
    size_t lineLength = out.size();
    size_t from = 0;
    while (from < value.size()) {
        size_t blank = value.find(' ', from + 1);
        if (blank == std::string::npos) blank = value.size();
        const std::string word = value.substr(from, blank - from);  // with its leading blank
        const bool first = from == 0;
        const std::string piece = first && word[0] != ' ' ? " " + word : word;
        if (!first && lineLength + piece.size() > 78 && piece.find_first_not_of(' ') != std::string::npos) {
            out += "\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
        from = blank;
    }
    return out;
}

// An unstructured header value (the subject): as it is, folded at its blanks, when it is
// printable ASCII whose words fit a line; else as RFC 2047 encoded words (UTF-8 when the
// bytes are UTF-8, else ISO-8859-1), each within the line limit, never splitting a character.
std::string textHeader(const std::string& name, const std::string& value) {
    bool wordsFit = asciiPrintable(value) && value.find("=?") == std::string::npos;
    for (size_t from = 0; wordsFit && from < value.size();) {
        size_t blank = value.find(' ', from);
        if (blank == std::string::npos) blank = value.size();
        wordsFit = blank - from <= 70;
        from = blank + 1;
    }
    if (wordsFit) return foldAtBlanks(name, value);
    const bool utf8 = validUtf8(value);
    const std::string prefix = utf8 ? "=?UTF-8?B?" : "=?ISO-8859-1?B?";
    std::string out = name + ":";
    size_t i = 0;
    bool first = true;
    while (i < value.size()) {
        size_t n = std::min<size_t>(42, value.size() - i);  // 56 base64 characters
        if (utf8)
            while (n > 1 && i + n < value.size() && (static_cast<unsigned char>(value[i + n]) >> 6) == 2) --n;
        out += (first ? " " : "\r\n ") + prefix + base64(value.substr(i, n)) + "?=";
        first = false;
        i += n;
    }
    return out;
}

// The content type of a text part: a text that is not ASCII names its charset, chosen as
// for the subject (UTF-8 when the bytes are UTF-8, else ISO-8859-1), unless the type
// names one already.
std::string textContentType(const std::string& type, const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return type;
    std::string lower;
    for (unsigned char c : type) lower += static_cast<char>(std::tolower(c));
    if (lower.find("charset=") != std::string::npos) return type;
    return type + "; charset=" + (validUtf8(text) ? "UTF-8" : "ISO-8859-1");
}

// An address header: the list folded after its commas.
std::string addressHeader(const std::string& name, const std::string& list) {
    std::string out = name + ": ";
    size_t lineLength = out.size();
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        const std::string address = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (from > 0 && lineLength + address.size() + 1 > 78) {
            out += "\r\n ";
            lineLength = 1;
        }
        out += address;
        lineLength += address.size();
        if (comma == std::string::npos) break;
        out += ',';
        ++lineLength;
        from = comma + 1;
    }
    return out;
}

// The part header naming an attachment: a quoted ASCII name, or an RFC 2231 name.
std::string dispositionHeader(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (asciiPrintable(name)) {
        std::string quoted;
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return "Content-Disposition: attachment; filename=\"" + quoted + "\"";
    }
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hexDigits[c >> 4];
            encoded += hexDigits[c & 15];
        }
    }
    return "Content-Disposition: attachment; filename*=" + std::string(validUtf8(name) ? "UTF-8" : "ISO-8859-1") +
           "''" + encoded;
}

// The server's replies as they come (libcurl's debug stream): its first refusal (a 4xx or
// 5xx reply line), and the recipient offered last before it.
struct Conversation {
    std::string refusal;
    std::string lastRecipient;
};

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    // Only the protocol lines are looked at; the message's own bytes pass by uncopied.
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    auto* talk = static_cast<Conversation*>(user);
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return 0;
    if (type == CURLINFO_HEADER_IN) {
        if (talk->refusal.empty() && (text[0] == '4' || text[0] == '5')) talk->refusal = text;
    } else if (type == CURLINFO_HEADER_OUT && talk->refusal.empty() && text.rfind("RCPT TO:", 0) == 0) {
        talk->lastRecipient = text.substr(8);
    }
    return 0;
}

}  // namespace

// ---- MIME ----

int MimeComponent::fail(int status, const std::string& text) {
    _lastError = text;
    return status;
}

MimePart* MimeComponent::part(uint16_t index) {
    return index < _parts.size() ? &_parts[index] : nullptr;
}

int MimeComponent::setPartCount(uint16_t count) {
    _lastError.clear();
    _parts.resize(count);
    return 0;
}

int MimeComponent::setPartText(uint16_t index, const std::string& text) {
    _lastError.clear();
    MimePart* p = part(index);
    if (!p) return fail(CURLE_BAD_FUNCTION_ARGUMENT, "part index out of range");
    p->isFile = false;
    p->text = text;
    return 0;
}

int MimeComponent::setPartFile(uint16_t index, const std::string& path) {
    _lastError.clear();
    MimePart* p = part(index);
    if (!p) return fail(CURLE_BAD_FUNCTION_ARGUMENT, "part index out of range");
    if (path.empty()) {
        p->isFile = false;  // no file: the part's content is its text
        return 0;
    }
    // The file's name goes into the part's header.
    if (!plainHeaderText(path)) return fail(CURLE_BAD_FUNCTION_ARGUMENT, kBadHeader);
    p->isFile = true;
    p->text = path;
    return 0;
}

int MimeComponent::setPartContentType(uint16_t index, const std::string& type) {
    _lastError.clear();
    MimePart* p = part(index);
    if (!p) return fail(CURLE_BAD_FUNCTION_ARGUMENT, "part index out of range");
    if (!plainHeaderText(type)) return fail(CURLE_BAD_FUNCTION_ARGUMENT, kBadHeader);
    p->contentType = type;
    return 0;
}

int MimeComponent::encode() {
    _lastError.clear();
    _encoded = _parts;
    return 0;
}

// libcurl writes the MIME version and the multipart content type itself.
std::string MimeComponent::encodedHeaders() const { return std::string(); }

int MimeComponent::reset() {
    _lastError.clear();
    _parts.clear();
    _encoded.clear();
    return 0;
}

// ---- SMTP ----

int SmtpComponent::fail(int status, const std::string& text) {
    _lastError = text;
    return status;
}

int SmtpComponent::set(Text which, const std::string& value) {
    _lastError.clear();
    bool ok = true;
    switch (which) {
        case From:
        case ReplyTo:
            ok = value.empty() || plainAddress(value);
            break;
        case To:
        case Cc:
        case Bcc:
            ok = plainAddressList(value);
            break;
        case Subject:
            ok = plainHeaderText(value);
            break;
        default:
            break;
    }
    if (!ok) return fail(CURLE_BAD_FUNCTION_ARGUMENT, kBadHeader);
    _texts[which] = value;
    return 0;
}

int SmtpComponent::set(Number which, int value) {
    _lastError.clear();
    if (which == FirewallType && (value < 0 || value > 3))
        return fail(CURLE_BAD_FUNCTION_ARGUMENT, "firewall type must be 0 to 3");
    _numbers[which] = value;
    return 0;
}

int SmtpComponent::setBody(const std::vector<MimePart>& parts) {
    _lastError.clear();
    _body = parts;
    return 0;
}

int SmtpComponent::resetHeaders() {
    _lastError.clear();
    for (Text t : {ReplyTo, Subject, To, Cc, Bcc, OtherHeaders}) _texts[t].clear();
    return 0;
}

int SmtpComponent::send() {
    _lastError.clear();
    globalInit();
    std::vector<std::string> recipients;
    for (Text t : {To, Cc, Bcc})
        for (std::string& a : addresses(_texts[t])) recipients.push_back(std::move(a));
    if (recipients.empty()) return fail(CURLE_SEND_ERROR, "no recipient to send to");
    if (_texts[Server].empty()) return fail(CURLE_URL_MALFORMAT, "no mail server set");

    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(CURLE_FAILED_INIT, "cannot start a transfer");
    CURL* c = easy.get();
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const std::string url = "smtp://" + _texts[Server] + ":" + std::to_string(_numbers[Port] & 0xffff);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, _texts[From].c_str());

    std::unique_ptr<curl_slist, ListDeleter> rcpt;
    for (const std::string& a : recipients) rcpt.reset(curl_slist_append(rcpt.release(), a.c_str()));
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    // The message's own headers; the Bcc list stays in the envelope.
    std::vector<std::string> lines;
    if (!_texts[From].empty()) lines.push_back("From: " + _texts[From]);
    if (!_texts[To].empty()) lines.push_back(addressHeader("To", _texts[To]));
    if (!_texts[Cc].empty()) lines.push_back(addressHeader("Cc", _texts[Cc]));
    if (!_texts[ReplyTo].empty()) lines.push_back("Reply-To: " + _texts[ReplyTo]);
    if (!_texts[Subject].empty()) lines.push_back(textHeader("Subject", _texts[Subject]));
    lines.push_back(dateHeader());
    lines.push_back(messageIdHeader(_texts[From]));
    for (size_t from = 0; from < _texts[OtherHeaders].size();) {
        const size_t end = _texts[OtherHeaders].find("\r\n", from);
        const std::string line = _texts[OtherHeaders].substr(from, end == std::string::npos ? end : end - from);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 2;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& l : lines) headers.reset(curl_slist_append(headers.release(), l.c_str()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // Files are read when the message goes: one that is not a readable plain file fails the
    // send before anything leaves.
    for (const MimePart& p : _body) {
        if (!p.isFile) continue;
        struct stat st {};
        if (::stat(p.text.c_str(), &st) != 0)
            return fail(CURLE_READ_ERROR, "attachment " + p.text + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return fail(CURLE_READ_ERROR, "attachment " + p.text + ": not a regular file");
    }

    // Texts go with CRLF line ends, as 7bit when they can, else quoted-printable; files as
    // base64. Nothing is declared 8bit, so no server needs 8BITMIME.
    const std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
    for (const MimePart& p : _body) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        CURLcode r = CURLE_OK;
        if (p.isFile) {
            r = curl_mime_filedata(part, p.text.c_str());
            if (r == CURLE_OK) r = curl_mime_encoder(part, "base64");
            if (r == CURLE_OK) {
                curl_slist* own = curl_slist_append(nullptr, dispositionHeader(p.text).c_str());
                r = own ? curl_mime_headers(part, own, 1) : CURLE_OUT_OF_MEMORY;
            }
        } else {
            const std::string text = crlfLines(p.text);
            r = curl_mime_data(part, text.data(), text.size());
            if (r == CURLE_OK) r = curl_mime_encoder(part, sevenBitText(text) ? "7bit" : "quoted-printable");
        }
        const std::string type = p.isFile ? p.contentType : textContentType(p.contentType, p.text);
        if (r == CURLE_OK) r = curl_mime_type(part, type.c_str());
        if (r != CURLE_OK) {
            const std::string what = p.isFile ? "attachment " + p.text + ": " : std::string();
            return fail(r, what + curl_easy_strerror(r));
        }
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    // A server that stops answering ends the send instead of holding it.
    const long seconds = timeoutSeconds();
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);

    // Credentials travel only over TLS, with the server's certificate and name checked.
    if (!_texts[User].empty() || !_texts[Password].empty()) {
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* ca = std::getenv("CV_SMTP_CA_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
        curl_easy_setopt(c, CURLOPT_USERNAME, _texts[User].c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, _texts[Password].c_str());
    }

    // The firewall: none (also no proxy from the environment), an HTTP tunnel or SOCKS.
    const int type = _numbers[FirewallType];
    if (type == 0 || _texts[FirewallHost].empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, _texts[FirewallHost].c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(_numbers[FirewallPort] & 0xffff));
        const long proxyType = type == 1 ? CURLPROXY_HTTP : type == 2 ? CURLPROXY_SOCKS4 : CURLPROXY_SOCKS5;
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, proxyType);
        if (type == 1) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!_texts[FirewallUser].empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, _texts[FirewallUser].c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, _texts[FirewallPassword].c_str());
        }
    }

    // The server's own replies are kept, so that a refusal carries its code and reason.
    Conversation talk;
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &talk);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) return 0;
    // A refusal by the server: its reply code is the status, its reply the text.
    int reply = 0;
    for (size_t i = 0; i < 3 && i < talk.refusal.size() && std::isdigit(static_cast<unsigned char>(talk.refusal[i])); ++i)
        reply = reply * 10 + (talk.refusal[i] - '0');
    if (reply >= 400 && reply <= 599) {
        const bool recipient = std::strncmp(errors, "RCPT failed", 11) == 0;
        return fail(reply, (recipient ? "recipient refused " + talk.lastRecipient + ": "
                                      : std::string("server refused the mail: ")) +
                               talk.refusal);
    }
    std::string text = curl_easy_strerror(code);
    if (errors[0]) text += std::string(": ") + errors;
    return fail(code, text);
}

}  // namespace mailsend
