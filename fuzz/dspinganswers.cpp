// dsping's answer printer over any datagram payload: never more than one block, and no
// byte of the answer reaches the terminal as a control character.
#include <sstream>
#include <string>

#include "dsping/dsping.h"
#include "fuzzinput.h"
#include "sockipc/datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DatagramPacket packet;
    packet.setData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    packet.setAddress(0x7F000001u);
    packet.setPort(static_cast<unsigned short>(4000));
    std::ostringstream os;
    dsping::printAnswer(os, 1, packet);
    const std::string out = os.str();
    fuzz::check(out.rfind("DataServer 1\n", 0) == 0, "block header");
    fuzz::check(out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0, "block end");
    for (const char c : out) {
        const auto b = static_cast<unsigned char>(c);
        fuzz::check(b == '\t' || b == '\n' || (b >= 0x20 && b != 0x7F && (b < 0x80 || b > 0x9F)), "control byte");
    }
    return 0;
}
