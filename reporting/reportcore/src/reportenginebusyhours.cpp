// The busy-hour phase of a report run: the stored projected busy hours, the busy-hour store
// run, or the stored or computed busy hours through a generator made for the call; and the
// trimming of a forecast report's scope to its last week.
#include <memory>

#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/bhgenerator.h"
#include "reportcore/reportengine.h"
#include "stopwatchrun.h"
#include "reportcore/reportenginebhcallbacks.h"
#include "reportcore/storeddacheck.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/timetruncator.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trending/reportoptions.h"

namespace {

// Read when the library loads.
CvEnvironment showBusyHourResultEnv("CV_SHOWBUSYHOURRESULT");

}  // namespace

std::unique_ptr<BHGenerator> ReportEngine::makeBHGenerator() {
    ReportDef& def = definition("makeBHGenerator");
    return std::make_unique<BHGenerator>(*_logUser, static_cast<const DbConnectionDef&>(*this), _ddHandle,
                                         _scenarioDef.get(), _statusProvider, _bhDataManager.get(), _dtScope,
                                         _options->reportId(), contextId(),
                                         static_cast<unsigned>(def.dontPurgeNullRows()), _busyHourFrequency,
                                         _busyHourFrequencyId, brokenEntityId());
}

int ReportEngine::computeBusyHour() {
    const char* const f = "ReportEngine::computeBusyHour()";
    CvTraceStatic::output(f, "USING BUSY HOUR", _logUser->errorStream());
    ReportDef& def = definition("computeBusyHour");
    const StopwatchRun timer(_bhTimer);

    if (def.store() && def.storePABH()) {
        storePABH();
        return 1;
    }
    if (!_bhDataManager) throw CvException("ReportEngine::computeBusyHour(): no busy-hour data");
    if (!_dtScope) throw CvException("ReportEngine::computeBusyHour(): no date-time scope");

    ReportEngineBHGeneratorCallbacks callbacks(this);
    const std::unique_ptr<BHGenerator> generator = makeBHGenerator();
    generator->_callbacks = &callbacks;
    RWEString storedBusyHourId("0");

    if (def.store()) return generator->doBusyHourStoreRun(*_options, def.busyHourDef(), taskId());

    const int kind = def.kind();
    if (kind == 'P' && def.percentileValue() >= 0)
        generator->_percentile = def.percentileValue() > 100 ? 100 : def.percentileValue();
    if (kind == 'N') generator->_normalizedCount = def.normalizedCount();
    if (def.useReparenting()) generator->_useReparenting = true;

    const CvTimeAggregation aggregation = def.timeAggregation();
    int ok = 0;
    if (def.doStored() != 0) {
        storedBusyHourId = def.busyHourDef().Id;
        bool checked = true;
        if (def.useDACheck()) {
            StoredDACheck check(*_logUser, storedBusyHourId, _dtScope);
            checked = check.check(xmlQueryInterface()) != 0;
        }
        if (checked)
            ok = generator->fetchStoredBusyHours(def.busyHourDef(), aggregation, *xmlQueryInterface(),
                                                 static_cast<BHDataManager::DimensionType>(def.dimensionType()),
                                                 def.scenarioId()) != 0;
    } else {
        std::unique_ptr<TimeTruncator> truncator;
        if (def.nHighHours())
            truncator = std::make_unique<TruncateToUnity>();
        else if (kind == 'N' || kind == 'P')
            truncator = std::make_unique<TruncateToPeriod>(TimeAggDay);
        else
            truncator = std::make_unique<TruncateToPeriod>(aggregation);
        // The single busiest hour of each period, or the N-high ranks.
        const BusyHourDeterminerDef determiner =
            def.nHighHours() ? nHighBHD() : BusyHourDeterminerDef(def.busyHourDef(), 0, 1);
        if (def.useDACheck()) generator->_daCheck = true;
        ok = generator->determineBusyHourBySlice(determiner, aggregation, truncator.get()) != 0;
    }

    if (kind == 'N') {
        if (showBusyHourResultEnv.intValue() != 0) generator->logBusyHours();
        generator->_daCheck = false;
        if (ok)
            ok = generator->normalizeBusyHours(def.busyHourDef(), aggregation, def.nhAttemptsFieldId(),
                                               def.nhAttemptsFieldName(), def.nhAttemptsFieldEntity(),
                                               storedBusyHourId, def.normalizedFilter(),
                                               static_cast<int>(def.normalizedFactor())) != 0;
    }
    if (generator->confidenceFactor() > 0) _confidenceFactor = generator->confidenceFactor();
    return ok;
}

void ReportEngine::trimForecastScope() {
    _logUser->log("TRIMMING DateTimeScope...\n", 2);
    ReportDef& def = definition("trimForecastScope");
    if (!_dtScope) throw CvException("ReportEngine::trimForecastScope(): no date-time scope");
    const RWDate last = _dtScope->lastDay();
    if (!last.isValid()) throw CvException("ReportEngine::trimForecastScope(): the date-time scope has no last day");
    // The setter keeps the first day within 1 to 7, so the walk ends within a week.
    const unsigned first = static_cast<unsigned>(RWEDate::startOfWeek());
    RWDate day = last;
    while (day.weekDay() != first) day = day - 1L;
    DateTimeScope* trimmed = _dtScope->slice(day, last + 1L);
    if (!trimmed) throw CvException("ReportEngine::trimForecastScope(): the scope gave no slice");
    // The definition frees the scope it replaces (its own, the one _dtScope pointed to).
    DateTimeScope* old = _dtScope;
    const bool owned = def.dateTimeScope() == old;
    _dtScope = trimmed;
    def.setDateTimeScope(trimmed);
    if (!owned) delete old;
    _logUser->log(("TRIMMED forecast DateTimeScope to: " + trimmed->description() + "\n").data(), 2);
}
