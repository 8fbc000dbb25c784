// dsping <portRange> ...: asks the data servers on the network segment who they are and
// prints one block per answer. CV_DSPING_ADDRESS names the destination (default the
// limited broadcast 255.255.255.255). Exit status 1, or 255 for an invalid port range.
#include <arpa/inet.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dsping/dsping.h"
#include "kit/time.h"
#include "kitext/getdate.h"
#include "sockipc/datagramservice.h"
#include "sysutil/configerror.h"
#include "sysutil/timeval.h"
#include "sysutil/version.h"

int main(int argc, char** argv) {
    const RWEZone zone;
    // Form-file errors go to standard error, flushed under the output lock (the library's
    // sink without a log user).
    setConfigErrorLogUser(nullptr);
    std::cout << versionString("dsping", "%Y/%m/%d %H:%M:%S") << std::endl;
    if (argc < 2) {
        std::cerr << "Usage:  " << argv[0] << " <portRange> { <portRange> ... }\n"
                  << "   where portRange is a single port number/name, \n"
                  << "   or a colon-separated range.\n"
                  << "   (range limited to a 10 port number stretch)" << std::endl;
        return 1;
    }
    unsigned destination = 0xFFFFFFFFu;
    if (const char* address = std::getenv("CV_DSPING_ADDRESS"); address && *address) {
        in_addr parsed{};
        if (::inet_pton(AF_INET, address, &parsed) != 1) {
            std::cerr << "Invalid CV_DSPING_ADDRESS: " << address << std::endl;
            return 255;
        }
        destination = ntohl(parsed.s_addr);
    }

    DatagramCollector collector(CVTimeVal(0, 100000), 3);
    collector.destination(destination);
    std::cout << "Checking for DataServers on ports:" << std::flush;
    for (int i = 1; i < argc; ++i) {
        std::vector<unsigned short> ports;
        std::string listed;
        if (!dsping::parsePortRange(argv[i], ports, listed)) {
            std::cout << std::flush;
            std::cerr << "\n\nInvalid port range: " << argv[i] << std::endl;
            return 255;
        }
        for (const unsigned short port : ports) collector.addPort(port);
        std::cout << listed;
    }
    std::cout << "\n\n" << std::flush;

    DatagramPacket request;
    const std::string payload = dsping::requestPayload(RWTime::now().seconds());
    request.setData(payload.data(), static_cast<int>(payload.size()));
    collector.go(request);

    dsping::printCount(std::cout, collector.packetCount());
    for (int i = 0; i < collector.packetCount(); ++i) dsping::printAnswer(std::cout, i + 1, collector.packet(i));
    std::cout << std::flush;
    return 1;
}
