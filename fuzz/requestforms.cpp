// The data server's request intake over a socket pair: the input, cut at line ends into
// messages, goes in as text frames (XML, parenthesised or free-text requests and their
// directive lines), and requests are read one after another until the end of the input.
// The bounds of a request are small, so that inputs reach them; whatever a request was,
// its share of the reading budget is given back once it has been read.
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/serverstream.h"
#include "intake.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "sockipc/socket.h"
#include "sysutil/formfile.h"

namespace {

class Echo : public QueryController {
  public:
    Echo() : QueryController("ECHO") {
        setTranslationRules(
            "(ENTRY ECHO QUERY (STRINGS (ATTRIBUTE Name all)) (SUBENTRIES (ENTRY ID QueryId)"
            " (ENTRY SET_VALUE SET_VALUE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))"
            " (ENTRY .*)))");
    }
    DataQuery* newQuery() override { return new DataQuery(_type); }
};

void writeFrame(int fd, const std::string& text) {
    char header[8] = {4, 0, 0, 0};
    const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
    std::memcpy(header + 4, &length, 4);
    std::string frame(header, 8);
    frame += text;
    size_t written = 0;
    while (written < frame.size()) {
        const ssize_t n = ::write(fd, frame.data() + written, frame.size() - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static DataServer* server = [] {
        SocketSettings::maxPayload(1 << 20);
        static ConfigurationManager settings;
        FormFileEntry sets;
        sets.readFromString(
            "(CONFIGURATIONS (DEFAULT fuzz) (CONFIGURATION fuzz (VALUES (DataServer (STRING MaxRequestNodes 200)"
            " (STRING MaxRequestBytes 4096) (STRING QueryListLimit 5) (STRING MaxSetValues 20)"
            " (STRING FreeTextSeconds 1) (STRING InflateBudgetBytes 1000000)))))");
        settings.readEntry(sets, 1, 1);
        settings.currentConfiguration("fuzz", 1);
        QueryControllerManager::getInstance().newController(new Echo);
        return new DataServer;
    }();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    for (const std::string& message : fuzz::split(fuzz::text(data, size), '\n', 16))
        writeFrame(pair[1], message);
    ::shutdown(pair[1], SHUT_WR);
    {
        SmartPtr<MTServerSocketStream> stream(new MTServerSocketStream(pair[0]));
        DataServerContext context(server, stream, DataContent::XML, 1);
        for (int i = 0; i < 20; ++i) {
            try {
                SmartPtr<CvXMLElement> request = server->getInputEntry(*stream, context);
            } catch (const DSSocketClosed&) {
                break;
            } catch (const CvException&) {
            } catch (const RWxmsg&) {
            }
            if (!stream->ok()) break;
        }
    }
    fuzz::check(hubcore::RequestBounds::heldByAll() == 0, "a request kept its share of the reading budget");
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
