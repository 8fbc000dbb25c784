// CvDBException: the exception of every database failure, built from the kit's status.
// Its throwOnError is the error handler of every database the connection pool opens.
#pragma once

#include "kitext/exception.h"

class RWDBStatus;

class CvDBException : public CvException {
  public:
    // Message, originator, code, vendor text and trace text from the status.
    CvDBException(const RWDBStatus& status, const RWEString& originator);
    explicit CvDBException(const RWCString& message);
    CvDBException(const CvDBException&) = default;
    CvDBException& operator=(const CvDBException&) = default;
    ~CvDBException() override;

    // Error handlers (the kit's handler signature). throwOnError throws for every status
    // that is not valid except vendor error 24347; throwOnODBCError for every one.
    static void throwOnError(const RWDBStatus& status);
    static void throwOnODBCError(const RWDBStatus& status);

    void raise() const override;
    RWTHRxmsg* clone() const override;
};
