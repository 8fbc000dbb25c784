// CvSetDSTRule: tells the database (cv_date.setDSTRule) which daylight-saving rule the
// kit's local time zone follows.
#pragma once

#include "kit/db.h"
#include "kitext/rwestring.h"

class CvSetDSTRule {
  public:
    explicit CvSetDSTRule(RWDBConnection connection);
    virtual ~CvSetDSTRule();

    // Calls the procedure with dstRule() on the connection; no commit. Throws CvException
    // when the procedure is missing, CvDBException when it fails.
    void execute();
    // "NoAm" or "WeEu" for a zone with daylight saving whose standard-time name is one of
    // the North American or West European ones, "NoDST" otherwise.
    virtual RWEString dstRule() const;

  private:
    RWDBConnection _connection;
};
