#include "dbext/dbexception.h"

#include "kit/db.h"

namespace {

// Vendor error 24347: a null value ignored in an aggregate, a warning only.
constexpr long kNullInAggregate = 24347;

const RWEString& oracleOriginator() {
    static const RWEString* text = new RWEString("Database (Oracle)");
    return *text;
}

const RWEString& odbcOriginator() {
    static const RWEString* text = new RWEString("Database (ODBC)");
    return *text;
}

// Two parts joined by " - ", leaving out the separator when either part is empty.
RWEString joined(const RWEString& first, const RWEString& second) {
    if (second.isNull()) return first;
    if (first.isNull()) return second;
    return first + " - " + second;
}

RWEString number(long n) {
    return n == 0 ? RWEString() : RWEString::format("%ld", n);
}

}  // namespace

CvDBException::CvDBException(const RWDBStatus& status, const RWEString& originator)
    : CvException(status.message()) {
    this->originator(originator);
    vendorMessage(joined(status.vendorMessage1(), status.vendorMessage2()));
    code(joined(number(status.vendorError1()), number(status.vendorError2())));
    traceMessage(RWEString::format("RWDBStatus := %d", static_cast<int>(status.errorCode())));
}

CvDBException::CvDBException(const RWCString& message) : CvException(message) {}

CvDBException::~CvDBException() = default;

void CvDBException::throwOnError(const RWDBStatus& status) {
    if (status.isValid() || status.vendorError1() == kNullInAggregate) return;
    throw CvDBException(status, oracleOriginator());
}

void CvDBException::throwOnODBCError(const RWDBStatus& status) {
    if (!status.isValid()) throw CvDBException(status, odbcOriginator());
}

void CvDBException::raise() const {
    throw CvDBException(*this);
}

RWTHRxmsg* CvDBException::clone() const {
    return new CvDBException(*this);
}
