#include "trafficstore/reportgatewaydef.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "betweentimes.h"
#include "defnames.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportcontent.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "scenedefs/reportscenario.h"
#include "sysutil/loguser.h"
#include "trafficstore/bhinstancemanager.h"
#include "tracelog/trace.h"
#include "trafficstore/cpfailpackages.h"
#include "trafficstore/packagedefs.h"
#include "trafficstore/reportdata.h"
#include "trafficstore/reportpackages.h"
#include "kit/leadingnumber.h"

ReportGatewayDef::ReportGatewayDef(ReportContent* content, const DbConnectionDef& connection,
                                   const AggregationController& control, const RWEString& aggregationName,
                                   DateTimeScope* scope, const RWEString& focalEntityId, const RWEString& contextName,
                                   ReportScenarioDef* scenario, ReportData* data)
    : _focalEntityId(focalEntityId),
      _contextName(contextName),
      _connection(connection),
      _aggregationName(aggregationName),
      _control(control),
      _content(content),
      _scope(scope),
      _scenario(scenario),
      _data(data) {
    _packages.reserve(64);
}

ReportGatewayDef::~ReportGatewayDef() = default;

// ---------------------------------------------------------------- package definitions

ReportPackageDef* ReportGatewayDef::insert(ReportPackageDef* def) { return defnames::insertByName(_packages, def); }

ReportPackageDef* ReportGatewayDef::lookupPackageDef(const RWEString& name) const {
    for (const auto& p : _packages)
        if (defnames::same(p->name(), name)) return p.get();
    return nullptr;
}

ReportPackageDef* ReportGatewayDef::findPackageDef(const RWEString& name) {
    for (const auto& p : _packages)
        if (ReportPackageDef* found = p->findPackageDef(name)) return found;
    return nullptr;
}

ReportPackageDef* ReportGatewayDef::package(int i) const { return _packages[static_cast<size_t>(i)].get(); }

ReportPackageDef* ReportGatewayDef::packageDef(const RWEString& name, const RWEString& entityId, int) {
    if (ReportPackageDef* found = lookupPackageDef(name)) return found;
    return insert(new ReportEntityDef(name, this, entityId, defnames::same(entityId, _focalEntityId) ? 1 : 0));
}

ReportPackageDef* ReportGatewayDef::summaryPackageDef(AggregationStrategy strategy, const RWEString& entityId) {
    if (ReportPackageDef* found = lookupPackageDef(strategy == 1 ? "ElementAndTime" : "TimeAndElement")) return found;
    return insert(new SummaryPackageDef(strategy, this, entityId));
}

ReportPackageDef* ReportGatewayDef::bhMapPackageDef(PREntityContext* context) {
    if (ReportPackageDef* found = lookupPackageDef("BusyHour")) return found;
    return insert(new BHMapPackageDef(this, context));
}

ReportPackageDef* ReportGatewayDef::instancePackageDef() {
    if (ReportPackageDef* found = lookupPackageDef("Instance")) return found;
    return insert(new InstancePackageDef(this));
}

ReportPackageDef* ReportGatewayDef::matrixPackageDef() {
    if (ReportPackageDef* found = lookupPackageDef("Matrix")) return found;
    return insert(new MatrixPackageDef(this));
}

void ReportGatewayDef::addMissingPackageDef(RWEString entityId) {
    if (!lookupPackageDef("Missing")) insert(new CPFailMissingDef("Missing", this, entityId));
}

CPFailCount* ReportGatewayDef::cpFailCount() { return nullptr; }

// ---------------------------------------------------------------- report-wide answers

int ReportGatewayDef::aggregated() const { return _control.isAggregated(); }

RWEString ReportGatewayDef::aggregationName() { return aggregated() ? _aggregationName : RWEString(); }

AggregationStrategy ReportGatewayDef::summarization() { return _control.strategy(); }

CvTimeAggregation ReportGatewayDef::timeAggregation() { return _control.timeAggregation(); }

CvTimeAggregation ReportGatewayDef::summaryFrequency() { return _control.storedFrequency(); }

CvTimeAggregation ReportGatewayDef::drivingFrequency() const { return _control.drivingFrequency(); }

RWEString ReportGatewayDef::summaryId() { return _control.summaryId(); }

int ReportGatewayDef::usingBusyHour() const { return _content->usingBusyHour(); }

int ReportGatewayDef::frequencyId() { return _content->frequencyId(); }

int ReportGatewayDef::reportId() { return _data->taskId(); }

int ReportGatewayDef::ignoreScenario() { return _data->ignoreScenario(); }

int ReportGatewayDef::isTableTimeSeries(RWEString table) { return _data->tableIsTimeSeries(table); }

BHInstanceTimes* ReportGatewayDef::getInstanceTimes(PREntityInstance* instance) {
    return _data->getInstanceTimes(instance);
}

RWEString ReportGatewayDef::toDate(RWTime t) { return _scope->toDate(t); }

RWEString ReportGatewayDef::trunc(RWEString e) { return DateTimeScope::trunc(timeAggregation(), e); }

// ---------------------------------------------------------------- SQL fragments

RWEString ReportGatewayDef::fromTTABLEString() {
    const RWTime last = _scope->lastTime();
    return "THE(SELECT CAST( ORDSYS.Calendar.TimeStampsBetween((SELECT value(cal) FROM TEMP_CALS cal WHERE cal.name "
           "= '" +
           RWEString("cvc_hourly") + "'), " + toDate(_scope->firstTime()) + ", " +
           toDate(last.isValid() ? last - 3600 : last) + ") AS ORDSYS.ORDTDateTab) FROM dual) TTABLE";
}

RWEString ReportGatewayDef::fromAggregationCalendar() { return "TEMP_CALS " + aggregationName(); }

RWEString ReportGatewayDef::whereAggregationCalendar() {
    const RWEString name = aggregationName();
    return name + ".name = '" + name + "'";
}

RWEString ReportGatewayDef::betweenTimes() {
    if (_timesFromScope && _scope && !_scope->isEmpty()) {
        const RWTime first = _scope->firstTime();
        const RWTime last = _scope->lastTime();
        // The scope's last time is the end of its last period, outside the range.
        if (first.isValid() && last.isValid()) return _scope->sqlBetweenTimes(first, last - 1);
    }
    if (_betweenTimes.isNull()) _betweenTimes = readReportBetweenTimes(_connection, reportId());
    // A task without periods: a range no time stamp falls in, so the report is empty and its
    // SQL whole. Not cached, so that periods written later are read.
    if (_betweenTimes.isNull()) return "BETWEEN NULL AND NULL";
    return _betweenTimes;
}

RWEString ReportGatewayDef::betweenTimes(const RWEString& column) { return column + " " + betweenTimes(); }

RWEString ReportGatewayDef::scenarioInString(const RWEString& entityId) {
    if (!_scenario) return RWEString();
    ReportScenarioEntity* entity = _scenario->scenarioEntity(entityId);
    if (!entity) throw CvException("Error. EntityID not supported in scenario: " + entityId);
    return entity->sqlInString();
}

// ---------------------------------------------------------------- what the report uses

void ReportGatewayDef::getEntitiesUsed(RWCollection& out) {
    for (const auto& p : _packages) {
        RWCollectableInt id(rwLeadingInt(p->entityId().data()));
        if (!out.find(&id)) out.insert(new RWCollectableInt(id));
    }
}

void ReportGatewayDef::getFrequenciesUsed(RWCollection& out) {
    for (const auto& p : _packages) p->getFrequenciesUsed(out);
}

void ReportGatewayDef::timeSeriesTablesUsed(RWOrdered& out) {
    for (const auto& p : _packages) p->generateTableList(out, 1);
}

// ---------------------------------------------------------------- relations

void ReportGatewayDef::relate(PREntityContext* a, PREntityContext* b) {
    if (a == b) return;
    if (b->isAncestor(a)) {
        internalRelate(a, b);
    } else if (a->isAncestor(b)) {
        internalRelate(b, a);
    } else {
        PREntityContext* common = a->commonAncestor(b);
        if (!common)
            throw CvException("ReportGatewayDef::relate(): the entities " + a->entity()->name() + " and " +
                              b->entity()->name() + " have no common ancestor");
        internalRelate(common, b);
        internalRelate(common, a);
    }
}

void ReportGatewayDef::internalRelate(PREntityContext* ancestor, PREntityContext* descendant) {
    ReportPackageDef* child = packageDef(descendant->entity()->name(), descendant->entity()->id(), 1);
    if (descendant == ancestor) return;
    for (PREntityContext* p = descendant->parent(); p; p = p->parent()) {
        ReportPackageDef* parent = packageDef(p->entity()->name(), p->entity()->id(), 1);
        child->addRelation(parent->name(), parent->name(), child->name());
        child = parent;
        if (p == ancestor) break;
    }
}

void ReportGatewayDef::addTSRelations() {
    for (size_t i = 0; i < _packages.size(); ++i) {
        ReportPackageDef* d = _packages[i].get();
        if (!d->isTimeSeries()) continue;
        const RWEString partner = "nts" + d->name();
        ReportPackageDef* n = lookupPackageDef(partner);
        if (!n) continue;
        d->addRelation(partner, partner, d->name());
        n->setEntityIdForScenario(d->entityId());
    }
}

// ---------------------------------------------------------------- building

void ReportGatewayDef::build(ReportGatewayBuilder& builder) {
    CvNamedValuePairs settings;
    settings.add("SID", _connection.sid());
    settings.add("User", _connection.username());
    settings.add("Password", _connection.password());
    builder.repository(_connection.sid(), settings);
    for (const auto& p : _packages) p->build(builder);

    builder.addClass("All");
    builder.addAttribute("Id", "INT");
    builder.addIndex("Id", "unique", "sorted");
    builder.indexField("Id");
    settings.clear();
    builder.repository("file", settings);
    settings.add("File", "All.txt");
    builder.createRepository("All", CvRepository::ASCII, settings);
    settings.clear();
    builder.repositoryData("Id", settings);
}

// ---------------------------------------------------------------- scenario instances

void ReportGatewayDef::getInstancesFromScenario(RWCollection& out, const RWEString& entityId) {
    if (!_scenario) return;
    RWOrdered list;
    if (_scenario->isScenarioEntity(entityId)) {
        if (ReportScenarioEntity* e = _scenario->scenarioEntity(entityId)) e->getInstances(list);
    } else {
        ReportScenarioEntity* parent = nullptr;
        try {
            parent = _scenario->nearestParent(entityId);
        } catch (const CvException&) {
            parent = nullptr;
        }
        if (!parent) throw CvException("No support found in scenario for any parent of  entityId: " + entityId);
        const RWEString line = "Scenario: nearest parent to " + entityId + " is " +
                               RWEString(static_cast<const RWCString&>(*parent)) + "\n";
        if (_content)
            _content->logUser().log(line.data(), 2);
        else
            CvTraceStatic::output("ReportGatewayDef::getInstancesFromScenario", line.data(), std::cerr);
        _scenario->getInScenarioInstances(entityId, list);
    }
    if (BHInstanceManager* manager = _data->bhInstanceManager()) {
        RWOrderedIterator ids(list);
        manager->translateInstances(out, ids);
        return;
    }
    for (RWCollectable* c : list.items()) out.insert(c);
}

void ReportGatewayDef::getAllInstances(RWCollection& out, const RWEString& entityId) {
    if (BHInstanceManager* manager = _data->bhInstanceManager()) manager->getAllInstances(out, entityId);
}

int ReportGatewayDef::dumpScenario(const RWEString& entityId, const RWEString& fileName) {
    const int fd = ::open(fileName.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    RWOrdered list;
    getInstancesFromScenario(list, entityId);
    int written = 0;
    for (RWCollectable* c : list.items()) {
        const auto* s = dynamic_cast<const RWCollectableString*>(c);
        RWEString line = s ? RWEString(static_cast<const RWCString&>(*s)) : RWEString();
        line += "\n";
        size_t done = 0;
        while (done < line.length()) {
            const ssize_t n = ::write(fd, line.data() + done, line.length() - done);
            if (n < 0) throw CvException("ReportGatewayDef::dumpScenario(): cannot write " + fileName);
            done += static_cast<size_t>(n);
        }
        ++written;
    }
    return written;
}
