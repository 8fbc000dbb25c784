// The report of a call-processing-failure message definition: not yet built here; the run
// fails clearly.
#include "kitext/exception.h"
#include "udrmaker/udrenv.h"

void UDREnv::CPFailGenerateReport() {
    throw CvException("Message reports are not available in this build: " + _reportType);
}
