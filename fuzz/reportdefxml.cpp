// Report definitions rebuilt from request texts: the input read as a definition dataset
// (the definition's objects, then its scope), then the definition written again in all
// its forms. What was read must be written so that it reads back: a second definition
// from the written dataset has the same names, folders, settings and fields.
#include <iostream>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "quietlog.h"
#include "kitext/exception.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefxmlreader.h"

namespace {

RWEString dataset(const ReportDef& def) {
    CvXMLElement root(nullptr, "RESPONSE");
    CvXMLElement* ds = root.appendElement("DATASET");
    ds->setAttribute("Separator", "|", 0);
    CvXMLElement* schema = ds->appendElement("SCHEMA");
    CvXMLElement* data = ds->appendElement("DATA");
    def.xmlSchema(schema);
    def.xmlData(data);
    return CvXMLio::writeToString(&root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    // Filter rows write trace lines to standard error; the fuzzer reports through stdio.
    static const bool quiet = [] {
        std::cerr.rdbuf(nullptr);
        return true;
    }();
    (void)quiet;
    const std::string raw = fuzz::text(data, size);
    fuzz::QuietLog log;
    ReportDef def(log, "42");
    try {
        ReportDefXMLReader(def).read(RWEString(raw.data(), raw.size()));
    } catch (const CvException&) {
        return 0;
    }
    delete def.asXML();
    (void)def.vellXmlText();
    (void)def.hideFields();
    (void)def.indSortInfo();
    (void)def.forecastInfo();

    RWEString written;
    try {
        written = dataset(def);
    } catch (const CvException&) {
        return 0;  // a matrix aggregation without a name
    }
    ReportDef copy(log, "42");
    try {
        ReportDefXMLReader(copy).read(written);
    } catch (const CvException&) {
        fuzz::check(false, "a written dataset does not read back");
    }
    fuzz::check(copy.reportName() == def.reportName(), "report name changed");
    fuzz::check(copy.folderName() == def.folderName(), "folder name changed");
    fuzz::check(copy.attributes().entries() == def.attributes().entries(), "settings changed");
    for (int i = 0; i < def.attributes().entries(); ++i)
        fuzz::check(copy.attributes().nameAt(i) == def.attributes().nameAt(i) &&
                        copy.attributes().valueAt(i) == def.attributes().valueAt(i),
                    "a setting changed");
    fuzz::check(copy.entries() == def.entries(), "fields changed");
    fuzz::check(copy.logFile() == def.logFile(), "task data changed");
    return 0;
}
