// What the library's sources share: the one-time set-up of Net-SNMP and the listener
// registry that a sending object leaves when destroyed.
#pragma once

#include <cstddef>

#include "snmpwrap/snmp.h"

namespace snmpwrap_detail {
void initLibrary();
void unregisterListener(CvSnmp* snmp);
// An Oid of Net-SNMP's sub-identifiers; invalid when one exceeds 32 bits or fewer than two.
Oid oidOf(const unsigned long* ids, size_t length);
}  // namespace snmpwrap_detail
