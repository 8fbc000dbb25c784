// CvSaGateway: the in-memory gateway over which a task's thresholds are evaluated. It
// borrows the packages of the task's report results (never deletes them), adds the index
// "InstanceId" on "Instance" and the relations from "Current" (cValues) and "Historical"
// (hValues) when they are not there yet, builds them, and can dump itself ("SA_" files in
// CV_SA_ALARMGATEWAY_DIR). Destruction leaves the packages as they were lent, without
// relation columns or package manager.
#pragma once

#include "gwmodel/gateway.h"

class RWOrdered;

class CvSaGateway : public CvGateway {
  public:
    CvSaGateway();
    CvSaGateway(const CvSaGateway&) = delete;
    CvSaGateway& operator=(const CvSaGateway&) = delete;
    ~CvSaGateway() override;

    // Refused (CvException): a package made here would never be freed.
    CvPackage* addPackage(const RWEString& name) override;
    // Borrows the package and becomes its package manager.
    void addPackage(CvPackage* package) override;
    void addPackages(const RWOrdered& packages);

    // A missing "Instance" or "Current" package raises CvException naming it.
    void startup();
    void dumpGateway();
};
