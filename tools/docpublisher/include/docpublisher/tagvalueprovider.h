// The providers of export tag values and the exception of a value missing from a cache.
#pragma once
#include "kit/collectable.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"

class DSConnection;
class CvRemoteServerConnection;
class RWEStringCollection;

class CvEANotFoundException : public CvException {
  public:
    explicit CvEANotFoundException(RWEString message) : CvException(message) {}
};

class CvEATagValueProvider : public RWCollectable {
  public:
    ~CvEATagValueProvider() override = default;
    // The pattern of this provider's tags (one per provider class, built once).
    virtual RWCRegexp& regexp() = 0;
    // The text that replaces a tag with these arguments on that server; may query the
    // local database through conn; failures are CvException.
    virtual RWEString getValue(DSConnection& conn, RWEString arguments,
                               CvRemoteServerConnection* server) = 0;

    // The first column of the select's one row, empty without a row; more than one row
    // raises "More than 1 row returned for query: " + the SQL text.
    RWEString selectValue(RWEString sql, DSConnection& conn);
    // The columns of the select's one row into `values` (left as it was without a row);
    // its number of entries. More than one row raises as selectValue does.
    int selectValues(RWEString sql, DSConnection& conn, RWEStringCollection& values);
};
