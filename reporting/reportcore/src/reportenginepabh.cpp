// Stored projected busy hours: whether the report uses a stored busy hour, and the upload of
// the report's PABH data week by week through the options' data server.
#include <memory>

#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/dstimeout.h"
#include "reportcore/reportengine.h"
#include "reportcore/storedpabhgenerator.h"
#include "reportdefs/reportdef.h"
#include "trending/reportoptions.h"

int ReportEngine::usingStoredBusyHour() {
    return _reportDef && _reportDef->usingBusyHour() && !_reportDef->busyHourId().isNull() ? 1 : 0;
}

RWEString ReportEngine::busyHourId() { return _reportDef ? _reportDef->busyHourId() : RWEString(); }

void ReportEngine::storePABH() {
    try {
        ReportDef& def = definition("storePABH");
        if (!_bhDataManager) throw CvException("ReportEngine::storePABH(): no busy-hour data manager");
        if (!_dtScope) throw CvException("ReportEngine::storePABH(): no date-time scope");
        // Held for the whole walk: every week's upload goes through it.
        DSConnection connection(_options->fxDataService(), reportcore::dsTimeoutMillis(_options->dsTimeout()),
                                *_logUser, 1);
        BusyHourDeterminerDef determiner = def.busyHourDef();
        StoredPABHGenerator generator(*this, *_logUser, *_options, *_bhDataManager, _ddHandle, def,
                                      _scenarioDef.get(), determiner, connection, 2, _statusProvider);
        generator.generate(_dtScope, def.useReparenting());
    } catch (CvException& e) {
        logReason("Exception caught in stored-pabh upload: " + e.asString() + "\n");
        throw;
    }
}
