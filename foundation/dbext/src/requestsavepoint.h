// Statement-level atomicity inside a transaction: a request (or one batch of it) runs under
// a savepoint when the connection is inside a transaction, and one that fails is rolled back
// to it, so the transaction stays usable, as it does on Oracle after a failing statement.
// Outside a transaction every statement commits by itself and nothing is done.
#pragma once

#include "kit/db.h"

// The savepoint of a whole request.
inline constexpr char kRequestSavepoint[] = "cv_xml_request";

class RequestSavepoint {
  public:
    // Takes the savepoint when the connection is inside a transaction; throws
    // CvDBException when that fails (a transaction that failed before).
    RequestSavepoint(const RWDBConnection& connection, const char* name);
    RequestSavepoint(const RequestSavepoint&) = delete;
    RequestSavepoint& operator=(const RequestSavepoint&) = delete;
    // Rolls back to the savepoint unless released; never throws.
    ~RequestSavepoint();

    // The request succeeded: its work stays in the transaction.
    void release();

  private:
    RWDBConnection _connection;
    RWCString _name;
    bool _active = false;
};
