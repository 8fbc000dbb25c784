#include "reportdefs/reportdefxmlreader.h"

#include "hubclient/xmlresponse.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/reportdef.h"

ReportDefXMLReader::~ReportDefXMLReader() = default;

void ReportDefXMLReader::read(const RWEString& text) {
    // First the definition's own objects: the scope reader needs values from them.
    XMLResponse definitionPass(&_definition);
    definitionPass.parse(text, FlatXMLResponse::START);

    const int allHours = _definition.doStored() != 0 && _definition.store() == 0 ? 1 : 0;
    DTScopeReader scopeReader(_definition.Id(), _definition.timeAlignment(), _definition.jobTime(),
                              allHours, _definition.doStored());
    XMLResponse scopePass(&scopeReader);
    scopePass.parse(text, FlatXMLResponse::START);
    if (DateTimeScope* scope = scopeReader.detach()) _definition.setDateTimeScope(scope);
}
