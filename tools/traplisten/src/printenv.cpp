#include "traplisten/printenv.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "sysutil/args.h"
#include "tracelog/trace.h"

int PrintEnv::startup(int argc, char** argv) {
    try {
        parseArgs(argc, argv);
    } catch (const CvUsageException& e) {
        std::cerr << "Usage error: " << e.why() << "\n";
        usage(argc > 0 && argv[0] ? argv[0] : "traplisten");
        return 0;
    }
    return 1;
}

void PrintEnv::parseArgs(int argc, char** argv) {
    const Args args(argc, argv);
    const Arg* port = args.arg("-port");
    if (!port) throw CvUsageException("Missing argument -port");
    // Leading digits as atoi reads them, without its overflow: a long value saturates.
    const long value = rwLeadingLong(port->value().data());
    if (value < 1) throw CvUsageException("-port argument must be > 0");
    // Above 65535 the socket layer would listen on the value modulo 65536.
    if (value > 65535) throw CvUsageException("-port argument must be at most 65535");
    _port = static_cast<int>(value);
}

void PrintEnv::usage(const char* name) {
    std::cerr << "Usage:\n\t" << name << " -port <port>" << std::endl;
}

void PrintEnv::run() {
    std::cout << "Using Trap Port = " << _port << std::endl;
    auto snmp = std::make_unique<CvSnmp>();
    CvSnmpEventManager::setEventPort(_port);
    snmp->setNotifyListener(this, nullptr, nullptr, nullptr);
    CvSnmpEventManager::processAllEvents();
}

namespace {
RWEString orEmpty(const char* text) {
    return RWEString(text ? text : "");
}
}  // namespace

RWEString PrintEnv::trapText(const Pdu& pdu, const SnmpTarget& target) {
    GenAddress address;
    target.get_address(address);
    const UdpAddress udp(address);
    CvXMLElement trap(nullptr, "TRAP");
    trap.setAttribute("From", orEmpty(udp.get_printable()), 0);
    Oid oid;
    pdu.get_notify_enterprise(oid);
    trap.setAttribute("EnterpriseOid", oid.get_printable(), 0);
    pdu.get_notify_id(oid);
    trap.setAttribute("TrapOid", oid.get_printable(), 0);
    trap.setAttribute("PDUType", RWEString(static_cast<int>(pdu.get_type()), RWEString::formatInt), 0);
    if (pdu.get_error_status() != 0)
        trap.setAttribute("Error", orEmpty(CvSnmpException::message(pdu.get_error_status())), 0);
    Vb vb;
    for (int i = 0; i < pdu.get_vb_count(); ++i) {
        pdu.get_vb(vb, i);
        CvXMLElement* object = trap.appendElement("OBJECT");
        object->setAttribute("Oid", orEmpty(vb.get_printable_oid()), 0);
        object->setAttribute("Value", orEmpty(vb.get_printable_value()), 0);
    }
    return CvXMLio::writeToString(&trap, CvXMLio::XMLCompact);
}

void PrintEnv::snmpNotify(CvSnmp&, Pdu& pdu, SnmpTarget& target) {
    const RWEString line = trapText(pdu, target);
    const RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << line << "\n" << std::flush;
}
