// The callback interfaces the traffic gateway manager implements: date-time scope walks,
// instance loading, and (from libtrafficgrid) the traffic matrix; the database
// repositories' client interface is libdbrepo's CvDbRepositoryClient.
#pragma once

#include "trafficgrid/trafficgrid.h"

class CvDbRepositoryClient;  // dbrepo/dbrepository.h
class RWTime;

class DTScopeVisitor {
  public:
    DTScopeVisitor() = default;
    virtual ~DTScopeVisitor();
    virtual void tstamp(const RWTime& time) = 0;
    virtual int secondsPerPeriod() = 0;
};

class TrafficConnection {
  public:
    TrafficConnection() = default;
    virtual ~TrafficConnection();
    virtual void addInstance(int instanceId, int entityId) = 0;
    virtual void addInstanceTime(int instanceId, int entityId, const RWTime& time) = 0;
};
