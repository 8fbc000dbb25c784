#include "dsping/dsping.h"

#include <cstdio>
#include <ostream>

#include "kitext/tokenizer.h"
#include "sockipc/datagram.h"
#include "sockipc/socket.h"

namespace dsping {

namespace {

constexpr int widestRange = 10;

int resolve(const std::string& name) {
    if (name.empty()) return -1;
    return SocketBase::getport(name.c_str());
}

// Big-endian signed value of exactly `size` bytes at the item, when it has at least that many.
bool readSigned(const CVDatagram& datagram, unsigned char key, unsigned size, long& value) {
    const void* bytes = nullptr;
    unsigned length = 0;
    if (!datagram.getValue(key, bytes, length) || length < size) return false;
    const auto* b = static_cast<const unsigned char*>(bytes);
    unsigned long raw = 0;
    for (unsigned i = 0; i < size; ++i) raw = (raw << 8) | b[i];
    value = size == 2 ? static_cast<long>(static_cast<short>(raw)) : static_cast<long>(static_cast<int>(raw));
    return true;
}

void textItem(std::ostream& os, const CVDatagram& datagram, unsigned char key, const char* label) {
    const void* bytes = nullptr;
    unsigned length = 0;
    if (!datagram.getValue(key, bytes, length)) return;
    os << label << printable(std::string(static_cast<const char*>(bytes), length)) << '\n';
}

}  // namespace

bool parsePortRange(const std::string& argument, std::vector<unsigned short>& ports, std::string& listed) {
    if (argument.find(':') == std::string::npos) {
        const int port = resolve(argument);
        if (port == -1) return false;
        ports.push_back(static_cast<unsigned short>(port));
        listed += ' ';
        listed += argument;
        return true;
    }
    RWETokenizer fields{RWCString(argument.c_str())};
    const RWCSubString lowField = fields(":");
    const std::string lowText = lowField.isNull() ? std::string() : std::string(RWCString(lowField).data());
    const RWCSubString highField = fields(":");
    const std::string highText = highField.isNull() ? std::string() : std::string(RWCString(highField).data());
    const int low = resolve(lowText);
    const int high = resolve(highText);
    if (low == -1 || high == -1 || low > high || high - low > widestRange) return false;
    for (int port = low; port <= high; ++port) {
        ports.push_back(static_cast<unsigned short>(port));
        listed += ' ';
        listed += std::to_string(port);
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F || (b >= 0x80 && b <= 0x9F)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string uptimeLine(int seconds) {
    const int days = seconds / 86400;
    char line[96];
    std::snprintf(line, sizeof line, "\tuptime:\t\t%d day%s %d:%02d:%02d", days, days == 1 ? "" : "s",
                  (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
    return line;
}

void printCount(std::ostream& os, int count) {
    os << count << " DataServer" << (count == 1 ? "" : "s") << " responded:\n\n";
}

void printAnswer(std::ostream& os, int number, const DatagramPacket& answer) {
    os << "DataServer " << number << '\n';
    const CVDatagram datagram(answer);
    if (!datagram.isValid()) {
        os << "\t<invalid packet>\n\n";
        return;
    }
    os << "\tIP:\t\t" << answer.addressAsString() << '\n';
    os << "\tPort:\t\t" << answer.getPort() << '\n';
    textItem(os, datagram, 8, "\tHostname:\t");
    long value = 0;
    // A load shorter than 2 bytes or a pid shorter than 4 counts as missing.
    if (readSigned(datagram, 2, 2, value)) os << "\tload:\t\t" << value << '\n';
    if (readSigned(datagram, 1, 4, value)) os << "\tpid:\t\t" << value << '\n';
    textItem(os, datagram, 3, "\tQuery Types:\t");
    int uptime = 0;
    if (datagram.getValue(4, uptime)) os << uptimeLine(uptime) << '\n';
    textItem(os, datagram, 5, "\tUSER:\t\t");
    textItem(os, datagram, 6, "\tCWD:\t\t");
    textItem(os, datagram, 7, "\tConfig File:\t");
    textItem(os, datagram, 9, "\tVersion:\t");
    os << '\n';
}

std::string requestPayload(unsigned long kitSeconds) {
    CVDatagram request;
    const auto s = static_cast<uint32_t>(kitSeconds);
    const unsigned char bytes[4] = {static_cast<unsigned char>(s >> 24), static_cast<unsigned char>(s >> 16),
                                    static_cast<unsigned char>(s >> 8), static_cast<unsigned char>(s)};
    request.setValue(0, bytes, 4);
    return request.data();
}

}  // namespace dsping
