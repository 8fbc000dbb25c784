// ReportEngineBHGeneratorCallbacks: the busy-hour generator's calls into the report engine
// of its run (status, data dependency, busy-hour missing data). It holds the engine, not
// owned; every call does nothing without one.
#pragma once

#include "kitext/rwestring.h"
#include "reportcore/bhgenerator.h"

class ReportEngine;

class ReportEngineBHGeneratorCallbacks final : public BHGeneratorCallbacks {
  public:
    explicit ReportEngineBHGeneratorCallbacks(ReportEngine* engine) : _engine(engine) {}

    // ReportEngine::setStatus.
    void setStatus(RWEString text) override;
    // ReportEngine::storeDataDependency, unless the engine was constructed with a non-zero
    // integer.
    void storeDataDependency() override;
    // ReportEngine::busyHourMissingData with the same arguments.
    void busyHourMissingData(const BusyHourDeterminerDef& def, CvGateway* gateway, RWEString entity,
                             RWEString validExpression) override;
    // The same, the rows' validity recorded into `validity`.
    void busyHourMissingDataWithValidity(const BusyHourDeterminerDef& def, CvGateway* gateway, RWEString entity,
                                         RWEString validExpression, BHValidity& validity) override;

    ReportEngine* engine() const { return _engine; }

  private:
    ReportEngine* _engine;
};
