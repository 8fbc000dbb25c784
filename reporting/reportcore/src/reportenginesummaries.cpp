// The report engine's smaller services: the stored summary a report reads, the time and
// grade-of-service labels, entity contexts by id and name, the status check, the busy-hour
// determiner definition, and the clean-up of the task's rows in the work tables.
#include <ostream>

#include "dbext/dbmanager.h"
#include "dictmodel/entity.h"
#include "dictmodel/instancetable.h"
#include "domtree/xmlelement.h"
#include "kitext/smartptr.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/reportengine.h"
#include "reportcore/storeddacheck.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/storedsummary.h"
#include "sysutil/loguser.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"
#include "trafficstore/trafficdbconnection.h"

RWEString ReportEngine::idForStoredSummary(CvTimeAggregation span, RWEString entityId) {
    const char* const f = "ReportEngine::idForSummary()";
    trace(f, entityId);
    RWEString id;
    for (size_t i = 0; i < _storedSummaries.entries() && id.isNull(); ++i) {
        auto* summary = static_cast<StoredSummaryDef*>(_storedSummaries(i));
        if (summary->span().type() != span.type() || summary->entityId() != entityId || summary->isBusyHour())
            continue;
        id = summary->Id();
        if (_reportDef && _reportDef->useDACheck() && !summary->daChecked()) {
            StoredDACheck check(*_logUser, id, _dtScope);
            check.check(xmlQueryInterface());
            summary->setDAChecked();
        }
    }
    if (id.isNull()) {
        const RWEString message = RWEString("No summary data is available for \"") + entityName(entityId) +
                                  "\" using Aggregation " + span.aggregationDesc();
        trace(f, message);
        throw CvException(message);
    }
    trace(f, id);
    return id;
}

void ReportEngine::setLabelDefinition() {
    ReportDef& def = *_reportDef;
    switch (def.timeAggregation().type()) {
        case TimeAggDay:
            def.setLabelDefinition("Beginning of ISO Day");
            break;
        case TimeAggWeek:
            def.setLabelDefinition("Beginning of ISO Week");
            break;
        case TimeAggMonth:
            def.setLabelDefinition("Beginning of ISO Month");
            break;
        case TimeAggYear:
            def.setLabelDefinition("Beginning of ISO Year");
            break;
        default:
            def.setLabelDefinition("Time");
            break;
    }
}

void ReportEngine::setGOSLabel() {
    if (!_reportDef) throw CvException("ReportEngine::setGOSLabel(): no report definition");
    const RWEString id = _reportDef->gosId();
    if (id.isNull() || id == "1") return;
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL("SELECT description FROM cvd_gos_type where gos_id = :id", CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, id, CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer(xmlQueryInterface()->executeQuery(query));
    const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    if (result.entries() < 1) {
        const RWEString message = preamble() + "Unable to find GOS type. Verify report definition." + "\n";
        _logUser->log(message.data(), 2);
        throw CvException(message);
    }
    _reportDef->setGOSLabelDefault(1);
    _reportDef->setGOSLabel(result.row(0).getString(0));
}

PREntityContext* ReportEngine::entityContext(RWEString entityId) {
    PRContextManager* body = _ddHandle.getBody();
    if (!body || !_reportDef) return nullptr;
    return body->findEntityContext(_reportDef->contextId(), entityId);
}

PREntityContext* ReportEngine::morphEntityContext(RWEString name) {
    return _contextResolver ? _contextResolver->entityContext(name) : nullptr;
}

RWEString ReportEngine::getEntityId(RWEString name) {
    PRContextManager* body = _ddHandle.getBody();
    PREntity* entity = body ? body->findEntityByName(name) : nullptr;
    return entity ? entity->id() : RWEString();
}

void ReportEngine::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

BusyHourDeterminerDef ReportEngine::nHighBHD() {
    if (!_reportDef) throw CvException("ReportEngine::nHighBHD(): no report definition");
    return _reportDef->busyHourDef();
}

void ReportEngine::cleanTaskData() {
    const char* const f = "ReportEngine::cleanTaskData()";
    trace(f, "getting connection");
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(*this, RWEDBManager::keptSession);
    if (!connection.get() || !connection->isValid()) {
        CvTraceStatic::output(f, ("No database connection for" + username() + "@" + sid()).data(),
                              _logUser->errorStream());
        return;
    }
    try {
        // One transaction: committed when the procedure ran, rolled back when it failed.
        TrafficDBConnection::cleanTaskData(*connection, taskId());
        trace(f, "done");
    } catch (const CvException& e) {
        CvTraceStatic::output(f, e.asString().data(), _logUser->errorStream());
    }
}
