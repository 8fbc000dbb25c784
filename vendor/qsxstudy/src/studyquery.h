// Small helpers of the study definitions that talk to the database directly: one request
// on the processor's query connection, with an error answer turned into a CvException.
#pragma once

#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"

namespace qsxquery {

inline RWEString num(long value) {
    return RWEString(std::to_string(value).c_str());
}

inline RWEString textOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

// Runs the request; the answer's text. No connection, no answer or an ERROR answer throws.
inline RWEString execute(XMLQueryInterface* query, CvXMLElement& request) {
    if (!query) throw CvException("No database connection.");
    SmartPtr<CvXMLElement> answer(query->executeQuery(request));
    if (!answer.get()) throw CvException("No response from the database.");
    if (answer->getNodeName() == "ERROR")
        throw CvException("Failed executing XML/SQL query: " + answer->getAttribute("Message"));
    return CvXMLio::writeToString(answer.get());
}

// One statement without binds.
inline RWEString executeSql(XMLQueryInterface* query, const RWEString& sql) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql(sql, CvXMLQuery::_EMPTY);
    return execute(query, request);
}

}  // namespace qsxquery
