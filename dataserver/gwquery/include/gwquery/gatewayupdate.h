// GatewayUpdateQuery: one batch of updates of a gateway query controller's gateway, made
// from one event group: the packages whose events were selected are reloaded, and the
// DATASETs of events addressed to the gateway handler are applied. Every package it
// changes gets a load time strictly later than any before, so cached answers and
// registered scenario queries see each update. Never cached.
#pragma once

#include <vector>

#include "gwmodel/handler.h"
#include "gwquery/gatewayquery.h"

class CvPackage;
class XMLGatewayUpdater;

class GatewayUpdateQuery : public GatewayQueryBase {
  public:
    explicit GatewayUpdateQuery(GatewayQueryController& controller);
    ~GatewayUpdateQuery() override;
    GatewayUpdateQuery(const GatewayUpdateQuery&) = delete;

    void addPackage(CvPackage* package);
    // An updater on a copy of the DATASET element.
    void addXMLUpdate(const CvXMLElement& dataset);
    CvGateway& gateway();
    CvGatewayHandler gatewayHandler();

    // "GATEWAY_UPDATE" and the package names, without separators.
    RWEString id(DataServerContext& context) override;
    RWEString id(DataServerContext& context) const;
    int run(DataServerContext& context) override;
    // The reloaded packages with their relation targets, then what the XML updates touch.
    void packagesUsed(DataServerContext& context, std::vector<RWEString>& names) override;
    void updateFactories(const RWOrdered& packages);
    void updateFactory(CvPackage* package);

    const std::vector<CvPackage*>& packages() const { return _packages; }
    size_t pendingUpdates() const { return _updateList.size(); }

  private:
    struct Update;
    std::vector<CvPackage*> _packages;  // not owned
    std::vector<Update*> _updateList;   // owned
    GatewayQueryController& _controller;
};
