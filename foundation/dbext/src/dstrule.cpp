#include "dbext/dstrule.h"

#include "dbext/dbexception.h"
#include "kit/time.h"

namespace {
constexpr const char* kProcedure = "cv_date.setDSTRule";
}

CvSetDSTRule::CvSetDSTRule(RWDBConnection connection) : _connection(std::move(connection)) {}

CvSetDSTRule::~CvSetDSTRule() = default;

void CvSetDSTRule::execute() {
    RWDBStoredProc proc = _connection.database().storedProc(kProcedure, _connection);
    if (!proc.exists(false))
        throw CvException(RWEString("Stored procedure not found in database: ") + kProcedure);
    proc << dstRule();
    CvDBException::throwOnError(proc.execute(_connection).status());
    CvDBException::throwOnError(proc.fetchReturnParams());
}

RWEString CvSetDSTRule::dstRule() const {
    const RWZone& zone = RWZone::local();
    if (!zone.daylightObserved()) return "NoDST";
    const RWCString name = zone.timeZoneName();
    for (const char* n : {"PST", "MST", "CST", "EST"})
        if (name == n) return "NoAm";
    for (const char* n : {"GMT", "MET"})
        if (name == n) return "WeEu";
    return "NoDST";
}
