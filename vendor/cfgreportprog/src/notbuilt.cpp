// The scenario, instance, cell-series and report steps whose bodies come later: each
// refuses with a CvException naming it, so a run that reaches one fails clearly.
#include "cfgreportprog/configenv.h"
#include "kitext/exception.h"

namespace {

[[noreturn]] void notBuilt(const char* operation) {
    throw CvException(RWEString("not built: ") + operation);
}

}  // namespace

int HarnexConfigEnv::inScenario(int, RWEString) { notBuilt("inScenario"); }
int HarnexConfigEnv::seriesForCell(int) { notBuilt("seriesForCell"); }
RWEString HarnexConfigEnv::instanceName(int) { notBuilt("instanceName"); }
RWEString HarnexConfigEnv::instanceLabel(int) { notBuilt("instanceLabel"); }
RWEString HarnexConfigEnv::instanceLocalId(int) { notBuilt("instanceLocalId"); }
RWEString HarnexConfigEnv::instanceMapName(int) { notBuilt("instanceMapName"); }
RWEString HarnexConfigEnv::instanceMapLabel(int) { notBuilt("instanceMapLabel"); }
int HarnexConfigEnv::getInScenarioInstances(RWEString, RWCollection&) { notBuilt("getInScenarioInstances"); }
int HarnexConfigEnv::getInScenarioEntityInstances(RWEString, RWCollection&) {
    notBuilt("getInScenarioEntityInstances");
}
PREntityInstance* HarnexConfigEnv::getEntityInstance(int, RWEString) { notBuilt("getEntityInstance"); }
void HarnexConfigEnv::populateTempScenarioTable(RWEString, RWEString) { notBuilt("populateTempScenarioTable"); }
void HarnexConfigEnv::populateScenarioInstanceTable(RWEString, RWEString) {
    notBuilt("populateScenarioInstanceTable");
}
void HarnexConfigEnv::truncateScenarioInstanceTable() { notBuilt("truncateScenarioInstanceTable"); }
RWEString HarnexConfigEnv::getEntityId(RWEString) { notBuilt("getEntityId"); }
PREntityInstance* HarnexConfigEnv::instanceMap(int) { notBuilt("instanceMap"); }
void HarnexConfigEnv::cementScenario(int) { notBuilt("cementScenario"); }
RWEString HarnexConfigEnv::getInstanceLocalId(int) { notBuilt("getInstanceLocalId"); }
void HarnexConfigEnv::fetchScenarioData(HarnexReportInfo&) { notBuilt("fetchScenarioData"); }
void HarnexConfigEnv::fetchCellSeries() { notBuilt("fetchCellSeries"); }
int HarnexConfigEnv::generateReport(HarnexReportInfo&) { notBuilt("generateReport"); }
void HarnexConfigEnv::storeDataDependency(HarnexReportInfo&) { notBuilt("storeDataDependency"); }
