#include "configstatements.h"

#include <iostream>

#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"

namespace cfgreport {

SmartPtr<CvXMLElement> runStatement(XMLQueryInterface& query, const RWEString& sql,
                                    std::initializer_list<BoundValue> values) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    if (values.size() == 0) {
        request.addSql(sql, CvXMLQuery::_EMPTY);
    } else {
        request.startOSQL(sql, CvXMLQuery::_EMPTY);
        for (const BoundValue& v : values) request.addBindVariable(v.type, v.value, CvXMLQuery::_EMPTY);
        request.endNode();
    }
    return SmartPtr<CvXMLElement>(query.executeQuery(request));
}

std::vector<RWEStringCollection> rowsOf(const CvXMLElement* reply, int columns, bool orMore) {
    std::vector<RWEStringCollection> rows;
    if (!reply) return rows;
    DSQueryResult result(SmartPtr<CvXMLElement>(), const_cast<CvXMLElement*>(reply), XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    for (int i = 0; i < result.entries(); ++i)
        if (result.row(i).entries() == columns || (orMore && result.row(i).entries() > columns))
            rows.push_back(result.row(i));
    return rows;
}

void showReply(const CvXMLElement* reply) {
    if (reply) std::cout << CvXMLio::writeToString(reply) << std::endl;
}

void reportFailure(const char* leadIn, const CvException& e) {
    std::cout << leadIn << e.why() << "(" << e.context() << ").\n" << std::endl;
}

PREntityInstance* cacheInstance(RWHashDictionary& cache, int id, std::unique_ptr<PREntityInstance> instance) {
    const RWCollectableInt probe(id);
    if (auto* held = static_cast<PREntityInstance*>(cache.findValue(&probe))) return held;
    PREntityInstance* kept = instance.release();
    cache.insertKeyAndValue(new RWCollectableInt(id), kept);
    return kept;
}

}  // namespace cfgreport
