// What the library's sources share: the one-time set-up of Net-SNMP and the listener
// registry that a sending object leaves when destroyed.
#pragma once

#include <cstddef>

#include "snmpwrap/snmp.h"

namespace snmpwrap_detail {
// sysUpTime.0, snmpTrapOID.0 and snmpTrapEnterprise.0 (RFC 3416, RFC 3584).
inline constexpr unsigned long kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
inline constexpr unsigned long kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
inline constexpr unsigned long kSnmpTrapEnterprise[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
void initLibrary();
void unregisterListener(CvSnmp* snmp);
// An Oid of Net-SNMP's sub-identifiers; invalid when one exceeds 32 bits or fewer than two.
Oid oidOf(const unsigned long* ids, size_t length);
}  // namespace snmpwrap_detail
