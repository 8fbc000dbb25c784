#include "alarmcore/systemvariables.h"

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceSwitch("CV_SA_SYSTEM_VAR_TRACE", "0");

const char* const kFunction = "CvSystemVariables::load";
const char* const kQuery = " select name, value from cv_system_values_v ";

}  // namespace

CvSaSystemVariables::CvSaSystemVariables(const DbConnectionDef& connection) { load(connection); }

CvSaSystemVariables::~CvSaSystemVariables() = default;

void CvSaSystemVariables::load(const DbConnectionDef& connection) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(kQuery, CvXMLQuery::_EMPTY);
    LocalXMLQueryConnection server(connection, "CvSaSystemVariables");
    if (traceSwitch) CvTraceStatic::output(kFunction, kQuery);
    const SmartPtr<CvXMLElement> reply(server.executeQuery(query));
    const DSQueryResult result(reply, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    for (int i = 0; i < result.entries(); ++i) {
        const RWEStringCollection& row = result.row(i);
        RWEString name = row.getString(0);
        RWEString value = row.getString(1);
        name.toUpper();
        value.toUpper();
        if (traceSwitch) CvTraceStatic::output(kFunction, name + " = " + value);
        if (name == "SAEXT_SOFTALARM") {
            extSoftAlarm = value == "TRUE" ? 1 : 0;
        } else if (name == "SAEXT_STORE_LE_ZERO") {
            extStoreLeZero = value == "TRUE" ? 1 : 0;
        } else if (name == "SAEXT_STORE_BLOCKSIZE") {
            if (const int size = row.getInt(1); size > 0) extStoreBlockSize = size;
        } else if (name == "SAEXT_QA_START") {
            extQaStart = row.getInt(1);
        } else if (name == "SAEXT_QA_STOP") {
            extQaStop = row.getInt(1);
        }
    }
}
