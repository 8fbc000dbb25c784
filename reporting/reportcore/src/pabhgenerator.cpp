#include "reportcore/pabhgenerator.h"

#include "kitext/exception.h"

namespace {
[[noreturn]] void notYet(const char* call) { throw CvException(RWEString(call) + ": not implemented yet"); }
}  // namespace

PABHGenerator::PABHGenerator(ReportEngine& engine, LogUser& logUser, ReportOptions& options,
                             BHDataManager& bhDataManager, PRContextManagerHandle ddHandle, ReportDef& reportDef,
                             ReportScenarioDef* scenarioDef, const BusyHourDeterminerDef& def, int slicesPerWeek,
                             CvStatusProvider* statusProvider)
    : _engine(engine), _logUser(logUser), _options(options), _bhDataManager(bhDataManager),
      _slicesPerWeek(slicesPerWeek), _def(def), _ddHandle(ddHandle), _reportDef(reportDef),
      _scenarioDef(scenarioDef), _statusProvider(statusProvider) {}

PABHGenerator::~PABHGenerator() = default;

void PABHGenerator::preProcess(const RWDate&) { notYet("PABHGenerator::preProcess"); }
void PABHGenerator::analyze(const RWDate&) { notYet("PABHGenerator::analyze"); }
void PABHGenerator::postProcess(const RWDate&) {}
void PABHGenerator::generate(DateTimeScope*, bool) { notYet("PABHGenerator::generate"); }
void PABHGenerator::loadInSlice(DateTimeScope*, bool) { notYet("PABHGenerator::loadInSlice"); }
void PABHGenerator::checkStatus() { notYet("PABHGenerator::checkStatus"); }
int PABHGenerator::normalizedWeekDay(const RWDate&) { notYet("PABHGenerator::normalizedWeekDay"); }
int PABHGenerator::lastDayOfWeek(const RWDate&) { notYet("PABHGenerator::lastDayOfWeek"); }
int PABHGenerator::sliceLength(int) { notYet("PABHGenerator::sliceLength"); }
RWEString PABHGenerator::entityName(const RWEString&) { notYet("PABHGenerator::entityName"); }
void PABHGenerator::log(const RWEString&) { notYet("PABHGenerator::log"); }
