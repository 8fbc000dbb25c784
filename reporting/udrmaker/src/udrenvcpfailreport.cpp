// The report of a call-processing-failure message definition: its data dependency, the
// message query, and either the rebuilt answer as XML or the Vell report with its "Summary"
// page and, with the missing-data setting, its "Missing Data" page.
#include <fstream>
#include <memory>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "dbext/xmlfromquery.h"
#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "reportcore/missingdata.h"
#include "reportdefs/reportdef.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/pathname.h"
#include "taskagent/reportagents.h"
#include "trafficstore/bulkload.h"
#include "tracelog/trace.h"
#include "udrmaker/cpfmreportcontrol.h"
#include "udrmaker/cpfmreportdetail.h"
#include "udrmaker/cpmresponsereader.h"
#include "udrmaker/udrenv.h"
#include "udrmaker/udrhierarchymanager.h"
#include "dbext/hierarchysqltable.h"
#include "udrtrace.h"

namespace {

const char* const kControlLine =
    "1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls";

}  // namespace

void UDREnv::CPFailGenerateReport() {
    log((preamble() + _reportType + " report started\n").data(), 2);
    storeDataDependency(_reportType == "PCMD Message" ? "pcmdm" : "cpfm");
    const RWEString path = _spoolPath.isNull() ? spoolFile() : _spoolPath;
    if (_reportDef->doRaw()) {
        CvXMLElement* answer = runCPFailQuery();
        if (!answer) throw CvException("UDREnv::CPFailGenerateReport - runCPFailQuery() generated no XML");
        CvXMLElement response(nullptr, "RESPONSE");
        response.appendChild(answer);
        const RWEString text = CvXMLio::writeToString(&response);
        if (udrTrace()) log(("UDREnv::CPFailGenerateReport():\n" + text + "\n").data(), 2);
        CPMResponseReader reader;
        XMLResponse(&reader).parse(text, FlatXMLResponse::START);
        const RWEString rebuilt = CvXMLio::writeToString(reader.xml());
        if (spoolFile() == "-") {
            log(rebuilt.data(), 2);
        } else {
            std::ofstream spool(path.data(), std::ios::out | std::ios::trunc);
            // A report that could not be written is a failure, as in the Vell form.
            if (!spool) {
                const RWEString reason = "Unable to open spool file for writing: " + spoolFile() + "\n";
                logReason(reason);
                throw CvException("Unable to open spool file for writing: " + spoolFile());
            }
            spool << rebuilt;
            spool.close();
            if (!spool) throw CvException("Unable to open spool file for writing: " + spoolFile());
        }
    } else {
        std::unique_ptr<ReportControl> control(CPFailReportControl());
        std::unique_ptr<CvXMLElement> answer(runCPFailQuery());
        if (!answer) throw CvException("UDREnv::CPFailGenerateReport - runCPFailQuery() generated no XML");
        log((_reportType + " Query done.\n").data(), 2);
        const size_t rows = answer->getNamedElements("DATA.OBJECT").entries();
        if (rows == 0) throw CvException("No data. Check Date-Time Scope or Template Criteria for errors.\n");
        log((_reportType + " report summary row count: " + RWEString(static_cast<int>(rows)) + "\n").data(), 2);
        CPFailAddSummary(*control, answer.get());
        if (_reportDef->doMissingData()) doCPFailMissingData(*control);
        if (!control->writeVellFile(path)) {
            const RWEString reason = "Error: Unable to open report spool file for writing:" + spoolFile() + "\n";
            logReason(reason);
            throw CvException(reason);
        }
        // The report is written: the answer goes first (the detail leaves its rows alone when
        // it is destroyed), then the control.
        answer.reset();
        control.reset();
    }
    if (_pmLink) _pmLink->clearDataDepend();
}

ReportControl* UDREnv::CPFailReportControl() {
    const RWEString directory = Pathname(_spoolPath.isNull() ? spoolFile() : _spoolPath).dirname(1);
    Tokenizer line(kControlLine, 0);
    return new CPFMReportControl(directory, line, *this, *_reportDef, _outputFlag);
}

void UDREnv::CPFailAddSummary(ReportControl& control, CvXMLElement* answer) {
    ReportPage* page = control.makePage("Summary", "", "");
    control.addPage(page);
    RWEStringCollection criteria;
    if (_messageSummary) {
        _headingLine1.insert("Criteria Used to define Report:");
        _headingLine2.insert("");
        const std::vector<RWEString>& entries = _hierarchyManager->criteriaEntries();
        if (udrTrace())
            CvTraceStatic::output("UDREnv::CPFailAddSummary()",
                                  ("adding PCMD Summary criteria clauses: " +
                                   RWEString(static_cast<int>(entries.size()))).data());
        if (entries.empty()) {
            criteria.insert("NONE");
        } else {
            const RWEString prefix = _hierarchyManager->findTable(_messageView)->alias() + ".";
            for (RWEString text : entries) {
                text.replaceAll(prefix, "");
                criteria.insert(text);
                if (udrTrace()) CvTraceStatic::output("UDREnv::CPFailAddSummary()", text.data());
            }
        }
    }
    auto* detail = new CPFMReportDetail(*answer, _headingLine1, _headingLine2, _reportDef->excelFormat(),
                                        _reportDef->delimiter(), criteria);
    new ReportMatrix(page, detail, "Summary", 1, *_reportDef, "");
}

void UDREnv::doCPFailMissingData(ReportControl& control) {
    log((preamble() + _reportType + " missing data report started\n").data(), 2);
    SmartPtr<RWDBConnection> pooled = RWEDBManager::connection(_reportDef->database(), 1);
    if (!pooled.get() || !pooled->isValid()) throw CvException("Error initializing db connection");
    RWDBConnection& db = *pooled;
    SmartPtr<CvXMLElement> missing;
    RWEString ecp;
    try {
        CvDBException::throwOnError(db.beginTransaction());
        // The session's work tables, emptied on this connection (another session's would be
        // another table).
        for (const char* sql : {"SELECT rg_common.initialize()", "TRUNCATE cvda_scenario_instance_tmp",
                                "TRUNCATE cvda_entitylist_tmp"})
            CvDBException::throwOnError(db.executeSql(sql).status());
        const PRContextManagerHandle handle = getHandle();
        ecp = handle.getBody()->getEntityId("ECP");
        const int ecpId = rwLeadingInt(ecp.data());
        BulkLoadInteger entities("cvda_entitylist_tmp", "entity_id", db, 32);
        entities.addValue(ecpId);
        entities.flush();
        CvRGTaskIdProc(db, rwLeadingInt(_reportDef->scenarioId().data()), "cv_dictionary_schema.Parse_Scenario_RW")
            .execute();
        XMLFromQuery query(db, "UDRM");
        const RWEString table = CPFailTabName() + "_tmp";
        std::unique_ptr<CvXMLElement>(query.fetchXML(sqlCommand("delete from " + table, 0)));
        std::unique_ptr<CvXMLElement>(query.fetchXML(sqlCommand(
            "insert into " + table + " select d.tstamp, s.instance_id from rg_dtscope d, cvda_scenario_instance_tmp s"
            " where d.task_id = " + RWEString(rwLeadingInt(_reportId.data())) + " and s.entity_id = " +
                RWEString(ecpId),
            0)));
        const RWEString fileType = _reportType == "PCMD Message" ? "'PCMD'" : "'Cph'";
        missing = query.fetchXML(sqlCommand(
            "select t.instance_id, to_char(t.tstamp, 'YYYY/MM/DD HH24:MI:SS') from " + table +
                " t where not exists (select 1 from cv_available_data_vw a where a.instance_id = t.instance_id"
                " and a.\"timestamp\" = t.tstamp and a.file_type = " + fileType + " and a.\"timestamp\" " +
                firstLastTime(db) + ") order by 1, 2",
            0));
        CvDBException::throwOnError(db.commitTransaction());
    } catch (...) {
        db.rollbackTransaction();
        if (_pmLink) _pmLink->clearDataDepend();
        throw;
    }
    RWOrdered rows;
    if (missing.get()) missing->getNamedElements(rows, "DATA.OBJECT");
    log((_reportType + " missing report row count: " +
         RWEString::format("missing rows: %d\n", static_cast<int>(rows.entries())))
            .data(),
        2);
    const DbConnectionDef& login = _reportDef->database();
    _hierarchyManager->buildIdNameMap(_reportId, login.sid(), login.username(), login.password(), connection(), 1);
    _missingDataTable = std::make_shared<MissingDataTable>();
    for (size_t i = 0; i < rows.entries(); ++i) {
        CvStringTokenizer values(static_cast<CvXMLElement*>(rows.at(i))->getCharacterDataString(), '\t', 0, '\x7f');
        const RWEString id = values.next();
        const RWEString stamp = values.next();
        _missingDataTable->add(id, _hierarchyManager->findName(id), GetDate(stamp.data(), "%Y/%m/%d %H:%M:%S").time());
    }
    ReportPage* page = control.makePage("Missing Data", "", "");
    control.addPage(page);
    auto* detail = new ReportDetailMissing(*_missingDataTable, entityContext(ecp)->labelDefinition(),
                                           drivingFrequency(), 0.0);
    new ReportMatrix(page, detail, "Missing Data", 16, *_reportDef, "");
    log((preamble() + _reportType + " missing data report finished.\n").data(), 2);
}
