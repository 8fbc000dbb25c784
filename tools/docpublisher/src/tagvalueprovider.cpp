#include "docpublisher/tagvalueprovider.h"

#include <memory>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"

namespace {

// The rows of a select on the local database, fields split at "|"; more than one row
// raises.
std::unique_ptr<DSQueryResult> selectRows(const RWEString& sql, DSConnection& conn) {
    SmartPtr<CvXMLElement> answer(conn.runQuery(DSConnection::dataServerQuery(sql, 0, "|")));
    auto rows = std::make_unique<DSQueryResult>(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                                RWEStringCollection::noStrip);
    if (rows->entries() > 1) throw CvException("More than 1 row returned for query: " + sql);
    return rows;
}

}  // namespace

RWEString CvEATagValueProvider::selectValue(RWEString sql, DSConnection& conn) {
    const std::unique_ptr<DSQueryResult> rows = selectRows(sql, conn);
    if (rows->entries() == 0 || rows->row(0).entries() == 0) return RWEString();
    return rows->row(0).getString(0);
}

int CvEATagValueProvider::selectValues(RWEString sql, DSConnection& conn,
                                       RWEStringCollection& values) {
    const std::unique_ptr<DSQueryResult> rows = selectRows(sql, conn);
    if (rows->entries() == 1) values = rows->row(0);
    return values.entries();
}
