// ReportConnectionIdClient: tells the process manager, over the report program's link,
// which database connections (session id and serial number) the program holds, and that
// it has finished with them when the client goes.
#pragma once

#include "dbext/dbmanager.h"

class PMLink;

class ReportConnectionIdClient : public RWEConnectionIdClient {
  public:
    // The link is not owned and must outlive the client.
    explicit ReportConnectionIdClient(PMLink& link);
    ReportConnectionIdClient(const ReportConnectionIdClient&) = delete;
    ReportConnectionIdClient& operator=(const ReportConnectionIdClient&) = delete;
    // Sends clearConnections.
    ~ReportConnectionIdClient() override;

    // <COMMAND Type="oracleConnection" sid="..." serialNumber="..."/>
    void connectionId(int sid, int serialNumber) override;
    // <COMMAND Type="clearConnections"/>
    void clearConnections();

  private:
    PMLink& link;
};
