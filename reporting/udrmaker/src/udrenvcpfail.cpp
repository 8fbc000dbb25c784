// The call-processing-failure message reports' operations of the environment: the
// hierarchy manager of the message types, the date-time scope table hung under the message
// view, the task's window, the message query and the message gateway.
#include <memory>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "dbext/hierarchysqltable.h"
#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/timeval.h"
#include "udrmaker/cpfailhierarchymanager.h"
#include "udrmaker/cpfailmessagegateway.h"
#include "udrmaker/cpffromquery.h"
#include "udrmaker/udrenv.h"

namespace {

// The integer of an id's leading digits, as decimal text.
RWEString decimalOf(const RWEString& id) { return RWEString(rwLeadingInt(id.data())); }

const char* const kOracleTimeFormat = "'YYYY-MM-DD HH24:MI:SS'";

}  // namespace

UDRHierarchyManager* UDREnv::makeCPFailHierarchyManager(LogUser& log) { return new CPFailHierarchyManager(log); }

RWEString UDREnv::CPFailTabName() const { return "CPFM_TSTAMP"; }

void UDREnv::augmentCPFailTableHierarchy() {
    log((preamble() + "Augment " + _reportType + " table hierarchy started\n").data(), 2);
    if (_reportType.compareTo("PCMD Message", RWCString::ignoreCase) == 0) {
        if (!_reportDef || _reportDef->entries() == 0) throw CvException("No Fields in report definition");
        updMsgReportTable(*_reportDef->fieldDef(0));
    }
    HierarchySQLTable* view = _hierarchyManager->findTable(_messageView);
    const RWEString entity = _hierarchyManager->entityForTable(view->alias());
    // The task's hours hang under the message view, joined on the time stamp.
    _hierarchyManager->noteRelation("9999", "rg_dtscope", entity, _messageView, "tstamp", "tstamp", 0);
    _hierarchyManager->setTableInUse("rg_dtscope", "9999");
    log((preamble() + "Augment " + _reportType + " table hierarchy finished\n").data(), 2);
}

RWEString UDREnv::firstLastTime(RWDBConnection connection) {
    XMLFromQuery query(connection, "UDRM");
    // The end of the window is the end of the last hour (3599 seconds after its stamp).
    const RWEString statement = RWEString("select to_char(min(tstamp), ") + kOracleTimeFormat +
                                "), to_char(max(tstamp) + interval '3599 seconds', " + kOracleTimeFormat +
                                ") from rg_dtscope where task_id = " + decimalOf(_reportId);
    std::unique_ptr<CvXMLElement> answer(query.fetchXML(sqlCommand(statement, 0)));
    RWEString first;
    RWEString last;
    if (answer) {
        RWOrdered objects;
        answer->getNamedElements(objects, "DATA.OBJECT");
        for (size_t i = 0; i < objects.entries(); ++i) {
            const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
            if (object->getAttribute("Class") != "Table1") continue;
            const RWEString data = object->getCharacterDataString();
            if (data.isNull()) continue;
            CvStringTokenizer fields(data, '\t', 0, '\x7f');
            first = fields.next();
            last = fields.next();
        }
    }
    return "BETWEEN  to_date('" + first + "', 'YYYY-MM-DD HH24:MI:SS') AND to_date('" + last +
           "', 'YYYY-MM-DD HH24:MI:SS')";
}

CvXMLElement* UDREnv::runCPFailQuery() {
    SmartPtr<RWDBConnection> pooled = RWEDBManager::connection(_reportDef->database(), 0);
    if (!pooled.get() || !pooled->isValid()) throw CvException("Error initializing db connection");
    RWDBConnection& connection = *pooled;
    // The session's memory for the query; its result is not looked at.
    connection.executeSql(cpfmSessionMemoryStatement().data());
    try {
        CvDBException::throwOnError(connection.beginTransaction());
        _hierarchyManager->prepareBasic(_reportId, connection);
        CvDBException::throwOnError(connection.commitTransaction());
        const RWEString window = firstLastTime(connection);
        CPFFromQuery query(connection, "UDRM", "%Y/%m/%d %H:%M:%S");
        const RWEString command =
            _hierarchyManager->constructMainCommand(_reportId, window, _messageView, _messageSummary, _failureRate);
        Stopwatch watch(1);
        CvXMLElement* answer = query.fetchXML(command);
        log(RWEString::format("Query took (seconds): %.2lf\n", watch.stop()).data(), 2);
        if (_pmLink) _pmLink->clearDataDepend();
        return answer;
    } catch (const RWxmsg& e) {
        log(("UDREnv::runCPFailQuery(): query failed: " + RWEString(e.why()) + "\n").data(), 2);
        if (connection.inTransaction()) connection.rollbackTransaction();
        if (_pmLink) _pmLink->clearDataDepend();
        throw;
    } catch (...) {
        log("UDREnv::runCPFailQuery(): query failed: unknown exception here.\n", 2);
        if (connection.inTransaction()) connection.rollbackTransaction();
        if (_pmLink) _pmLink->clearDataDepend();
        throw;
    }
}

void UDREnv::loadCPFailGateway(RWEString condition) {
    log((preamble() + "UDREnv::loadCPFailGateway - started\n").data(), 2);
    const DbConnectionDef& login = _reportDef->database();
    CvCPFailMessageGateway gateway(rwLeadingInt(_reportId.data()), login.username(), login.password(), login.sid());
    // The message table given to the expansion is empty (no run calls this operation).
    gateway.addRepository(_hierarchyManager->condition(_reportId, condition, RWEString()));
    _hierarchyManager->collectInto(gateway);
    gateway.configure();
    log((preamble() + "UDREnv::loadCPFailGateway - configured\n").data(), 2);
    gateway.load();
    log((preamble() + "UDREnv::loadCPFailGateway - loaded\n").data(), 2);
}
