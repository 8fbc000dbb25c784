// The matrix report: one field laid out over days and periods of the day.
#include <memory>

#include "domtree/xmlelement.h"
#include "formula/expression.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/reportengine.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/timetruncator.h"
#include "sysutil/loguser.h"
#include "trafficgrid/trafficmatrix.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/reportoptions.h"

namespace {

const ReportDataType kSummary = 1;
const ReportDataType kIndividual = 2;

}  // namespace

int ReportEngine::matrixPeriodsPerDay(int frequency) {
    if (frequency == 0) throw CvException("Report frequency of 0 seconds: no matrix can be made.");
    return 86400 / frequency;
}

RWEString ReportEngine::matrixAverageExpression(const RWEString& entityName, const RWEString& individual) {
    return "mean(" + entityName + ", " + individual + ")";
}

void ReportEngine::doMatrix() {
    ReportDef& def = definition("doMatrix");
    // Before anything is made: a frequency of 0 has no periods.
    const int periodsPerDay = matrixPeriodsPerDay(def.frequency());
    if (!_entityContext) throw CvException("ReportEngine::doMatrix(): no report entity context");
    const RWEString entity = _entityContext->collectionName();

    TruncateToPeriod truncator(def.matrixAggregation());
    CvGateway* gateway = tsGateway();
    CvTrafficMatrixEngine matrixEngine(*gateway, periodsPerDay, &truncator, entity, _trafficGatewayManager.get());

    ReportFieldDef* field = def.fieldDef(0);
    if (!field) throw CvException("ReportEngine::doMatrix(): the definition has no field");
    const RWEString summaryText = fieldExpression(*field, kSummary, 0);
    const RWEString individualText = fieldExpression(*field, kIndividual, 0);
    _logUser->log(("matrixTotal  := " + summaryText + "\n").data(), 2);

    SmartPtr<CvExpression> total;
    SmartPtr<CvExpression> individual;
    // An expression that cannot be made ends the matrix quietly: what went wrong is
    // already in the log of the operations that made it.
    try {
        if (summaryText.isNull() || individualText.isNull()) return;
        total = SmartPtr<CvExpression>(entityExpression(*field, summaryText, _timeAndElementContext, 0));
        individual = SmartPtr<CvExpression>(entityExpression(*field, individualText, _entityContext, 0));
        if (!total.get() || !individual.get() || !checkExpression(*total) || !checkExpression(*individual)) return;
    } catch (CvException&) {
        return;
    }
    logWarp(*total);

    const RWEString totalExpression = total->asString(0);
    const RWEString averageExpression = matrixAverageExpression(entity, individual->asString(0));
    _logUser->log(("matrixAverage := " + averageExpression + "\n").data(), 2);
    const RWEString validExpression = isValidExpression(def.dontPurgeNullRows());

    const CvTrafficMatrix matrix = matrixEngine.compute(totalExpression, averageExpression, validExpression);
    const RWEString spool = _options->spoolFile();
    if (def.doRaw()) {
        _logUser->log(("Writing XML data to file: " + spool + "\n").data(), 2);
        matrix.writeXMLToFile(spool);
        return;
    }
    _logUser->log(("Writing TSV data to file: " + spool + "\n").data(), 2);
    SmartPtr<CvXMLElement> description(_reportControl ? _reportControl->makeReportXML() : nullptr);
    if (description.get()) {
        if (CvXMLElement* page = description->getNamedElement("PAGE")) {
            page->setAttribute("Entity", entity, 1);
            page->setAttribute("Field", entityName(field->entityId()) + ":" + field->name(), 1);
            page->setAttribute("DTScope", dtDescription(), 1);
        }
    }
    matrix.writeToFile(spool, description.get(), def.doIndividual(), def.doSummary());

    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL("UPDATE rg_tasklist SET reportkind = 'X' WHERE id = :id ", CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, RWEString(taskId(), RWEString::formatInt), CvXMLQuery::_EMPTY);
    query.endNode();
    // The answer says nothing the report needs.
    const SmartPtr<CvXMLElement> answer(xmlQueryInterface()->executeQuery(query));
}
