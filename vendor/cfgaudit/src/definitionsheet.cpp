#include "definitionsheet.h"

#include <ostream>

#include "cfgauditbase/harnexconfigreport.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"

int definitionHeadingRow(HarnexConfigReport& report, const char* path) {
    const RWOrdered columns =
        report.queryDefinition() ? report.queryDefinition()->getNamedElements(path) : RWOrdered();
    RWEString line;
    for (RWCollectable* c : columns)
        line += static_cast<CvXMLElement*>(c)->getAttribute("Name") + "\t";
    report.output((line + "\n").data());
    return static_cast<int>(columns.entries());
}

int definitionHeadings(HarnexConfigReport& report) {
    definitionHeadingRow(report, "HEADINGS.FIRST.COLUMN");
    return definitionHeadingRow(report, "HEADINGS.SECOND.COLUMN");
}

void closeDefinitionSheet(HarnexConfigReport& report, int columns, int rows) {
    report.printControlInfo(columns, rows);
    std::ostream* os = report.currentStream();
    if (!os) return;
    os->flush();
    if (os->fail() || os->bad())
        throw CvException("Unable to write all of the report - check disk space");
}
