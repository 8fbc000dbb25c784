// The providers of export tag values and the exception of a value missing from a cache.
#pragma once
#include "kit/collectable.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"

class DSConnection;
class CvRemoteServerConnection;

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
};
