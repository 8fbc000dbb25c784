#include "reportdefs/busyhourdeterminerdef.h"

#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdefs.h"

RWDEFINE_COLLECTABLE(BusyHourDeterminerDef, BusyHourDeterminerDefClassId)

namespace {

// Stored busy-hour rows write "-" for a storage text that is not set.
RWEString storageText(const RWEString& text) { return text == "-" ? RWEString() : text; }

}  // namespace

BusyHourDeterminerDef::BusyHourDeterminerDef() = default;

BusyHourDeterminerDef::BusyHourDeterminerDef(const RWEString& id, CvTokenizer& tokens) : Id(id) {
    clusterEntityId = tokens.next();
    entityId = tokens.next();
    fieldId = tokens.next();
    expressionString = tokens.next();
    startFromNth = fieldInt(tokens.next());
    numberOfHours = fieldInt(tokens.next());
    storedInTable = storageText(tokens.next());
    summaryColumn = storageText(tokens.next());
    frequencyColumn = storageText(tokens.next());
    pabh = fieldInt(tokens.next());
}

BusyHourDeterminerDef::BusyHourDeterminerDef(const RWEString& id, const RWEString& clusterEntityId,
                                             const RWEString& entityId, const RWEString& fieldId,
                                             const RWEString& expressionString, int startFromNth,
                                             int numberOfHours, int pabh)
    : startFromNth(startFromNth),
      numberOfHours(numberOfHours),
      pabh(pabh),
      Id(id),
      clusterEntityId(clusterEntityId),
      entityId(entityId),
      fieldId(fieldId),
      expressionString(expressionString) {}

BusyHourDeterminerDef::BusyHourDeterminerDef(const RWEString& clusterEntityId, int low, int high)
    : startFromNth(low), numberOfHours(high - low + 1), Id("temp"), clusterEntityId(clusterEntityId) {}

BusyHourDeterminerDef::BusyHourDeterminerDef(const BusyHourDeterminerDef& other, int startFromNth,
                                             int numberOfHours)
    : BusyHourDeterminerDef(other) {
    this->startFromNth = startFromNth;
    this->numberOfHours = numberOfHours;
}

BusyHourDeterminerDef::~BusyHourDeterminerDef() = default;

void BusyHourDeterminerDef::xmlSchema(CvXMLElement* parent) const {
    CvXMLElement* cls = parent->appendElement("CLASS");
    cls->setAttribute("Name", "BusyHourDeterminer", 0);
    static const char* const members[][2] = {
        {"Id", "INT"},           {"clusterEntityId", "INT"},  {"entityId", "INT"},
        {"fieldId", "INT"},      {"expressionString", "STRING"}, {"startFromNth", "INT"},
        {"numberOfHours", "INT"}, {"storedInTable", "STRING"}, {"summaryColumn", "STRING"},
        {"frequencyColumn", "STRING"}};
    for (const auto& m : members) addToSchema(cls, m[0], m[1]);
}

void BusyHourDeterminerDef::xmlData(CvXMLElement* parent) const {
    CvXMLElement* object = parent->appendElement("OBJECT");
    object->setAttribute("Class", "BusyHourDeterminer", 0);
    object->setAttribute("Id", Id, 0);
    RWEString text = rowValue(Id);
    for (const RWEString* t : {&clusterEntityId, &entityId, &fieldId, &expressionString})
        text += "|" + rowValue(*t);
    text += "|" + decimalText(startFromNth) + "|" + decimalText(numberOfHours);
    for (const RWEString* t : {&storedInTable, &summaryColumn, &frequencyColumn})
        text += "|" + rowValue(*t);
    object->appendCharacterData(text);
}

namespace {

const RWEString& sortText(int value, const RWEString& none, const RWEString& ascending,
                          const RWEString& descending) {
    static const RWEString empty;
    return value == 0 ? none : value == 1 ? ascending : value == 2 ? descending : empty;
}

}  // namespace

const RWEString& ColumnSortDirection::toString() const {
    static const RWEString n("N"), a("A"), d("D");
    return sortText(_value, n, a, d);
}

const RWEString& ColumnSortDirection::toNumString() const {
    static const RWEString none, one("1"), two("2");
    return sortText(_value, none, one, two);
}

const RWEString& ColumnSortDirection::toLongString() const {
    static const RWEString none, asc("ASC"), desc("DESC");
    return sortText(_value, none, asc, desc);
}

ColumnSortDirection::SortDirectionType ColumnSortDirection::fromString(const RWEString& text) {
    if (text.isNull()) return 0;
    return text[0] == 'D' ? 2 : text[0] == 'A' ? 1 : 0;
}
