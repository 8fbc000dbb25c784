// The report's query, statement and result-row operations. Until their bodies are written
// each one refuses with a CvException that names it, so a derived report that calls one
// fails clearly rather than going on with an empty answer.
#include "cfgauditbase/harnexconfigreport.h"
#include "kitext/exception.h"

namespace {

[[noreturn]] void notAvailable(const char* operation) {
    throw CvException(RWEString("Not available in this build: HarnexConfigReport::") + operation);
}

}  // namespace

RWEString HarnexConfigReport::queryFromXml(CvXMLElement*) {
    notAvailable("queryFromXml");
}

CvXMLElement* HarnexConfigReport::getQueryByName(RWEString) {
    notAvailable("getQueryByName");
}

CvXMLElement* HarnexConfigReport::runXmlQuery(CvXMLElement*) {
    notAvailable("runXmlQuery");
}

CvXMLElement* HarnexConfigReport::runXmlQueryByName(RWEString) {
    notAvailable("runXmlQueryByName");
}

void HarnexConfigReport::doSingleSelect(RWEStringCollection&, RWEString) {
    notAvailable("doSingleSelect");
}

void HarnexConfigReport::augmentScenarioTable(RWEString, RWEString) {
    notAvailable("augmentScenarioTable");
}

RWEString HarnexConfigReport::fieldsForSelect(char**, const char*) {
    notAvailable("fieldsForSelect");
}

int HarnexConfigReport::outputXML(std::ostream&, CvXMLElement*, RWEStringCollection&, int, int,
                                  RWEString, RWEString) {
    notAvailable("outputXML");
}

int HarnexConfigReport::getXMLValue(RWEString&, CvXMLElement*, RWEStringCollection&, int, int,
                                    RWEString&) {
    notAvailable("getXMLValue");
}
