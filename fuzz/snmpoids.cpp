// Object identifiers read from dotted text (the enterprise root setting of the trap
// sender): a valid result has at least two parts and reads back to itself.
#include <string>

#include "fuzzinput.h"
#include "snmpwrap/snmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const Oid oid(in.c_str());
    if (oid.valid()) {
        fuzz::check(oid.len() >= 2, "an OID of fewer than two parts");
        const Oid again(oid.get_printable());
        fuzz::check(again.valid() && again.ids() == oid.ids(), "the printable form reads differently");
    } else {
        fuzz::check(oid.len() == 0 && oid.last() == 0, "an invalid OID holds parts");
    }
    return 0;
}
