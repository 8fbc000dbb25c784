#include "reportcore/confidencereport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/tokenizer.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "reportcore/reportdetailtable.h"
#include "reportcore/reportengine.h"
#include "reportgen/reportspoolfile.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "sysutil/loguser.h"
#include "trending/reportoptions.h"

namespace {

RWEString decimal(int n) { return RWEString(n, RWEString::formatInt); }

// The sorted fields of a confidence report: the definition's list is cleared before the
// fields are freed, on every path, so each field is freed exactly once.
class FieldOwner {
  public:
    explicit FieldOwner(ReportDef& def) : _def(def) { _fields.reserve(64); }
    FieldOwner(const FieldOwner&) = delete;
    FieldOwner& operator=(const FieldOwner&) = delete;
    ~FieldOwner() {
        _def.clear();
        for (ReportFieldDef* f : _fields) delete f;
    }
    std::vector<ReportFieldDef*>& fields() { return _fields; }

  private:
    ReportDef& _def;
    std::vector<ReportFieldDef*> _fields;
};

// The summary section of one run. A row handle does not keep its table alive, and the
// engine lets the run's total table go when the next run prepares its own: the section
// keeps a handle on the total table, released after the section's row handle (bases are
// destroyed in reverse order).
struct TotalTableKeeper {
    explicit TotalTableKeeper(const PerformTableHandle& table) : totals(table) {}
    PerformTableHandle totals;
};

class ConfidenceSummaryDetail : private TotalTableKeeper, public ReportDetailTable {
  public:
    ConfidenceSummaryDetail(const PerformTableHandle& summary, const PerformTableHandle& totals,
                            const PerformRowHandle& row, const RWEString& label)
        : TotalTableKeeper(totals), ReportDetailTable(summary, row, 0.0, label) {}
};

}  // namespace

double ConfidenceReport::calculateConfidenceFactor(double passed, double rejected) {
    const double total = passed + rejected;
    return passed / total;
}

ConfidenceReport::ConfidenceReport(ReportControl* control, ReportEngine* engine, ReportDef* def, LogUser& log,
                                   XMLQueryInterface* query)
    : _log(log), _query(query), _control(control), _engine(engine), _def(def) {
    if (!control || !engine || !def) throw CvException("ConfidenceReport: a report control, an engine and a definition are needed");
}

ConfidenceReport::~ConfidenceReport() = default;

int ConfidenceReport::sortFunction(const void* a, const void* b) {
    const RWEString& x = (*static_cast<ReportFieldDef* const*>(a))->entityId();
    const RWEString& y = (*static_cast<ReportFieldDef* const*>(b))->entityId();
    const size_t n = std::min(x.length(), y.length());
    int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
    if (c == 0) c = x.length() < y.length() ? -1 : (x.length() > y.length() ? 1 : 0);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

void ConfidenceReport::runConfidenceReport(LogUser& log) {
    _def->setDontPurgeNullRows("1");
    FieldOwner owner(*_def);
    std::vector<ReportFieldDef*>& fields = owner.fields();
    for (int i = 0; i < _def->entries(); ++i) fields.push_back(_def->fieldDef(i));
    _def->clear();
    std::stable_sort(fields.begin(), fields.end(),
                     [](ReportFieldDef* a, ReportFieldDef* b) { return sortFunction(&a, &b) < 0; });

    _reportCount = static_cast<int>(fields.size());
    _def->setNumCRFields(_reportCount);
    _log.log(("Confidence Report is written to " + _engine->reportOptions().spoolFile() + "\n").data(), 2);

    for (size_t i = 0; i < fields.size(); ++i) {
        ReportFieldDef* field = fields[i];
        static_cast<ReportFieldList&>(*_def).insert(field);
        _def->setEntityId(field->entityId());
        _fieldId = field->fieldId();
        _fieldName = field->name();
        _fileType = selectSingleItem(fileTypeSQL(_fieldId));
        _log.log(("Field / FileType : " + _fieldId + "/" + _fileType + "\n").data(), 2);
        _engine->setDetailLabel(_fileType);
        runReport(log);
        _def->clear();
        if (i + 1 < fields.size()) _engine->clearReportNameFinder();
    }
}

int ConfidenceReport::buildAndLoadGateway() {
    const int built = _engine->buildTrafficGateway();
    if (built) _engine->loadGateway();
    return built;
}

void ConfidenceReport::runReport(LogUser& log) {
    _def->setDTSFrequencyId(_engine->dtsFrequencyId(), _engine->dtsFrequency());
    if (_engine->sid().isNull())
        throw CvException("Error. Bad database connection info. Check for DBSID and DBUSER environment entries.\n");
    buildAndLoadGateway();
    _engine->checkStatus();
    _engine->createNameFinder();
    buildReports(log);
    if (_engine->reportOptions().trackTimes()) _engine->showTimes();
}

void ConfidenceReport::fail(const RWEString& what) {
    const RWEString reason = "Confidence report: field " + _fieldId + " (" + _fieldName + "): " + what + "\n";
    _engine->logReason(reason);
    throw CvException(reason);
}

void ConfidenceReport::buildReports(LogUser& log) {
    Tokenizer controlLine(_engine->reportControlData(), 0);
    _control->addReportControlData(controlLine);
    if (!_engine->prepareIndividualTable()) fail("the individual table could not be prepared");
    if (!_engine->prepareSummaryTable()) fail("the summary table could not be prepared");
    if (!_engine->prepareTotalTable()) fail("the total table could not be prepared");
    if (!doIndividual(log)) fail("the individual page could not be made");
    if (!doSummary(log)) fail("the summary page could not be made: the total table has no total row");
    if (lastReport()) {
        // A report whose file was not written has failed, as the engine's other writers say.
        _openError = 0;
        if (!outputReport(log)) {
            const RWEString spool = _engine->reportOptions().spoolFile();
            const RWEString reason =
                _openError ? "Failed to open confidence report output spool file: " + spool + ": " +
                                 std::strerror(_openError) + "\n"
                           : "Failed to write confidence report output spool file: " + spool + "\n";
            _engine->logReason(reason);
            throw CvException(reason);
        }
        _engine->updateDiskUsage(false);
    }
}

int ConfidenceReport::lastReport() {
    if (_currentReport < _reportCount) {
        ++_currentReport;
        return 0;
    }
    return 1;
}

int ConfidenceReport::doIndividual(LogUser&) {
    if (_def->doIndividual() == 0) return 1;
    _log.log("ConfidenceReport::doIndividual\n", 2);
    const PerformTableHandle individual = _engine->individualTable();
    ReportPage* page = _control->makePage("Individual", "", "");
    _control->addPage(page);
    if (_def->isElementAndTime()) {
        _control->setElementAndTime(1);
        return _engine->doElementAndTime(individual, page);
    }
    return _engine->doTimeAndElement(individual, page);
}

int ConfidenceReport::doSummary(LogUser&) {
    int result = 1;
    if (_def->doSummary() != 0) {
        _log.log("ConfidenceReport::doSummary\n", 2);
        const PerformTableHandle total = _engine->totalTable();
        const PerformRowHandle row = total.table() ? total.table()->fetchFirstRow("1", 0) : PerformRowHandle();
        if (!row.isValid()) {
            // A field whose report package is empty has no totals: the engine logged its
            // no-data banner, and the report goes on without this summary page.
            CvPackage* package = _engine->tsGateway()->findPackage(_engine->entityName(_def->entityId()));
            if (package && package->nFilterables() == 0) {
                _log.log(("ConfidenceReport::doSummary: no data for field " + _fieldId + "\n").data(), 2);
            } else {
                _log.log("ConfidenceReport::doSummary failed \n", 2);
                result = 0;
            }
        } else {
            ReportPage* page = _control->makePage("Summary", "", "");
            _summaryPageNumber = page->pageNumber();
            _control->addPage(page);
            auto* detail = new ConfidenceSummaryDetail(_engine->summaryTable(), total, row, _fileType);
            // The page owns the matrix, the matrix its detail.
            new ReportMatrix(page, detail, "Summary", 1, *_def, RWEString());
        }
    }
    _log.log(("doSummary returns " + decimal(result) + "\n").data(), 2);
    return result;
}

int ConfidenceReport::outputReport(LogUser&) {
    _log.log("ConfidenceReport::outputReport\n", 2);
    _control->setConfidence(1);
    ReportSpoolFile out(_engine->reportOptions().spoolFile(), ReportSpoolFile::Append);
    if (!out.isOpen()) {
        _openError = errno ? errno : EIO;
        return 0;
    }
    for (int i = 0; i < _control->pageCount(); ++i) {
        if (!_control->page(i)->writeVellData(out, _pageCounter)) {
            _log.log("We have a problem with writing the report \n", 2);
            break;
        }
    }
    _control->setConfidenceSummaryPageNumber(_summaryPageNumber);
    const int result = _control->writeVellControl(out);
    return out.close() ? result : 0;
}

RWEString ConfidenceReport::fileTypeSQL(const RWEString&) const {
    return "SELECT c.file_type FROM cv_file_control c JOIN ava_map a ON a.file_type_id = c.file_type_id"
           " WHERE a.field_id = :id ";
}

RWEString ConfidenceReport::selectSingleItem(const RWEString& sql) {
    if (!_query) throw CvException("ConfidenceReport::selectSingleItem(): no query interface");
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL(sql, CvXMLQuery::_EMPTY);
    if (sql.index(":id") != RW_NPOS) query.addBindVariable(CvXMLQuery::_INT, _fieldId, CvXMLQuery::_EMPTY);
    query.endNode();
    const SmartPtr<CvXMLElement> answer(_query->executeQuery(query));
    const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    if (result.entries() < 1)
        throw CvException("ConfidenceReport::runSQLSingleResult no results from query \n" + sql + "\n");
    return result.row(0).getString(0);
}
