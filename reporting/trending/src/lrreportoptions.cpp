#include "trending/lrreportoptions.h"

#include <unistd.h>

#include <utility>

#include "reportdefs/reportdef.h"
#include "tracelog/trace.h"

namespace {

// Registered at load as named variables. The database password is not: a named variable
// shows in listings and administrative answers, and nothing here reads it.
CvEnvironment envDbSid("DBSID");
CvEnvironment envDbUser("DBUSER");
CvEnvironment envFxDsPort("FX_DS_PORT");

// "6444@" and the local host name.
RWEString localService() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    RWEString text("6444@");
    text += host;
    return text;
}

}  // namespace

ReportOptions::~ReportOptions() = default;

LRReportOptions::LRReportOptions(ReportDef* reportDef, RWEString reportId)
    : _reportDef(reportDef),
      _bhStoreProc("bh_update.runupdate"),
      _reportId(std::move(reportId)),
      _bhDataService(localService()),
      _fxDataService(_bhDataService),
      _processManagerService(_bhDataService),
      _entityNameForDepend("System") {}

LRReportOptions::~LRReportOptions() = default;

int LRReportOptions::dsTimeout() const { return _reportDef ? _reportDef->dsTimeout() : _dsTimeout; }

RWEString LRReportOptions::bhDataService() const {
    return _reportDef ? _reportDef->busyHourDS() : _bhDataService;
}

RWEString LRReportOptions::fxDataService() const {
    return _reportDef ? _reportDef->scenarioDS() : _fxDataService;
}

RWEString LRReportOptions::processManagerService() const {
    return _reportDef ? _reportDef->cvpmService() : _processManagerService;
}

RWEString LRReportOptions::entityNameForDepend() const {
    return _reportDef ? _reportDef->entityNameForDepend() : _entityNameForDepend;
}

RWEString LRReportOptions::spoolFile() const { return _reportDef ? _reportDef->spoolFile() : RWEString(); }

int LRReportOptions::timeAlignment() const { return _reportDef ? _reportDef->timeAlignment() : _timeAlignment; }
