#include "reportdefs/dtscopereader.h"

#include "domtree/xmlelement.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "reportdefs/relativedatetimescope.h"

DTScopeReader::DTScopeReader(const RWEString& reportId, int timeOffset, const RWTime& jobTime, int allHours,
                             int summaryId)
    : _reportId(reportId), _jobTime(jobTime), _timeOffset(timeOffset), _allHours(allHours), _summaryId(summaryId) {}

DTScopeReader::~DTScopeReader() = default;

void DTScopeReader::openClass(const RWEString& name, int) {
    if (name != "Table1") _currentClass = name;
}

void DTScopeReader::closeClass(const RWEString&) { _currentClass = RWEString(); }

void DTScopeReader::addObject(const RWEString&, const RWEString&, CvTokenizer& fields) {
    if (_currentClass == "DateTimeScope")
        createSpec(fields);
    else if (_currentClass == "bhHourRange" || _currentClass == "BH_HourRange")
        bhHourRange(fields);
    else if (_currentClass == "Holidays")
        holidays(fields);
    else if (_currentClass == "HoursInDay")
        hours(fields, false);
}

void DTScopeReader::createSpec(CvTokenizer& fields) {
    fields.next();  // the scope's own id
    const RWEString kind = fields.next();
    _scope.reset(DateTimeScopeFactory::create(kind, _reportId, _jobTime, _summaryId, _timeOffset, fields));
}

void DTScopeReader::bhHourRange(CvTokenizer& fields) {
    if (!_scope) return;
    fields.next();
    fields.next();
    const int first = fieldInt(fields.next());
    const int last = fieldInt(fields.next());
    _scope->addStoredBusyHourRange(first, last);
}

void DTScopeReader::holidays(CvTokenizer& fields) {
    const RWEString day = fields.next();
    const GetDate parsed(day.data(), "%Y-%m-%d");
    if (_scope && parsed.isValid()) _scope->addHoliday(parsed.date());
}

void DTScopeReader::hours(CvTokenizer& fields, bool checkScope) {
    if (!_scope) return;
    fields.next();
    const RWEString scopeId = fields.next();
    if (checkScope && scopeId != _reportId) return;
    const RWEString dayText = fields.next();
    int first = fieldInt(fields.next());
    int last = fieldInt(fields.next());
    if (_allHours) {
        first = 0;
        last = _scope->dtPeriod() - 1;
    }
    RWDate day(0UL);
    if (!dayText.isNull()) {
        const GetDate parsed(dayText.data(), "%Y-%m-%d");
        if (parsed.isValid()) day = parsed.date();
    }
    _scope->addToHoursInDay(day, first, last);
}

void DTScopeReader::createDTScope(const RWOrdered& objects) {
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects(i));
        // The scope row is the "DateTimeScope" object that carries the report's id.
        if (object->getAttribute("Class") != "DateTimeScope" || object->getAttribute("Id") != _reportId) continue;
        const RWEString data = object->getCharacterDataString();
        if (data.isNull()) continue;
        CvStringTokenizer fields(data, '|', 0, '|');
        createSpec(fields);
    }
}

void DTScopeReader::configureDTScope(const RWOrdered& objects) {
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects(i));
        const RWEString data = object->getCharacterDataString();
        if (data.isNull()) continue;
        const RWEString cls = object->getAttribute("Class");
        if (cls == "DateTimeScope" || cls == "ReportDef") continue;
        CvStringTokenizer fields(data, '|', 0, '|');
        _currentClass = cls;
        addObject(cls, cls, fields);
    }
    _currentClass = RWEString();
}

DateTimeScope* DTScopeReader::build(CvXMLElement* document) {
    _scope.reset();
    const RWOrdered objects = document->getNamedElements("DATASET.DATA.OBJECT");
    createDTScope(objects);
    if (_scope) configureDTScope(objects);
    return detach();
}

DateTimeScope* DTScopeReader::detach() {
    if (_scope) _scope->extendDateRange();
    return _scope.release();
}
