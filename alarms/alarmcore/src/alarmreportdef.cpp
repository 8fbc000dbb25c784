#include "alarmcore/alarmreportdef.h"

#include <algorithm>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/reportdefcontainer.h"
#include "alarmcore/threshold.h"
#include "domtree/xmlelement.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"

namespace {

constexpr int kSecondsPerDay = 86400;

// Byte order, a shorter prefix first.
int compareNames(const RWEString& a, const RWEString& b) { return a.compareTo(b); }

CvSaDef& definitionOf(CvSaTask* task) {
    if (!task || !task->alarmDef()) throw CvException("CvSaReportDef: the task has no alarm definition");
    return *task->alarmDef();
}

int checkedPeriod(int seconds, int taskId) {
    if (seconds < 60)
        throw CvException("CvSaReportDef: report period of " + RWEString(seconds) +
                          " seconds (task " + RWEString(taskId) +
                          ") is under 60 seconds: its periods cannot be counted in minutes");
    return seconds;
}

}  // namespace

CvSaReportField::~CvSaReportField() = default;

int CvSaReportField::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvSaReportField*>(other);
    if (!o) return RWCollectable::compareTo(other);
    if (entityId != o->entityId) return entityId < o->entityId ? -1 : 1;
    return compareNames(name, o->name);
}

bool CvSaReportField::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvSaReportField*>(other);
    return o && entityId == o->entityId && name == o->name;
}

CvSaReportExpression::~CvSaReportExpression() = default;

int CvSaReportExpression::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvSaReportExpression*>(other);
    if (!o) return RWCollectable::compareTo(other);
    return compareNames(name, o->name);
}

bool CvSaReportExpression::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvSaReportExpression*>(other);
    return o && name == o->name;
}

CvSaReportDef::CvSaReportDef(CvSaTask* task)
    : _timeSlices(definitionOf(task).timeSlices),
      _frequencyId(task->alarmDef()->frequencyId),
      _reportPeriod(checkedPeriod(task->alarmDef()->frequencySeconds, task->taskId())),
      _sequenceNumber(task->sequenceNumber()),
      _reportId(task->taskId()),
      _entityId(task->alarmDef()->entityId),
      _entityName(task->alarmDef()->entityName),
      _scenarioId(task->alarmDef()->scenarioId),
      _scenarioName(task->alarmDef()->scenarioName),
      _queryIdText(RWEString(task->alarmDef()->queryId, "%d")),
      _excludeWeekends(task->alarmDef()->excludeWeekends),
      _excludeHolidays(task->alarmDef()->excludeHolidays) {
    if (task->job()) task->job()->getHolidays(_holidays);
}

CvSaReportDef::~CvSaReportDef() {
    _fields.clearAndDestroy();
    _expressions.clearAndDestroy();
}

int CvSaReportDef::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvSaReportDef*>(other);
    if (!o) return RWCollectable::compareTo(other);
    for (const auto& [mine, theirs] :
         {std::pair{_entityId, o->_entityId}, std::pair{_scenarioId, o->_scenarioId},
          std::pair{_excludeWeekends, o->_excludeWeekends}, std::pair{_excludeHolidays, o->_excludeHolidays},
          std::pair{_frequencyId, o->_frequencyId}, std::pair{_reportPeriod, o->_reportPeriod},
          std::pair{_timeSlices, o->_timeSlices}}) {
        if (mine != theirs) return compareInts(mine, theirs);
    }
    return 0;
}

bool CvSaReportDef::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const CvSaReportDef*>(other) && compareTo(other) == 0;
}

void CvSaReportDef::addTask(CvSaTask* task) {
    if (!task) return;
    _tasks.insert(task);
    task->incrementReportCount();
    addFields(task->alarmDef());
}

int CvSaReportDef::getTasks(RWCollection& out) const {
    for (size_t i = 0; i < _tasks.entries(); ++i) out.insert(_tasks.at(i));
    return static_cast<int>(out.entries());
}

void CvSaReportDef::setTaskResults(CvSaReportResult result) {
    // A copy of the list: handing the last result over may end what holds this definition.
    RWOrdered tasks;
    getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i) setResult(static_cast<CvSaTask*>(tasks.at(i)), result);
}

int CvSaReportDef::sequenceSortFunc(const CvSaReportDef* a, const CvSaReportDef* b) {
    return compareInts(a->_sequenceNumber, b->_sequenceNumber);
}

void CvSaReportDef::addField(int entityId, const RWEString& name) {
    const CvSaReportField probe(entityId, name);
    if (_fields.find(&probe)) return;
    _fields.insert(new CvSaReportField(entityId, name));
}

int CvSaReportDef::addExpression(const RWEString& name, const RWEString& entity, const RWEString& field,
                                 const RWEString& function) {
    const CvSaReportExpression probe(name, RWEString(), RWEString(), RWEString());
    if (!_expressions.find(&probe)) _expressions.insert(new CvSaReportExpression(name, entity, field, function));
    return static_cast<int>(_expressions.index(&probe));
}

void CvSaReportDef::addDataMember(CvXMLElement* parent, CvSaReportExpression* expression) {
    if (!parent || !expression) return;
    CvXMLElement* member = parent->appendElement("DATAMEMBER");
    member->setAttribute("Name", expression->name, 0);
    if (!expression->entity.isNull()) member->setAttribute("Entity", expression->entity, 0);
    if (!expression->field.isNull()) member->setAttribute("Field", expression->field, 0);
    if (!expression->function.isNull()) member->setAttribute("Function", expression->function, 0);
}

void CvSaReportDef::populateReportDef(SmartPtr<CvSaReportDefContainer>& container) {
    ReportDef* def = container.get() ? container->reportDef() : nullptr;
    if (!def) throw CvException("CvSaReportDef::populateReportDef: the container holds no report definition");
    def->setJobId(RWEString(_reportId, "%d"));
    // timeAlignment 0 and spoolFile "-" go in together; the other task data stay.
    def->setTaskData(def->logFile(), "-", def->cvpmService(), def->scenarioDS(), 0, def->dsTimeout(),
                     def->maxProcessSize(), def->waitForDataLoadTime(), def->entityNameForDepend());
    def->setTimeAggregation(CvTimeAggregation(TimeAggNone));
    def->setStrategy(1);
    def->setJobTime(_reportTime);
    def->setEntityId(RWEString(_entityId, "%d"));
    def->setReportKind("G");
    def->setScenarioId(RWEString(_scenarioId, "%d"));
    def->setScenarioName(_scenarioName);
    def->setScenarioKey(_queryIdText);
    def->setTransientReportDef(1);
    def->setFrequency(_reportPeriod);
    def->setFrequencyId(_frequencyId);
    for (size_t i = 0; i < _fields.entries(); ++i) {
        const auto* field = static_cast<const CvSaReportField*>(_fields.at(i));
        def->addReportFieldDef(new ReportFieldDef(static_cast<int>(i), def->Id(), field->name, RWEString(),
                                                  field->name, RWEString(field->entityId, "%d"), RWEString(),
                                                  RWEString(), RWEString(), RWEString(), ColumnSortDirection(0),
                                                  true));
    }
    def->setQueryElement(getGatewayQuery());
}

void CvSaReportDef::populateDateTimeScope(DateTimeScope* scope) {
    if (!scope) return;
    scope->setWeekendRestriction(_excludeWeekends ? DateTimeScope::Exclude : DateTimeScope::Include);
    scope->setHolidayRestriction(_excludeHolidays ? DateTimeScope::Exclude : DateTimeScope::Include);
}

void CvSaReportDef::addHolidays(DateTimeScope* scope) {
    if (!scope) return;
    for (size_t i = 0; i < _holidays.entries(); ++i)
        if (const auto* text = dynamic_cast<const RWCollectableString*>(_holidays.at(i)))
            scope->addHoliday(RWEString(static_cast<const RWCString&>(*text)));
}

// The scope's last second is inclusive: a range ending where the next period begins hands
// over the second before; an empty range is left out.
void CvSaReportDef::addScopeRange(DateTimeScope* scope, const RWDate& day, int from, int to) {
    if (scope && to - 1 >= from) scope->addToHoursInDay(day, from, to - 1);
}

int CvSaReportDef::secondsOfDay(const RWTime& t) { return static_cast<int>(t.hour() * 3600 + t.minute() * 60); }

RWTime CvSaReportDef::truncTime(const RWTime& t, int periodSeconds) {
    const int m = checkedPeriod(periodSeconds, 0) / 60;
    if (t.seconds() == 0) return t;
    const unsigned long minute = t.minute();
    return RWTime(t.seconds() - minute * 60 + (minute / static_cast<unsigned long>(m)) * m * 60);
}

void CvSaReportDef::addHoursInDay(DateTimeScope* scope, int n) {
    if (!scope) return;
    const unsigned long p = static_cast<unsigned long>(_reportPeriod);
    const RWTime end = truncTime(_reportTime, _reportPeriod);
    RWTime start = end;
    const RWDate lastDay(_reportTime);
    RWDate firstDay = lastDay;
    int daySteps = 0;
    for (int i = 0; i < n; ++i) {
        if (start.seconds() == 0) continue;
        start = RWTime(start.seconds() > p ? start.seconds() - p : 0);
        if (start.seconds() == 0) continue;
        if (const RWDate day(start); day < firstDay) {
            firstDay = day;
            ++daySteps;
        }
    }
    const auto add = [scope](const RWDate& day, int from, int to) { addScopeRange(scope, day, from, to); };
    if (!(firstDay < lastDay)) {
        add(lastDay, secondsOfDay(start), secondsOfDay(end));
        return;
    }
    // The report date's share before end (00:00 to 00:30 for an end at 00:30); an end at
    // midnight gives the empty range, which is left out.
    add(lastDay, 0, secondsOfDay(end));
    for (int k = 1; k < daySteps; ++k) add(firstDay + static_cast<long>(k), 0, kSecondsPerDay);
    add(firstDay, secondsOfDay(start), kSecondsPerDay);
}

int CvSaReportDef::getMaxHysteresisRange() const {
    CvSaMaxHysteresisRangeVisitor visitor;
    for (size_t i = 0; i < _tasks.entries(); ++i) {
        const CvSaDef* def = static_cast<CvSaTask*>(_tasks.at(i))->alarmDef();
        if (!def) continue;
        RWOrdered thresholds;
        def->getThresholds(thresholds);
        for (size_t t = 0; t < thresholds.entries(); ++t) static_cast<CvSaThreshold*>(thresholds.at(t))->traverse(visitor);
    }
    return visitor.maxRange;
}
