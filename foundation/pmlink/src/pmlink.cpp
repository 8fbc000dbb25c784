#include "pmlink/pmlink.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "domtree/xmlparser.h"
#include "kitext/exception.h"
#include "sockipc/socketstream.h"
#include "sysutil/socketaddress.h"

namespace {
constexpr unsigned long answerWaitMs = 60000;

// The character data directly inside the top element, as sent: blanks kept (the tree's
// parser trims them, and a status table begins with blanks).
class UntrimmedText : public CvXMLParserClient {
  public:
    void startElement(const RWEString&, const CvNamedValuePairs&) override { ++depth_; }
    void endElement(const RWEString&) override { --depth_; }
    void text(const RWEString& text) override { take(text); }
    void CData(const RWEString& text) override { take(text); }
    const RWEString& value() const { return value_; }

  private:
    void take(const RWEString& text) {
        if (depth_ == 1) value_ += text;
    }
    int depth_ = 0;
    RWEString value_;
};

RWEString untrimmedText(const RWEString& document) {
    UntrimmedText client;
    CvXMLParser parser(client, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA |
                                   CvXMLParser::KEEP_SPACE);
    return parser.parse(document, 1) ? client.value() : RWEString();
}

}  // namespace

PMLink::PMLink(RWEString process, RWEString address, RWEString type)
    : process_(process), address_(address), type_(type) {
    if (address_.first('@') == RW_NPOS) address_ += "@localhost";
}

PMLink::~PMLink() = default;

int PMLink::connect() {
    if (stream_) return 0;
    const SocketAddress where(address_.data());
    stream_ = std::make_unique<ClientSocketStream>(where.service().data(), where.host().data(),
                                                   nullptr, 1);
    if (stream_->ok()) {
        CvXMLElement hello(nullptr, "CONNECT");
        hello.setAttribute("Type", type_, 0);
        hello.setAttribute("Process", process_, 0);
        appendConnectionAttributes(hello);
        // A service started by cvpm proves itself with the token cvpm gave its child.
        const char* token = std::getenv("CV_PM_TOKEN");
        if (type_ == "managed" && token && *token) hello.setAttribute("Token", token, 0);
        const RWEString text = CvXMLio::writeToString(&hello);
        const Messagehdr header(static_cast<char>(MT_TEXT));
        stream_->putmsg(&header, text.data(), static_cast<int>(text.length()));
        processResponse();
    }
    if (!stream_->ok()) {
        stream_.reset();
        throw CvException("Failed to establish connection to cvpm service: " + address_);
    }
    return 1;
}

int PMLink::isValid() const {
    return stream_ && stream_->ok() ? 1 : 0;
}

void PMLink::send(RWEString text) {
    const Messagehdr header(static_cast<char>(MT_TEXT));
    if (!isValid() || stream_->putmsg(&header, text.data(), static_cast<int>(text.length())) < 0)
        throw CvException("Broken connection to: " + address_);
}

int PMLink::select(int timeout) {
    if (!stream_) return -1;
    const int ready = stream_->select(static_cast<unsigned long>(timeout < 0 ? 0 : timeout));
    if (ready <= 0) return ready;
    processResponse();
    return 1;
}

void PMLink::processResponse() {
    if (!stream_ || stream_->select(answerWaitMs) <= 0)
        throw CvException("error waiting for response from cvpm (" + address_ + ")");
    RWEString text;
    *stream_ >> text;
    const std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(text));
    if (!answer) {
        if (text.isNull())
            throw CvException("empty response returned from cvpm (" + address_ + ")\n");
        throw CvException("invalid XML returned from cvpm (" + address_ + "): " + text + "\n");
    }
    if (answer->getNodeName() != "RESPONSE")
        throw CvException("Unrecognised response from cvpm (" + address_ + "):\n" + text);
    RWEString message = answer->getAttribute("Message");
    if (message.isNull())
        message = keepBlanks_ ? untrimmedText(text) : answer->getCharacterDataString();
    const RWEString result = answer->getAttribute("Result");
    if (result == "DONE")
        commandDone(message);
    else
        commandResponse(result == "OK" ? 1 : 0, message);
}

std::unique_ptr<CvXMLElement> PMLink::awaitResponse(int seconds, RWEString* text) {
    if (!stream_ || stream_->select(static_cast<unsigned long>(seconds) * 1000UL) <= 0)
        throw CvException("Error waiting for response from cvpm (" + address_ + ")");
    RWEString reply;
    *stream_ >> reply;
    std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(reply));
    // A reply that is not XML at all is no answer either. A frame that broke (too long,
    // incomplete) or was cut off is named with what had arrived of it.
    if (!answer || answer->getNodeName() != "RESPONSE") {
        const FrameAssembler& frames = stream_->frames();
        RWEString what = reply;
        if (reply.isNull() && !frames.arrived().empty()) {
            what = frames.broken().empty() ? RWEString("Connection closed within a frame")
                                           : RWEString(frames.broken().c_str());
            what += ": ";
            what += frames.arrived().c_str();
        }
        throw CvException("Unrecognised response from cvpm (" + address_ + "):\n" + what);
    }
    if (text) *text = reply;
    return answer;
}

void PMLink::commandResponse(int ok, RWEString message) {
    // A good answer (the greeting's among them) needs no word; a refusal is shown.
    if (ok) return;
    std::cerr << "cvpm sent: " << ok << ": " << message << std::endl;
}

void PMLink::commandDone(RWEString message) {
    std::cerr << "cvpm command done: " << message << std::endl;
}

void PMLink::setActivity(RWEString activity) {
    sendNameCommand("Activity", activity);
}

void PMLink::sendNameCommand(const char* attribute, const RWEString& text) {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "Name", 0);
    command.setAttribute(attribute, text, 0);
    send(CvXMLio::writeToString(&command));
}

void PMLink::appendConnectionAttributes(CvXMLElement& connect) {
    connect.setAttribute("Pid", RWEString(static_cast<int>(::getpid())), 0);
}
