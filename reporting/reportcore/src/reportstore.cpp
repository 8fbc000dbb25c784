#include "reportcore/reportstore.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/reportfactory.h"
#include "perftable/row.h"
#include "reportgen/reportspoolfile.h"
#include "reportctl/reportcontrol.h"
#include "sysutil/loguser.h"

const char* const kReportControlLine =
    "1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls";

namespace {

const RWEString& reasonRule() {
    static const RWEString rule = RWEString("# ") + RWEString(std::string(83, '=').c_str());
    return rule;
}

// The text of table column c in the row: a literal's own text, else its value cell (value
// cells follow the non-literal columns in order).
RWEString columnText(const PerformTable& table, const PerformTableRow& row, int c) {
    if (table.isLiteral(c)) return table.literalValue(c);
    int p = 0;
    for (int i = 0; i < c; ++i)
        if (!table.isLiteral(i)) ++p;
    return p < row.valueCount() ? row.columnValue(p) : RWEString();
}

}  // namespace

void writeReasonBlock(LogUser& log, const RWEString& reportId, const RWEString& reason) {
    log.logError(("\n" + reasonRule() + "\n").data(), nullptr);
    log.logError(("REASONTEXT:" + reportId + ":" + reason).data(), nullptr);
    log.logError((reasonRule() + "\n\n").data(), nullptr);
}

int writeReportDataFile(ReportControl& control, const RWEString& path, LogUser& log) {
    log.log(("Writing result file: " + path + "\n").data(), 2);
    return control.writeVellFile(path);
}

CvXMLElement* writeReportXML(PerformTableHandle* first, PerformTableHandle* second, PerformTableHandle* third,
                             const RWEString& path, LogUser& log) {
    const auto factory = std::make_unique<XMLReportFactory>(first, second, third);
    std::unique_ptr<CvXMLElement> dataset(factory->asXML());
    if (path == "-") return dataset.release();
    log.log(("Writing result file (in XML): " + path + "\n").data(), 2);
    ReportSpoolFile file(path, ReportSpoolFile::Truncate);
    if (!file.isOpen()) throw CvException("Unable to open spool file for writing: " + path);
    CvXMLElement response(nullptr, "RESPONSE");
    response.appendChild(dataset.release());
    file << CvXMLio::writeToString(&response);
    if (!file.close()) throw CvException("Unable to write spool file: " + path);
    return nullptr;
}

int writeVisualization(PerformTableHandle* table, const RWEString& path, LogUser& log) {
    if (!table || !table->table()) return 0;
    ReportSpoolFile file(path, ReportSpoolFile::Truncate);
    if (!file.isOpen()) return 0;
    const PerformTable& t = *table->table();
    if (t.columnCount() <= 3) {
        log.logError("Cannot generate visualization reports from reports with fewer than 3 columns.\n", nullptr);
        return 0;
    }
    file << "time\tentity\tvalue\n";
    RWOrdered handles;
    t.fetchAllRowHandles(handles);
    std::vector<PerformTableRow*> rows;
    rows.reserve(handles.entries());
    for (RWCollectable* h : handles) rows.push_back(static_cast<PerformRowHandle*>(h)->operator->());
    std::sort(rows.begin(), rows.end(),
              [](const PerformTableRow* a, const PerformTableRow* b) { return a->compareTo(b) < 0; });
    for (const PerformTableRow* row : rows)
        file << columnText(t, *row, 1) << "\t\"" << columnText(t, *row, 2) << "\"\t" << columnText(t, *row, 3)
             << "\n";
    const bool good = file.good();
    handles.clearAndDestroy();
    return file.close() && good ? 1 : 0;
}
