// The report result DATASET of up to three perform tables.
#include "perftable/reportfactory.h"

#include <memory>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "perftable/performtable.h"
#include "sysutil/version.h"

namespace {

// DATASET with its two attributes, in the order Version, Separator.
CvXMLElement* dataset() {
    auto* element = new CvXMLElement(nullptr, "DATASET");
    const RWCString version = versionString("reportmaker", "%Y/%m/%d %H:%M:%S");
    element->setAttribute("Version", version.data(), 1);
    element->setAttribute("Separator", "|", 1);
    return element;
}


}  // namespace

XMLReportFactory::XMLReportFactory(PerformTableHandle* first, PerformTableHandle* second,
                                   PerformTableHandle* third)
    : _first(first),
      _second(second ? *second : PerformTableHandle()),
      _third(third ? *third : PerformTableHandle()) {}

XMLReportFactory::XMLReportFactory(PerformTableHandle* first, const PerformTableHandle& second,
                                   const PerformTableHandle& third)
    : _first(first), _second(second), _third(third) {}

CvXMLElement* XMLReportFactory::asXML() const {
    // A handle that holds no table stands for an absent table.
    PerformTable* const tables[] = {_first ? _first->table() : nullptr, _second.table(),
                                    _third.table()};
    std::unique_ptr<CvXMLElement> element(dataset());
    CvXMLElement* schema = element->appendElement("SCHEMA");
    for (PerformTable* t : tables)
        if (t) t->xmlSchema(schema);
    CvXMLElement* data = element->appendElement("DATA");
    for (PerformTable* t : tables)
        if (t) t->xmlData(data);
    return element.release();
}

CvXMLElement* XMLReportFactory::emptyResult() {
    std::unique_ptr<CvXMLElement> element(dataset());
    element->appendElement("SCHEMA");
    element->appendElement("DATA");
    return element.release();
}
