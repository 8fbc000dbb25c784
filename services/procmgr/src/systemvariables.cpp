#include "procmgr/systemvariables.h"

#include <memory>

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment& traceSwitch() {
    static CvEnvironment value("CV_SYSTEM_VAR_TRACE", "0");
    return value;
}

const char kFunction[] = "CvSystemVariables::load";

}  // namespace

const char CvSystemVariables::sql[] =
    " select name, value from cv_system_values_v  where name in ('SAEXT_SOFTALARM') ";

CvSystemVariables::CvSystemVariables() : _connection(DbConnectionDef::fromEnvironment()) {
    load();
}

CvSystemVariables::CvSystemVariables(const DbConnectionDef& connection) : _connection(connection) {
    load();
}

CvSystemVariables::~CvSystemVariables() = default;

void CvSystemVariables::load() {
    _saExtEnabled = false;
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(sql, CvXMLQuery::_EMPTY);
    LocalXMLQueryConnection connection(_connection, "CvSystemVariables");
    const bool trace = traceSwitch().intValue() != 0;
    if (trace) CvTraceStatic::output(kFunction, sql);
    SmartPtr<CvXMLElement> answer(connection.executeQuery(query));
    DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                         RWEStringCollection::stripTrailing);
    if (result.entries() == 0) {
        if (trace)
            CvTraceStatic::output(kFunction, "No system variables exist, all values being defaulted");
        return;
    }
    for (int i = 0; i < result.entries(); ++i) {
        const RWEStringCollection& row = result.row(i);
        if (row.entries() < 2) continue;
        RWEString name = row[0];
        RWEString value = row[1];
        name.toUpper();
        value.toUpper();
        if (trace) CvTraceStatic::output(kFunction, (name + " = " + value).data());
        if (name == "SAEXT_SOFTALARM") _saExtEnabled = value == "TRUE";
    }
}
