#include "reportcore/cpfhandoffreportbuilder.h"

#include <initializer_list>
#include <span>

#include "gwmodel/gateway.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/tabledef.h"
#include "reportcore/confidencereport.h"
#include "reportcore/reportdetailtable.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"

namespace {

constexpr ReportDataType individualType = 2;

const char* const kAnalysis = "CPFHOANA";
const char* const kSummary = "CPFHOSUM";

struct Column {
    const char* name;
    const char* expression;
    int attribute;
    const char* line1;
    const char* line2;
};

// The two ends of a handoff, as both pages show them.
const Column endColumns[] = {
    {"From SystemId", "from_systemid", 1, "From", "SystemId"},
    {"From ECP", "from_ecp", 1, "From", "ECP"},
    {"From Cell", "from_cell", 1, "From", "Cell"},
    {"From Antenna", "from_phy_antenna_face", 1, "From", "Antenna"},
    {"From ServerGrp", "from_server_grp_no", 1, "From", "Server Grp"},
    {"To SystemId", "to_systemid", 1, "To", "SystemId"},
    {"To ECP", "to_ecp", 1, "To", "ECP"},
    {"To Cell", "to_cell", 1, "To", "Cell"},
    {"To Antenna", "to_phy_antenna_face", 1, "To", "Antenna"},
    {"To ServerGrp", "to_server_grp_no", 1, "To", "Server Grp"},
};

// The analysis page: before and after the ends.
const Column analysisLeading[] = {
    {"Directory Number", "toPhone( dir_no )", 0, "Directory", "Number"},
    {"Serial Number", "serial_no", 1, "Serial", "Number"},
    {"From Timestamp", "from_tstamp", 1, "From", "Timestamp"},
};
const Column analysisTrailing[] = {
    {"To Failure Message", "to_mesgname", 1, "To", "Failure"},
    {"From Failure Message", "from_mesgname", 1, "From", "Failure"},
};

// The summary page.
const Column summaryLeading[] = {{"Failure Count", "failure_count", 1, "Failure", "Count"}};
const Column summaryTrailing[] = {{"To Failure Message", "to_failure_mesg", 1, "Failure", "Type"}};

// A key column without heading.
void addKeyColumn(PerformTableDef& table, const char* name, const char* package, const char* expression) {
    table.addColumn(name, package, expression, 1, 0, 0, 0, 0, 0, nullptr, 0);
}

// The columns of the parts in order, each with its two-line heading.
void addColumns(CPFHandoffReportBuilder& builder, PerformTableDef& table, const char* package, int key,
                std::initializer_list<std::span<const Column>> parts) {
    for (std::span<const Column> part : parts)
        for (const Column& c : part)
            builder.addColumn(&table, package, c.name, c.expression, c.line1, c.line2, key, c.attribute);
}

}  // namespace

CPFHandoffReportBuilder::CPFHOColHeading::~CPFHOColHeading() = default;

RWEString CPFHandoffReportBuilder::CPFHOColHeading::columnHeading(int line) { return line == 1 ? _first : _second; }

CPFHandoffReportBuilder::CPFHandoffReportBuilder(LogUser& log, ReportOptions& options) : ReportBuilder(log, options) {}

CPFHandoffReportBuilder::~CPFHandoffReportBuilder() {
    while (!_headings.empty()) _headings.pop_back();
}

void CPFHandoffReportBuilder::build(CvGateway* gateway, ReportDef* def, NameValueManager* names) {
    makeReportControl(def);
    if (gateway && gateway->findPackage(kAnalysis)) buildAnalysis(gateway, def, names);
    if (gateway && gateway->findPackage(kSummary)) buildSummary(gateway, def, names);
    _log.log("ReportEngine::doOutputGateway() done.\n", 2);
}

void CPFHandoffReportBuilder::addColumn(PerformTableDef* table, RWEString package, RWEString name,
                                        RWEString expression, RWEString line1, RWEString line2, int key,
                                        int attribute) {
    _headings.push_back(std::make_unique<CPFHOColHeading>(line1, line2));
    table->addColumn(name.data(), package.data(), expression.data(), key, 0, 0, 0, 0, 0, _headings.back().get(),
                     attribute);
}

void CPFHandoffReportBuilder::addTablePage(const PerformTableHandle& table, const char* package, const char* matrix,
                                           double confidence, ReportDef* def) {
    if (!table.isValid() || !_reportControl || !def) return;
    _log.log((RWEString(package) + " valid.  Adding page.\n").data(), 2);
    ReportPage* page = _reportControl->makePage(package, "", "");
    _reportControl->addPage(page);
    auto* detail = new ReportDetailTable(table, table->nilRow(), confidence, "");
    // The page owns the matrix, the matrix its detail.
    new ReportMatrix(page, detail, matrix, individualType, *def, "");
}

void CPFHandoffReportBuilder::buildAnalysis(CvGateway* gateway, ReportDef* def, NameValueManager* names) {
    _log.log("doOutputGateway() Adding analysis report. (CPFHOANA)\n", 2);
    PerformTableHandle built;
    double confidence = 0.0;
    {
        PerformTableDef table("AnalysisTable", gateway, _log, nullptr, nullptr, nullptr);
        addKeyColumn(table, "ID", kAnalysis, "rowid");
        addKeyColumn(table, "TSTAMP", kAnalysis, "from_tstamp");
        addColumns(*this, table, kAnalysis, 0, {analysisLeading, endColumns, analysisTrailing});
        if (table.buildTable(names) && table.tableHandle()) built = *table.tableHandle();
        if (table.isValid()) {
            const PerformTable* t = table.tableHandle()->table();
            confidence = ConfidenceReport::calculateConfidenceFactor(t ? t->rowCount() : 0, table.rejectedRowCount());
        }
    }
    addTablePage(built, kAnalysis, "Analysis", confidence, def);
}

void CPFHandoffReportBuilder::buildSummary(CvGateway* gateway, ReportDef* def, NameValueManager* names) {
    _log.log("doOutputGateway() Adding summary report. (CPFHOSUM)\n", 2);
    PerformTableHandle built;
    {
        PerformTableDef table("Summary Table", gateway, _log, nullptr, nullptr, nullptr);
        addKeyColumn(table, "ID", kSummary, "from_systemid");
        addKeyColumn(table, "ID2", kSummary, "from_ecp");
        addColumns(*this, table, kSummary, 1, {summaryLeading, endColumns, summaryTrailing});
        if (table.buildTable(names) && table.tableHandle()) built = *table.tableHandle();
    }
    // No confidence factor is computed for the summary.
    addTablePage(built, kSummary, "Summary", 0.0, def);
}
