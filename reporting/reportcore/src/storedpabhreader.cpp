#include "reportcore/storedpabhreader.h"

#include <cstdlib>
#include <memory>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "predict/pabh.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportdefs/datetimescope.h"
#include "tracelog/trace.h"

namespace {

const char* const kFetch = "StoredPABHReader::fetch()";
const char* const kFormat = "%Y-%m-%d %H:%M:%S";
const RWEString kRows("DATASET.DATA.OBJECT");

}  // namespace

StoredPABHReader::StoredPABHReader(XMLQueryInterface& query, PABHDataset* dataset)
    : _query(query), _dataset(dataset) {}

StoredPABHReader::~StoredPABHReader() = default;

void StoredPABHReader::fetch(int busyHourId, DateTimeScope* scope) {
    if (_dataset == nullptr) throw CvException("StoredPABHReader::fetch(): no PABH data set");
    if (scope == nullptr) throw CvException("StoredPABHReader::fetch(): no date-time scope");
    const CvTimeAggregation aggregation = _dataset->timeAggregation();
    const bool allHours = aggregation.type() == TimeAggAllHours;

    RWEString sql("SELECT instance_id, ");
    if (allHours)
        sql += " 'All Hours'";
    else
        sql += "to_char( " + DateTimeScope::trunc(aggregation, "tstamp") + ", 'YYYY-MM-DD HH24:MI:SS')";
    sql += " , to_char(tstamp, 'YYYY-MM-DD HH24:MI:SS'),  hour,  mondayValue,  tuesdayValue,  wednesdayValue, "
           " thursdayValue,  fridayValue,  saturdayValue,  sundayValue FROM RG_Stored_PABH WHERE summary_id = :bhid "
           " AND tstamp BETWEEN :first AND :second ";

    const RWTime first = scope->firstTime();
    const RWTime last = scope->lastTime();
    const RWTime lastBound = last.isValid() ? last - 1L : last;  // a zero time stays zero
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startOSQL(sql, CvXMLQuery::_EMPTY);
    request.addBindVariable(CvXMLQuery::_INT, RWEString(busyHourId, RWEString::formatInt), CvXMLQuery::_EMPTY);
    request.addBindVariable("DATETIME", scope->sqlDateString(first), CvXMLQuery::_EMPTY);
    request.addBindVariable("DATETIME", scope->sqlDateString(lastBound), CvXMLQuery::_EMPTY);
    request.endNode();
    CvTraceStatic::output(kFetch, sql.data());

    const std::unique_ptr<CvXMLElement> reply(_query.executeQuery(request.element()));
    if (!reply) throw CvException("StoredPABHReader::fetch(): no answer to the query");

    PABHBuilder builder(_dataset, aggregation.actualDays(RWDate(first)));
    const RWOrdered objects = reply->getNamedElements(kRows);
    for (size_t i = 0; i < objects.entries(); ++i) {
        const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
        if (object->getAttribute("Class") != "Table1") continue;
        const CvXMLCharacterData* data = object->getCharacterData();
        if (data == nullptr) continue;
        Tokenizer fields(data->getData(), 0);
        const RWEString instance = fields.next('|');
        const RWEString period = fields.next('|');
        const RWEString tstamp = fields.next('|');
        const GetDate periodTime(period.data(), kFormat);
        const GetDate stampTime(tstamp.data(), kFormat);
        if (!stampTime.isValid() || (!periodTime.isValid() && !allHours))
            throw CvException("Busy hour query returning invalid times: " + period + "/" + tstamp);
        if (!scope->isDateIncluded(stampTime.date())) continue;
        builder.read(rwLeadingInt(instance.data()), periodTime.time(), stampTime.time(), fields,
                     '|');
    }
}
