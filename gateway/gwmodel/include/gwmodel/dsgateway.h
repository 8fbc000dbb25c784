// A gateway, or one package of it, built from a data server's answer to a query.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvGateway;
class CvPackage;
class CvXMLElement;
class DSConnection;
class LogUser;

class CvGatewayDSConnection : public RWCollectable {
  public:
    // Uses the connection; destroys it with this object when `owns` is non-zero.
    CvGatewayDSConnection(DSConnection* connection, int owns);
    // Its own connection (connected and logged in at once).
    CvGatewayDSConnection(const RWEString& address, int timeout, LogUser& log, int keepConnection);
    CvGatewayDSConnection(const CvGatewayDSConnection&) = delete;
    CvGatewayDSConnection& operator=(const CvGatewayDSConnection&) = delete;
    ~CvGatewayDSConnection() override;

    // A new gateway the caller owns. The answer is read flat (no relation columns,
    // indexes or relations) or with the gateway elements, whose indexes and relations are
    // then built. An answer without classes is "Gateway contains no packages in response
    // to query:", a line end and the query; the failures of the connection and the answer
    // (an ERROR answer's message among them) pass on.
    CvGateway* getGateway(const RWEString& query, int flat);
    CvGateway* getGateway(CvXMLElement* query, int flat);
    // The package of that name of the flat answer (the first in gateway order for an empty
    // name), owned by the caller, or null. The rest of the answer lives as long as the
    // package, as its package manager.
    CvPackage* getPackage(const RWEString& query, const RWEString& name);
    CvPackage* getPackage(CvXMLElement* query, const RWEString& name);

    DSConnection* connection() const { return connection_; }

  private:
    int owns_;
    DSConnection* connection_;
};
