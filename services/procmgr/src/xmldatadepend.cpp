#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "procmgr/dataconflict.h"
#include "procmgr/managedprocess.h"

namespace {

// The time formats of the two record kinds.
const char* const loadTimeFormat = "%m/%d/%y %H";
const char* const reportTimeFormat = "%Y/%m/%d %H:%M:%S";

}  // namespace

CvXMLDataDepend::CvXMLDataDepend(CvDataConflict& table, CvManagedProcess* process, int kind)
    : table(table), process(process), kind(kind) {}

CvXMLDataDepend::~CvXMLDataDepend() = default;

void CvXMLDataDepend::parse(const RWEString& text) {
    insideObject = 0;
    CvXMLParser parser(*this, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA);
    if (!parser.parse(text, 1)) throw CvException("XML. Invalid input.");
}

void CvXMLDataDepend::startElement(const RWEString& name, const CvNamedValuePairs& attributes) {
    if (name == "DATASET") {
        for (int i = 0; i < attributes.entries(); ++i)
            if (attributes.nameAt(i) == "Separator" && !attributes.valueAt(i).isNull())
                separator = attributes.valueAt(i)[0];
    } else if (name == "OBJECT") {
        insideObject = 1;
    }
}

void CvXMLDataDepend::endElement(const RWEString& name) {
    if (name == "OBJECT") insideObject = 0;
}

void CvXMLDataDepend::text(const RWEString&) {
    throw CvException("Unexpected text entry in XML.");
}

void CvXMLDataDepend::CData(const RWEString& data) {
    if (!insideObject) throw CvException("XML error. Unexpected CDATA when not in OBJECT: " + data);
    RWEStringCollection fields;
    fields.split(data, RWEStringCollection::noStrip, separator);
    // Missing fields at the end read as empty texts.
    const int load = kind == 0;
    fields(load ? 3 : 4);
    const int first = load ? 0 : 1;
    const char* format = load ? loadTimeFormat : reportTimeFormat;
    const RWEString key = fields.getString(first);
    const RWTime start = fields.getTime(first + 1, format);
    const RWTime end = fields.getTime(first + 2, format);
    const int loaderSourceId = fields.getInt(first + 3);
    // An unread time would stand as the invalid time, which overlaps nothing: the record
    // would hide a load from the reports that read its data.
    if (!start.isValid() || !end.isValid()) {
        refuse(data);
        return;
    }
    if (load)
        table.addLoadDataDepend(process, loaderSourceId, key, start, end);
    else
        table.addReportDataDepend(process, fields.getInt(0), loaderSourceId, key, start, end);
}

void CvXMLDataDepend::refuse(const RWEString& record) {
    if (process) process->log("Unreadable time in data dependency: " + record + "\n");
}
