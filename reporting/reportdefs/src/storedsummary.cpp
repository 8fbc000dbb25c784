#include "reportdefs/storedsummary.h"

#include <memory>

#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdefs.h"

namespace {

// Only the date counts; text after it is ignored. Empty or unreadable text gives the
// invalid date.
RWDate availableDate(const RWEString& text) { return GetDate(text.data(), "%Y-%m-%d").date(); }

const char* const summaryColumns =
    "select to_char(bh.Id), bh.Span, bh.cluster_entity_id, to_char(bh.firstavail,  'YYYY-MM-DD'), "
    "to_char(bh.lastavail,  'YYYY-MM-DD'), decode(bh.field_id, NULL, 0, 1)";

// The row of a busy-hour determiner: id, cluster entity, entity and id of the ranked field,
// its name, the first rank counted from 0, the number of hours, no storage columns and no
// predicted busy hour.
const char* const busyHourColumns =
    "select bh.Id, bh.cluster_entity_id, cvd_field_def.entity_id, bh.field_id, cvd_dict_name.name, "
    "bh.MinRank - 1, bh.MaxRank - bh.MinRank + 1, '-', '-', '-', 0";

const char* const busyHourFieldJoin =
    "cvd_field_def.field_id = bh.field_id AND cvd_field_def.field_id = cvd_dict_name.field_id "
    "AND cvd_dict_name.namespace_id = 0";

}  // namespace

// ---- StoredSummaryDef ----

StoredSummaryDef::StoredSummaryDef(const RWEString& id, const RWEString& spanText, const RWEString& entityId,
                                   const RWDate& firstAvail, const RWDate& lastAvail, int isBusyHour)
    : RWCollectableString(id),
      _span(spanText.isNull() ? TimeAggNone : static_cast<TimeAggregationType>(spanText[0])),
      _entityId(entityId),
      _firstAvail(firstAvail),
      _lastAvail(lastAvail),
      _isBusyHour(isBusyHour) {}

StoredSummaryDef::~StoredSummaryDef() = default;

bool StoredSummaryDef::covers(const RWDate& from, const RWDate& to) const {
    return _firstAvail.isValid() && _lastAvail.isValid() && !(from < _firstAvail) && !(_lastAvail < to);
}

void StoredSummaryDef::xmlSchema(CvXMLElement* parent) const {
    CvXMLElement* cls = parent->appendElement("CLASS");
    cls->setAttribute("Name", "StoredSummary", 0);
    static const char* const members[][2] = {{"Id", "INT"},
                                             {"Span", "STRING"},
                                             {"EntityId", "INT"},
                                             {"FirstAvailable", "STRING"},
                                             {"LastAvailable", "STRING"},
                                             {"IsBusyHour", "INT"}};
    for (const auto& m : members) addToSchema(cls, m[0], m[1]);
}

void StoredSummaryDef::xmlData(CvXMLElement* parent) const {
    CvXMLElement* object = parent->appendElement("OBJECT");
    object->setAttribute("Class", "StoredSummary", 0);
    object->setAttribute("Id", Id(), 0);
    // An invalid date is written empty, so that it reads back invalid.
    const char* format = "%Y-%m-%d %H:%M:%S";
    object->appendCharacterData(rowValue(Id()) + "|" + rowValue(_span.toString()) + "|" + rowValue(_entityId) + "|" +
                                RWEString(_firstAvail.asString(format)) + "|" +
                                RWEString(_lastAvail.asString(format)) + "|" + decimalText(_isBusyHour));
}

// ---- StoredRowReader ----

StoredRowReader::StoredRowReader(RWCollection& results, int taskId, const char* className)
    : _results(results), _taskId(taskId), _className(className) {}

StoredRowReader::~StoredRowReader() = default;

void StoredRowReader::openClass(const RWEString& name, int) {
    if (name != "Table1") _currentClass = name;
}

void StoredRowReader::closeClass(const RWEString&) { _currentClass = RWEString(); }

void StoredRowReader::addObject(const RWEString&, const RWEString&, CvTokenizer& values) {
    if (_currentClass != _className) return;
    std::unique_ptr<RWCollectable> made(readRow(values));
    _results.insert(made.get());
    made.release();
}

// ---- StoredSummaryReader ----

StoredSummaryReader::StoredSummaryReader(RWCollection& results, int taskId)
    : StoredRowReader(results, taskId, "StoredSummary") {}

StoredSummaryReader::~StoredSummaryReader() = default;

RWEString StoredSummaryReader::sql() const {
    RWEString text = summaryColumns;
    if (_taskId == 0) return text + "FROM PM_BusyHour bh order by bh.field_id desc";
    return text + "FROM RG_TaskList tl, PM_ReportSpec rs, PM_BusyHour bh WHERE tl.Id = " + decimalText(_taskId) +
           " AND tl.reportspecid = rs.id AND rs.busyhourid = bh.id ";
}

RWCollectable* StoredSummaryReader::readRow(CvTokenizer& values) const {
    const RWEString id = values.next();
    const RWEString span = values.next();
    const RWEString entityId = values.next();
    const RWDate first = availableDate(values.next());
    const RWDate last = availableDate(values.next());
    const int isBusyHour = fieldInt(values.next());
    return new StoredSummaryDef(id, span, entityId, first, last, isBusyHour);
}

// ---- StoredBusyHourReader ----

StoredBusyHourReader::StoredBusyHourReader(RWCollection& results, int taskId)
    : StoredRowReader(results, taskId, "BusyHourDeterminer") {}

StoredBusyHourReader::~StoredBusyHourReader() = default;

RWEString StoredBusyHourReader::sql() const {
    RWEString text = busyHourColumns;
    if (_taskId == 0) return text + " FROM PM_BusyHour bh, cvd_field_def, cvd_dict_name WHERE " + busyHourFieldJoin;
    return text + " FROM RG_TaskList tl, PM_ReportSpec rs,  PM_BusyHour bh, cvd_field_def, cvd_dict_name WHERE tl.Id = " +
           decimalText(_taskId) + " AND tl.reportspecid = rs.id AND rs.busyhourid = bh.id AND " + busyHourFieldJoin;
}

RWCollectable* StoredBusyHourReader::readRow(CvTokenizer& values) const {
    const RWEString id = values.next();
    return new BusyHourDeterminerDef(id, values);
}
