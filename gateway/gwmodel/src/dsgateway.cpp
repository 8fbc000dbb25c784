#include "gwmodel/dsgateway.h"

#include <memory>

#include "domtree/xmlio.h"
#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"

namespace {

// A package answered on its own: it keeps the rest of its answer's gateway, its package
// manager, alive for exactly as long as it lives.
class CvAnsweredPackage : public CvPackage {
  public:
    using CvPackage::CvPackage;
    void keep(std::unique_ptr<CvGateway> gateway) { gateway_ = std::move(gateway); }

  private:
    std::unique_ptr<CvGateway> gateway_;
};

class CvAnsweredPackageFactory : public CvPackageFactory {
  public:
    CvPackage* create(const RWEString& name, CvGateway* gateway) override {
        return new CvAnsweredPackage(name, gateway, logUser());
    }
};

// The answer to `query` read into a new gateway made with `factory`.
std::unique_ptr<CvGateway> answered(DSConnection& connection, const RWEString& query, int flat,
                                    const SmartPtr<CvPackageFactory>& factory) {
    auto gateway = std::make_unique<CvGateway>(factory, nullptr);
    const RWEString answer = connection.runQueryString(query);
    {
        // The reader is done with the gateway before the gateway can go.
        CvXMLGatewayReader reader(gateway.get(), nullptr, connection.address());
        if (flat) {
            FlatXMLResponse response(&reader);
            response.parse(answer, FlatXMLResponse::START);
        } else {
            CvXMLGatewayResponse response(&reader);
            response.parse(answer, FlatXMLResponse::START);
        }
    }
    if (gateway->nPackages() == 0)
        throw CvException("Gateway contains no packages in response to query:\n" + query);
    if (!flat) {
        gateway->createRelationColumns();
        gateway->buildIndexes();
        gateway->buildRelations();
    }
    return gateway;
}

}  // namespace

CvGatewayDSConnection::CvGatewayDSConnection(DSConnection* connection, int owns)
    : owns_(owns), connection_(connection) {}

CvGatewayDSConnection::CvGatewayDSConnection(const RWEString& address, int timeout, LogUser& log,
                                             int keepConnection)
    : owns_(1), connection_(new DSConnection(address, timeout, log, keepConnection)) {}

CvGatewayDSConnection::~CvGatewayDSConnection() {
    if (owns_) delete connection_;
}

CvGateway* CvGatewayDSConnection::getGateway(const RWEString& query, int flat) {
    if (!connection_) throw CvException("CvGatewayDSConnection has no connection");
    return answered(*connection_, query, flat, SmartPtr<CvPackageFactory>()).release();
}

CvGateway* CvGatewayDSConnection::getGateway(CvXMLElement* query, int flat) {
    return getGateway(CvXMLio::writeToString(query), flat);
}

CvPackage* CvGatewayDSConnection::getPackage(const RWEString& query, const RWEString& name) {
    if (!connection_) throw CvException("CvGatewayDSConnection has no connection");
    std::unique_ptr<CvGateway> gateway =
        answered(*connection_, query, 1, SmartPtr<CvPackageFactory>(new CvAnsweredPackageFactory));
    CvPackage* package = name.isNull() ? gateway->package(0) : gateway->findPackage(name);
    if (!package) return nullptr;
    gateway->clearAndDeleteRelationColumns();
    gateway->removePackage(package);
    static_cast<CvAnsweredPackage*>(package)->keep(std::move(gateway));
    return package;
}

CvPackage* CvGatewayDSConnection::getPackage(CvXMLElement* query, const RWEString& name) {
    return getPackage(CvXMLio::writeToString(query), name);
}
