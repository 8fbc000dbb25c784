// The database layer's texts, free of libpq: statuses, the Oracle numbers of server errors,
// value types and the reading and binding of value texts.
#pragma once

#include <string>
#include <string_view>

#include "kit/db.h"

namespace rwdb {

const RWDBStatus& okStatus();

// The status for an error reported by its fields (the mapping onto Oracle error numbers).
RWDBStatus serverStatus(std::string_view sqlState, std::string_view primary,
                        std::string_view detail, std::string_view hint, bool procedureCall = false);
// The status for a failed log-in or a lost session, from libpq's message.
RWDBStatus connectionStatus(std::string_view libpqMessage, bool lostSession);

// The kit's value type of a server type (OID), with the type's category as a fallback.
RWDBValue::ValueType typeOfOid(unsigned oid, char category = 0);

// Reads a number from the server's text form; false when the text is not one (or does not
// fit). Integers accept a decimal text (truncated toward zero) and "t"/"f" (1/0).
bool parseNumber(std::string_view text, int& v);
bool parseNumber(std::string_view text, unsigned& v);
bool parseNumber(std::string_view text, long& v);
bool parseNumber(std::string_view text, unsigned long& v);
bool parseNumber(std::string_view text, double& v);

// The failure of a fetch that met a value text its typed buffer cannot hold.
RWDBStatus unreadableValue(const std::string& column, long row, std::string_view text, const char* type);

// Reads a date, timestamp or timestamp-with-offset text of the server (ISO style) as a
// local time of RWZone::local(); false for any other text.
bool parseDateTime(std::string_view text, RWDateTime& v);
// The text a date-time is bound as: the local wall-clock time with milliseconds.
RWCString dateTimeText(const RWDateTime& v);

// The session time zone for RWZone::local(): a POSIX offset for a zone without daylight
// saving, else the process's TZ when it names a zone, else empty (the server's default).
std::string sessionTimeZone();

// The text bound for a value: nullptr for null, and for an empty string while empty strings
// are null.
const char* boundText(const RWDBValue& v);

}  // namespace rwdb
