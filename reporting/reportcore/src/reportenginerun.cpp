// The report run's facts and traces: the days of the report, the system values and the
// frequencies, the run status, the failure reasons, the timing line, the data-dependency
// check, the purge of instances outside the scenario, and small accessors. Every query runs
// in process through the engine's query interface.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "callfail/cpfailcount.h"
#include "dictmodel/contextmanager.h"
#include "domtree/xmlelement.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/rwelocale.h"
#include "kitext/smartptr.h"
#include "kitext/tokenizer.h"
#include "perftable/handles.h"
#include "perftable/row.h"
#include "predict/bhdata.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportnamefinder.h"
#include "reportcore/reportstore.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/instancegateway.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/reportoptions.h"

namespace {

const RWEString kRowPath("DATASET.DATA.OBJECT");
const RWEString kTable1("Table1");

// The character data of each "Table1" row of the answer, in order.
template <class Row>
void forEachRow(CvXMLElement* answer, Row&& row) {
    if (!answer) return;
    const RWOrdered objects = answer->getNamedElements(kRowPath);
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
        if (object->getAttribute("Class") != kTable1) continue;
        const CvXMLCharacterData* data = object->getCharacterData();
        if (!data) continue;
        row(data->getData());
    }
}

}  // namespace

void ReportEngine::fetchDaysInReport() {
    const char* const f = "ReportEngine::fetchDaysInReport";
    trace(f, "");
    const RWEString statement("select distinct to_char(tstamp, 'YYYY-MM-DD') from rg_dtscope where task_id = :id ");
    _logUser->log(("NUMDAYS QUERY = " + statement + "\n").data(), 2);
    try {
        if (!_dtScope) throw CvException("ReportEngine::fetchDaysInReport(): no date-time scope");
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL(statement, CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, reportId(), CvXMLQuery::_EMPTY);
        query.endNode();
        const SmartPtr<CvXMLElement> answer(xmlQueryInterface()->executeQuery(query));
        forEachRow(answer.get(), [&](const RWEString& data) {
            const size_t bar = data.index("|");
            const RWEString text = bar == RW_NPOS ? data : data(0, bar);
            const GetDate day(text.data(), "%Y-%m-%d");
            if (!day.isValid()) throw CvException("Days in report query returning invalid times: " + text);
            _dtScope->addDayInReport(day.date());
        });
        _dtScope->pruneDaysInReport();
    } catch (CvException& e) {
        e.context("Determining number of days in report.");
        _logUser->logError(("NUMDAYS QUERY = " + statement + "\n" + e.asString() + "\n").data(), nullptr);
        throw;
    }
    _logUser->log(("NUMDAYS := " + RWEString(static_cast<int>(_dtScope->daysInReport().size()),
                                             RWEString::formatInt) +
                   "\n")
                      .data(),
                  2);
}

void ReportEngine::fetchSystemVariables() {
    XMLQueryInterface* connection = xmlQueryInterface();
    {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.addSql("SELECT name, value FROM cv_system_values_v", CvXMLQuery::_EMPTY);
        const SmartPtr<CvXMLElement> answer(connection->executeQuery(query));
        processSystemVariables(answer.get());
    }
    // The first answer may have set both ids.
    const struct {
        const char* statement;
        int id;
    } frequencies[] = {
        {"SELECT 'dtScopeFrequency', seconds FROM cv_frequency where frequency_id = :id ", 0},
        {"SELECT 'BusyHourFrequency',  seconds FROM cv_frequency where frequency_id = :id ", 1},
    };
    for (const auto& frequency : frequencies) {
        const int id = frequency.id == 0 ? _dtsFrequencyId : _busyHourFrequencyId;
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL(frequency.statement, CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, RWEString(id, RWEString::formatInt), CvXMLQuery::_EMPTY);
        query.endNode();
        const SmartPtr<CvXMLElement> answer(connection->executeQuery(query));
        processSystemVariables(answer.get());
    }
}

void ReportEngine::processSystemVariables(CvXMLElement* answer) {
    const char* const f = "ReportEngine::processSystemVariables()";
    std::ostream& out = _logUser->errorStream();
    forEachRow(answer, [&](const RWEString& data) {
        CvStringTokenizer fields(data, '|', 0, '\177');
        const RWEString name = fields.next();
        const RWEString value = fields.next();
        const int number = rwLeadingInt(value.data());
        if (name == "StartOfWeek") {
            RWEDate::setStartOfWeek(number);
            CvTraceStatic::output(f, ("Start of week set to: " + RWEString(number, RWEString::formatInt)).data(),
                                  out);
        } else if (name == "UseFirstBHWhenEqual") {
            if (number != 0) {
                BHData::setUseFirstBHWhenEqual(1);
                CvTraceStatic::output(f, "Will use first of equal busy hour values.", out);
            }
        } else if (name == "MinReportPeriod") {
            _dtsFrequencyId = number;
            CvTraceStatic::output(f, ("(MinReportPeriod) _dtsFrequencyId=" + value).data(), out);
        } else if (name == "dtScopeFrequency") {
            _dtsFrequency = number;
            CvTraceStatic::output(f, ("_dtsFrequency=" + value).data(), out);
        } else if (name == "BusyHourFrequencyId") {
            _busyHourFrequencyId = number;
            CvTraceStatic::output(f, ("BusyHourFrequencyId=" + value).data(), out);
        } else if (name == "BusyHourFrequency") {
            _busyHourFrequency = number;
            CvTraceStatic::output(f, ("_busyHourFrequency=" + value).data(), out);
        } else if (name == "web.reporting.trending.min_datapoints") {
            _defaultMinNumDataPoints = number;
            CvTraceStatic::output(f, ("_defaultMinNumDataPoints=" + value).data(), out);
        }
    });
}

void ReportEngine::setStatus(RWEString status) {
    try {
        XMLQueryInterface* connection = xmlQueryInterface();
        TransactionQuery transaction(*connection, 0);
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startProcedure("status.update_status_by_task");
        query.addProcedureArg(CvXMLQuery::_INT, reportId(), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, RWTime::now().asString("%Y-%m-%d %H:%M:%S"), CvXMLQuery::_EMPTY,
                              true);
        query.addProcedureArg(CvXMLQuery::_INT, RWEString(static_cast<int>(::getpid()), RWEString::formatInt),
                              CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_INT, "1000", CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, status, CvXMLQuery::_EMPTY, true);
        query.endNode();
        const SmartPtr<CvXMLElement> answer(connection->executeQuery(query));
        transaction.commit();
    } catch (CvException& e) {
        // A progress message that cannot be recorded never fails the report.
        e.context("Updating the status message to '" + status + "'");
        _logUser->logError(("Status not recorded: " + e.asString() + "\n").data(), nullptr);
    }
}

void ReportEngine::logReason(RWEString reason) {
    writeReasonBlock(*_logUser, reportId(), reason);
    _lastReason = reason;
    if (_resultElement && _options->spoolFile() == "-") {
        auto* error = new CvXMLElement(nullptr, "ERROR");
        error->setAttribute("Message", reason, 1);
        _resultElement->appendChild(error);
    }
}

void ReportEngine::throwNoDataReason() {
    if (_dtScope && _dtScope->isStupid()) throw CvException("No data. " + _dtScope->probableCause());
    throw CvException("No data. Check Date-Time Scope or Template Criteria for errors.\n");
}

void ReportEngine::showTimes() {
    CvTraceStatic::output("ReportEngine::showTimes", "", _logUser->errorStream());
    _totalTimer.stop();
    const RWEString line = "Total BusyH TSQuery Eval\n" + _totalTimer.minutesAndSeconds() + " " +
                           _bhTimer.minutesAndSeconds() + " " + _queryTimer.minutesAndSeconds() + "   " +
                           _evalTimer.minutesAndSeconds() + "\n";
    _logUser->log(line.data(), 2);
}

void ReportEngine::storeDataDependency() {
    trace("ReportEngine::storeDataDependency", "");
    const RWEString name = _options->entityNameForDepend();
    if (getEntityId(name).isNull())
        throw CvException("No object found for date-time data dependency entity: \"" + name + "\"");
    _dataDependencies.clearAndDestroy();
}

void ReportEngine::purgeScenarioOutsiders() {
    if (!_trafficGatewayManager)
        throw CvException("ReportEngine::purgeScenarioOutsiders(): no traffic gateway (not built, or its load failed)");
    const std::unique_ptr<CvInstanceGateway> instances(_trafficGatewayManager->makeInstanceGateway());
    ReportNameFinder finder(instances->gateway(), this, -1, " ");
    CvGateway* gateway = tsGateway();
    bool removedAny = false;
    for (int p = 0; p < gateway->nPackages(); ++p) {
        CvPackage* package = gateway->package(p);
        const RWEString name = package->collectionName();
        if (name == "All" || name == "TimeAndElement" || name == "Instance") continue;
        CvColumn* column = package->column("instance_id");
        // An empty package without instances (the matrix package) has nothing to purge.
        if (!column && package->nFilterables() == 0) continue;
        if (!column) throw CvException("ReportEngine::purgeScenarioOutsiders(): the package " + name +
                                       " has no column \"instance_id\"");
        CvObjectList outsiders;
        const CvObjectList& objects = package->objects();
        bool first = true;
        int previous = 0;
        bool outside = false;
        for (int i = 0; i < objects.entries(); ++i) {
            CvObjectBody* object = objects[i];
            const CvRowRef row = object->rowRef();
            const int id = column->segment(row.segment)->intValue(row.row);
            if (first || id != previous) {
                outside = finder.find(id) == nullptr;
                previous = id;
                first = false;
            }
            if (outside) outsiders.append(object);
        }
        if (outsiders.entries() > 0) {
            _logUser->log(("Discarding " + RWEString(outsiders.entries(), RWEString::formatInt) + " " + name +
                           " instances.\n")
                              .data(),
                          2);
            package->removeObjectsFast(outsiders);
            removedAny = true;
        }
    }
    if (removedAny) _trafficGatewayManager->rebuildRelations();
}

RWEString ReportEngine::reportId() { return _options->reportId(); }

RWEString ReportEngine::reportTemplateId() { return _options->reportId(); }

RWEString ReportEngine::dateTimeScopeId() { return _options->reportId(); }

int ReportEngine::resultSocketFD() { return _options->resultSocketFD(); }

RWEString ReportEngine::dtDescription() {
    return _reportDef ? _reportDef->dateTimeScopeDescription() : RWEString();
}

RWEString ReportEngine::summaryLabel(PerformRowHandle row) {
    return row.isValid() ? row->columnValue(1) : RWEString();
}

int ReportEngine::usingBusyHour() { return _reportDef ? _reportDef->usingBusyHour() : 0; }

RWEString ReportEngine::reportControlData() {
    CvTraceStatic::output("ReportEngine::reportControlData", "", _logUser->errorStream());
    return kReportControlLine;
}
