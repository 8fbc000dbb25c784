// The call-processing-failure message reports' part of UDREnv until their classes are
// linked in: the plain planner for their start-up, and a clear failure for the run. The
// call-failure sources replace this file.
#include "kitext/exception.h"
#include "udrmaker/udrenv.h"
#include "udrmaker/udrhierarchymanager.h"

UDRHierarchyManager* UDREnv::makeCPFailHierarchyManager(LogUser& log) { return new UDRHierarchyManager(log); }

void UDREnv::augmentCPFailTableHierarchy() {
    throw CvException("Message reports are not available in this build: " + _reportType);
}

void UDREnv::CPFailGenerateReport() {
    throw CvException("Message reports are not available in this build: " + _reportType);
}
