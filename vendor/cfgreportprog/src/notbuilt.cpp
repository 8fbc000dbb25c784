// The report steps whose bodies come later: each refuses with a CvException naming it, so
// a run that reaches one fails clearly.
#include "cfgreportprog/configenv.h"
#include "kitext/exception.h"

namespace {

[[noreturn]] void notBuilt(const char* operation) {
    throw CvException(RWEString("not built: ") + operation);
}

}  // namespace

int HarnexConfigEnv::generateReport(HarnexReportInfo&) { notBuilt("generateReport"); }
void HarnexConfigEnv::readQueryDefinitionFile(ReportType) { notBuilt("readQueryDefinitionFile"); }
void HarnexConfigEnv::storeDataDependency(RWEString&, RWEString&) { notBuilt("storeDataDependency"); }
void HarnexConfigEnv::populateSteeringData(HarnexSteeringData&, HarnexReportInfo&) {
    notBuilt("populateSteeringData");
}
void HarnexConfigEnv::substituteECPCell(HarnexSteeringData&, HarnexReportInfo&, int) { notBuilt("substituteECPCell"); }
void HarnexConfigEnv::writeSteeringFile(HarnexSteeringData&, RWEString) { notBuilt("writeSteeringFile"); }
