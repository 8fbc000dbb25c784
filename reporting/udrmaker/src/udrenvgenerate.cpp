// UDREnv: the report of a "UDR" definition: its data dependency and the wait for loads, the
// task's tables, the main statement, the names and the spool file with its control section.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "dbext/xmlfromquery.h"
#include "dictmodel/contextmanager.h"
#include "domtree/xmlelement.h"
#include "kit/collectable.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "reportdefs/reportdef.h"
#include "reportsupport/reportdepend.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/args.h"
#include "sysutil/timeval.h"
#include "taskagent/reportagents.h"
#include "tracelog/trace.h"
#include "trafficstore/bulkload.h"
#include "udrmaker/udrenv.h"
#include "udrmaker/udrhierarchymanager.h"

namespace {

CvEnvironment envTimeTrace("TIME_TRACE");

// The dependency window: 1975-01-01 00:00:00 to 2037-01-01 00:00:00, local time.
RWTime windowStart() {
    return RWTime(RWDate(1, 1, 1975), 0, 0, 0);
}
RWTime windowEnd() {
    return RWTime(RWDate(1, 1, 2037), 0, 0, 0);
}

SmartPtr<RWDBConnection> loginConnection(const ReportDef& def, int dedicated) {
    SmartPtr<RWDBConnection> connection;
    try {
        connection = RWEDBManager::connection(def.database(), dedicated);
    } catch (const CvException&) {
        connection = SmartPtr<RWDBConnection>();
    }
    if (connection.get() && !connection->isValid()) connection = SmartPtr<RWDBConnection>();
    return connection;
}

RWEString upper(RWEString text) {
    text.toUpper();
    return text;
}

}  // namespace

void UDREnv::generateReport() {
    Stopwatch watch(1);
    if (isUDR())
        UDRGenerateReport();
    else
        CPFailGenerateReport();
    log(RWEString::format("Report generated in (seconds): %.2lf\n", watch.stop()).data(), 2);
}

void UDREnv::UDRGenerateReport() {
    log((preamble() + "UDR report generation started\n").data(), 2);
    ReportDef& def = *_reportDef;
    SmartPtr<RWDBConnection> dedicated = loginConnection(def, 1);
    if (!dedicated.get()) throw CvException("Error initializing db connection");
    RWDBConnection& db = *dedicated;
    storeDataDependency("udr");

    SmartPtr<CvXMLElement> answer;
    try {
        CvDBException::throwOnError(db.beginTransaction());
        _hierarchyManager->prepareBasic(_reportId, db);
        CvDBException::throwOnError(db.commitTransaction());
        XMLFromQuery fetcher(db, "UDRM");
        answer =
            fetcher.fetchXML(_hierarchyManager->constructMainCommand("", "", "", false, false));
        RWOrdered rows;
        if (answer.get()) answer->getNamedElements(rows, "DATA.OBJECT");
        log(("UDR report - total row count: " + RWEString(static_cast<int>(rows.entries())) + "\n")
                .data(),
            2);
        if (_pmLink) _pmLink->clearDataDepend();
    } catch (...) {
        db.rollbackTransaction();
        if (_pmLink) _pmLink->clearDataDepend();
        throw;
    }

    const DbConnectionDef& login = def.database();
    _hierarchyManager->buildIdNameMap(_reportId, login.sid(), login.username(), login.password(),
                                      connection(), 0);

    const RWEString name = spoolFile();
    const RWEString path = _spoolPath.isNull() ? name : _spoolPath;
    std::ofstream spool(path.data(), std::ios::out | std::ios::trunc);
    if (!spool) throw CvException("Couldn't write to spool file: " + name);
    const RWEString delimiter = def.delimiter();
    const char separator = delimiter.isNull() ? '\t' : delimiter(0);
    spool << _headingLine1.concat(separator) << "\n";
    spool << _headingLine2.concat(separator) << "\n";
    log("Writing result file... \n", 2);
    _hierarchyManager->writeResults(spool, answer, delimiter, def.excelFormat());
    writeUDRControlInfo(spool);
    log("Report written to: ", 2);
    log(name.data(), 2);
    log("\n", 2);
    spool.close();
    if (!spool) throw CvException("Couldn't write to spool file: " + name);
}

void UDREnv::storeDataDependency(RWEString kind) {
    log((preamble() + upper(kind) + " report store data dependency started\n").data(), 2);
    Stopwatch watch(1);
    ReportDef& def = *_reportDef;
    const RWEString name = entityNameForDepend();
    const PRContextManagerHandle handle = getHandle();
    PRContextManager* dictionary = handle.getBody();
    const RWEString entityId = dictionary ? dictionary->getEntityId(name) : RWEString();
    // An entity the dictionary does not know has no instances: refused before any statement.
    if (entityId.isNull())
        throw CvException("No object found for date-time data dependency entity: \"" + name + "\"");

    SmartPtr<RWDBConnection> pooled = loginConnection(def, 0);
    if (pooled.get()) {
        RWDBConnection& db = *pooled;
        try {
            CvDBException::throwOnError(db.beginTransaction());
            // The session's work tables; a list left by an earlier report on this pooled
            // connection is emptied first.
            CvDBException::throwOnError(db.executeSql("SELECT rg_common.initialize()").status());
            CvDBException::throwOnError(db.executeSql("TRUNCATE cvda_entitylist_tmp").status());
            BulkLoadInteger entities("cvda_entitylist_tmp", "entity_id", db, 32);
            entities.addValue(rwLeadingInt(entityId.data()));
            entities.flush();
            CvRGTaskIdProc(db, rwLeadingInt(def.scenarioId().data()),
                           "cv_dictionary_schema.Parse_Scenario_RW")
                .execute();
            getFullKeys(db, entityId);
            CvDBException::throwOnError(db.commitTransaction());
        } catch (...) {
            db.rollbackTransaction();
            throw;
        }
    }

    _pmLink = std::make_unique<ReportPMLink>(kind, processManagerService(),
                                             rwLeadingInt(_reportId.data()));
    _pmLink->connect();
    _pmLink->setReportName(def.reportName());
    ReportDependDataMaker maker(rwLeadingInt(_reportId.data()), windowStart(), windowEnd());
    for (size_t i = 0; i < _dataSources.entries(); ++i)
        maker.addDataSource(static_cast<RWCollectableInt*>(_dataSources.at(i))->value());
    RWOrderedIterator keys(_fullKeys);
    maker.sendTo(*_pmLink, keys);
    _fullKeys.clearAndDestroy();
    _dataSources.clearAndDestroy();

    if (PMBlockOnDataLoad(_pmLink.get()).blockPMLink(_dataLoadWait))
        throw CvException("Loaders are taking too long to complete. Giving up.");
    if (envTimeTrace.intValue())
        log(("Stored Dependency data in " + watch.minutesAndSeconds() + "\n").data(), 2);
    log((preamble() + upper(kind) + " store data dependency finished\n").data(), 2);
}

void UDREnv::getFullKeys(RWDBConnection connection, RWEString entityId) {
    _fullKeys.clearAndDestroy();
    // The id is the dictionary's, written as its integer.
    const RWEString sql = "select fullkey  from cvda_scenario_instance_tmp  where entity_id = " +
                          RWEString(rwLeadingInt(entityId.data()));
    XMLFromQuery fetcher(connection, "UDRM");
    const SmartPtr<CvXMLElement> answer(fetcher.fetchXML(sqlCommand(sql, 0)));
    RWOrdered rows;
    if (answer.get()) answer->getNamedElements(rows, "DATA.OBJECT");
    for (size_t i = 0; i < rows.entries(); ++i) {
        auto* row = static_cast<CvXMLElement*>(rows.at(i));
        const RWEString key = row->getCharacterDataString();
        if (row->getAttribute("Class") != "Table1" || key.isNull()) continue;
        _fullKeys.insert(new RWCollectableString(key));
        log(("Adding full key: " + key + "\n").data(), 2);
    }
    if (_fullKeys.isEmpty())
        throw CvException("No object found for date-time data dependency entity: \"" +
                          entityNameForDepend() + "\"");
}

void UDREnv::writeUDRControlInfo(std::ostream& out) {
    const ReportDef& def = *_reportDef;
    out << '\n' << std::flush;
    out << '\n' << std::flush;
    out << "_VELL_CONTROL_INFORMATION_" << '\n' << std::flush;
    AttributeTable table;
    table.addNamedArg("rptname", def.reportName());
    table.addNamedArg("usrMacro", def.userDefinedMacro());
    table.addNamedArg("toScreen", def.toDisplay());
    table.addNamedArg("toPrint", def.toPrinter());
    table.addNamedArg("toFile", def.toFile());
    table.addNamedArg("sDirName", def.directory());
    table.addNamedArg("sFileName", def.reportFile());
    table.addNamedArg("iFileFormat", def.fileFormat());
    table.addNamedArg("excelFormat", def.excelFormat());
    table.addNamedArg("Orientation", def.orientation());
    table.addNamedArg("Reduction", def.reduction());
    table.addNamedArg("ManRedRatio", def.manRedRatio());
    table.addNamedArg("PagesWide", def.pagesWide());
    table.addNamedArg("PagesTall", def.pagesTall());
    table.addNamedArg("reqdate", RWEString(def.jobTime().asString("%Y-%m-%d %H:%M:%S")));
    RWEString settings = "<ReportSettings><AttributeCollection>";
    for (const char* name : {"HeadNote", "FootNote"}) {
        const auto range = _templateAttributes.equal_range(name);
        if (range.first == range.second) continue;
        settings += RWEString("<ReportAttribute name=\"") + name + "\">";
        for (auto it = range.first; it != range.second; ++it) settings += it->second;
        settings += "</ReportAttribute>";
    }
    settings += "</AttributeCollection></ReportSettings>";
    table.addNamedArg("XML", settings);
    table.output(out);
    out << std::flush;
    out << "_VELL_CONTROL_INFORMATION_" << '\n' << std::flush;
}
