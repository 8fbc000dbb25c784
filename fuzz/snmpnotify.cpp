// Received datagrams: the bytes read as an SNMPv1/v2c notification as the event loop reads
// them, then printed as traplisten prints them; the line reads back as one TRAP element.
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "snmpwrap/snmp.h"
#include "traplisten/printenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pdu pdu;
    if (!snmpDecodeNotification(data, size, pdu)) return 0;
    const SnmpTarget target("udp:127.0.0.1:1", SnmpTarget::Version::v2c, "public", GenAddress("127.0.0.1/1"));
    const RWEString line = PrintEnv::trapText(pdu, target);
    fuzz::check(line.str().find('\n') == std::string::npos, "a trap printed on more than one line");
    const std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(line));
    fuzz::check(back != nullptr, "a printed trap does not read back");
    fuzz::check(back->getNamedElements("OBJECT").entries() == static_cast<size_t>(pdu.get_vb_count()),
                "the printed bindings differ from the received ones");
    return 0;
}
