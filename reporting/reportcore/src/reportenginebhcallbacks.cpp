// The busy-hour generator's calls forwarded to the report engine.
#include "reportcore/reportenginebhcallbacks.h"

#include "reportcore/busyhourdeterminer.h"
#include "reportcore/reportengine.h"

void ReportEngineBHGeneratorCallbacks::setStatus(RWEString text) {
    if (_engine) _engine->setStatus(text);
}

void ReportEngineBHGeneratorCallbacks::storeDataDependency() {
    if (_engine && _engine->constructionSocket() == 0) _engine->storeDataDependency();
}

void ReportEngineBHGeneratorCallbacks::busyHourMissingData(const BusyHourDeterminerDef& def,
                                                           CvGateway* gateway, RWEString entity,
                                                           RWEString validExpression) {
    if (_engine) _engine->busyHourMissingData(def, gateway, entity, validExpression);
}

void ReportEngineBHGeneratorCallbacks::busyHourMissingDataWithValidity(const BusyHourDeterminerDef& def,
                                                                       CvGateway* gateway, RWEString entity,
                                                                       RWEString validExpression,
                                                                       BHValidity& validity) {
    if (_engine) _engine->busyHourMissingData(def, gateway, entity, validExpression, &validity);
}
