// XMLReportFactory: up to three perform tables as one report result, the element
//   <DATASET Version="..." Separator="|"><SCHEMA>...</SCHEMA><DATA>...</DATA></DATASET>
// holding the schema and then the data of the first, second and third table in that order.
// A table not given contributes nothing.
//
// Version is versionString("reportmaker", "%Y/%m/%d %H:%M:%S") (sysutil/version.h).
#pragma once

#include "kit/cstring.h"
#include "perftable/handles.h"

class CvXMLElement;

class XMLReportFactory {
  public:
    // Keeps the first pointer as given (not owned, may be null) and copies the handles the
    // second and third point to; a null second or third stands for no table.
    XMLReportFactory(PerformTableHandle* first, PerformTableHandle* second,
                     PerformTableHandle* third);
    // The same with the second and third handles given directly.
    XMLReportFactory(PerformTableHandle* first, const PerformTableHandle& second,
                     const PerformTableHandle& third);
    XMLReportFactory(const XMLReportFactory&) = delete;
    XMLReportFactory& operator=(const XMLReportFactory&) = delete;

    // A new DATASET of the tables, owned by the caller.
    CvXMLElement* asXML() const;
    // A new DATASET with empty SCHEMA and DATA, owned by the caller.
    static CvXMLElement* emptyResult();

  private:
    PerformTableHandle* _first;
    PerformTableHandle _second;
    PerformTableHandle _third;
};
