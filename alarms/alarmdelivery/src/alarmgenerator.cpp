#include "alarmdelivery/alarmgenerator.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmcore/reportresult.h"
#include "alarmcore/threshold.h"
#include "alarmcore/thresholdvisitor.h"
#include "alarmdelivery/alarmgateway.h"
#include "alarmdelivery/extalarmtable.h"
#include "alarmdelivery/extkpitable.h"
#include "alarmdelivery/statetable.h"
#include "countcheck.h"
#include "formula/expression.h"
#include "formula/traversal.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "sysutil/stdioforker.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment generatorTrace("CV_SA_ALARMGENERATOR_TRACE", "0");
CvEnvironment newAlarmTrace("CV_SA_NEWALARM_TRACE", "0");
const RWEString zandorHome = [] {
    const char* home = std::getenv("ZANDOR_HOME");
    return RWEString(home ? home : "");
}();

constexpr const char* kTimeFormat = "%Y/%m/%d %H:%M:%S";

// A line to the task's log, and to the trace when the generator's switch is on.
void logLine(CvSaTask* task, const char* function, const RWEString& message, bool traced = true) {
    if (traced && generatorTrace) CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

// Written to the trace and the task's log whatever the switch.
void reportLine(CvSaTask* task, const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

// The empty line of one instance: to the trace when the generator's switch is on, and to
// the task's log left in its buffer (a write per instance would cost more than the
// instance); the task's log is flushed when the task's generation ends or fails.
void instanceLine(CvSaTask* task) {
    const char* function = "CvSaAlarmGenerator::generateAlarms()";
    if (generatorTrace) CvTraceStatic::output(function, "");
    CvTraceStatic::outputUnflushed(function, "", task->getLogStream());
}

// Flushes the task's log when the generation of its alarms is left, also by an exception.
class LogFlush {
  public:
    explicit LogFlush(CvSaTask* task) : _log(task->getLogStream()) {}
    LogFlush(const LogFlush&) = delete;
    LogFlush& operator=(const LogFlush&) = delete;
    ~LogFlush() { _log.flush(); }

  private:
    std::ostream& _log;
};

void trace(const char* function, const RWEString& message) {
    if (generatorTrace) CvTraceStatic::output(function, message.data());
}

// Whether a holding threshold of severity s takes the place of the holding one of severity
// best: the smaller positive severity wins (ties keep the first), a positive one replaces a
// clearing 0, and nothing replaces -1 or a smaller positive one.
bool canReplace(int s, int best) { return s >= 1 && (s < best || best == 0); }

bool contains(const RWEString& text, const char* token) { return std::strstr(text.data(), token) != nullptr; }

RWEString text(const CvValue& value) {
    RWEString out;
    value.valueAsString(out);
    return out;
}

std::vector<CvSaThreshold*> thresholdsOf(CvSaDef* def) {
    std::vector<CvSaThreshold*> out;
    out.reserve(64);
    RWOrdered roots(64);
    def->getThresholds(roots);
    for (size_t i = 0; i < roots.entries(); ++i) out.push_back(static_cast<CvSaThreshold*>(roots.at(i)));
    return out;
}

// The column of a package's attribute when its cells are plain texts, the model's own string
// attributes, so that a cell's text is the value's text without making the value; else null.
CvColumn* plainTextColumn(CvPackage* package, int index) {
    const auto& columns = package->columnsByName();
    const auto& objects = package->objects().objects();
    if (index < 0 || static_cast<size_t>(index) >= columns.size() || objects.empty()) return nullptr;
    CvColumn* column = columns[static_cast<size_t>(index)];
    if (typeid(*column) != typeid(CvColumn) || column->attributeType() != STRING) return nullptr;
    const CvValue probe(column->value(objects.front()->rowRef()));
    const CvValueBody* body = probe.body();
    return body && typeid(*body) == typeid(CvStringAttribute) ? column : nullptr;
}

const RWEString& cellText(CvColumn* column, const CvObjectBody& object) {
    const CvRowRef row = object.rowRef();
    return column->segment(row.segment)->stringValue(row.row);
}

CvPackage* requiredPackage(CvSaGateway& gateway, const char* name) {
    CvPackage* package = gateway.findPackage(name);
    if (!package) throw CvException(RWEString("Alarm gateway has no package \"") + name + "\"");
    return package;
}

int requiredAttribute(CvPackage* package, const RWEString& name) {
    const int index = package->attrIndex(name.data());
    if (index < 0) throw CvException("Package \"" + package->name() + "\" has no attribute \"" + name + "\"");
    return index;
}

CvSaDef* definitionOf(CvSaTask* task) {
    CvSaDef* def = task->alarmDef();
    if (!def) throw CvException("Task " + RWEString(task->taskId()) + " has no alarm definition");
    if (!def->alarmTemplate) throw CvException("Alarm definition " + RWEString(def->id) + " has no alarm template");
    return def;
}

// The failure text of a task, then the task removed from its job and destroyed.
void dropTask(CvSaTask* task, const char* function, const char* what, int defId, const CvException& e) {
    const CvSaDef* def = task->alarmDef();
    const RWEString why = e.why() ? RWEString(e.why()) : RWEString();
    const RWEString message = RWEString("An exception occurred while ") + what + RWEString(defId) + " (" +
                              (def ? def->name : RWEString()) + ")\n" + why + "\n" + "Deleting task " +
                              RWEString(task->alarmDefId()) + "\n" + e.asString();
    reportLine(task, function, message);
    CvSaJob::removeAndDestroy(task);
}

}  // namespace

CvSaAlarmGenerator::CvSaAlarmGenerator(CvSaStateTable* stateTable, CvSaTaskProducer& input)
    : _stateTable(stateTable), _input(input), _external(false) {
    trace("CvSaAlarmGenerator::CvSaAlarmGenerator()", "");
}

CvSaAlarmGenerator::CvSaAlarmGenerator(CvSaStateTable* stateTable, CvSaExtKpiTable* kpiTable,
                                       CvSaExtAlarmTable* alarmTable, CvSaTaskProducer& input)
    : _stateTable(stateTable), _kpiTable(kpiTable), _alarmTable(alarmTable), _input(input), _external(true) {
    trace("CvSaAlarmGenerator::CvSaAlarmGenerator()", "");
}

CvSaAlarmGenerator::~CvSaAlarmGenerator() {
    shutdown();
    trace("CvSaAlarmGenerator::~CvSaAlarmGenerator()", "Shut down");
}

RWEString CvSaAlarmGenerator::scriptPath() { return zandorHome + "/pm/extra/saext/bin/saext.ksh"; }

int CvSaAlarmGenerator::instanceIdValue(const RWEString& text) { return rwLeadingInt(text.data()); }

void CvSaAlarmGenerator::run() {
    trace("CvSaAlarmGenerator::run()", "");
    _stateTable->refresh();
    for (;;) {
        CvSaTask* task = _input.dequeueTask(1);
        CvTraceStatic::output("CvSaAlarmGenerator::run()", "", task->getLogStream());
        processTask(task);
    }
}

void CvSaAlarmGenerator::processTask(CvSaTask* task) {
    const CvSaDef* def = task->alarmDef();
    if (def && def->timeRangeId == 6) {
        if (_external) {
            generateExternalAlarms(task);
        } else {
            reportLine(task, "CvSaAlarmGenerator::run()",
                       "External Soft Alarm is not enabled : Skipped external processing for task " +
                           RWEString(task->taskId()) + " \n");
            enqueueTask(task);
        }
        return;
    }
    generateAlarms(task);
}

CvSaGateway* CvSaAlarmGenerator::createGateway(CvSaTask* task) {
    const char* function = "CvSaAlarmGenerator::createGateway()";
    CvTraceStatic::output(function, "", task->getLogStream());
    RWOrdered packages;
    task->getValueReportResult().getPackages(packages);
    task->getHistoricalReportResult().getPackages(packages);
    auto gateway = std::make_unique<CvSaGateway>();
    gateway->addPackages(packages);
    gateway->startup();
    CvTraceStatic::output(function, "dispatch", task->getLogStream());
    return gateway.release();
}

void CvSaAlarmGenerator::createExpressions(std::vector<CvSaThreshold*>& thresholds, CvPackage* package,
                                           CvSaTask* task) {
    const char* function = "CvSaAlarmGenerator::createExpressions()";
    const auto fail = [&](const RWEString& message) {
        CvTraceStatic::output(function, message.data(), task->getLogStream());
        throw CvException(message);
    };
    _countChecks.clear();
    _related = CvSaCountCheck::relatedValues(package);
    for (CvSaThreshold* threshold : thresholds) {
        CvSaThresholdSpecVisitor visitor;
        threshold->traverse(visitor);
        auto filter = std::make_unique<Filter>(*package, visitor.filterSpec, nullptr, 0, nullptr);
        RWEString error;
        if (!filter->valid(error))
            fail("Invalid expression created for Threshold " + RWEString(threshold->taskId()) + "\n" + error + "\n" +
                 visitor.filterSpec);
        threshold->setFilter(filter.release());
        _countChecks.push_back(CvSaCountCheck::of(*threshold, visitor.filterSpec, visitor.messageSpec, _related.get()));
        const RWEString quoted = "\"" + visitor.messageSpec + "\"";
        auto message = std::make_unique<CvExpression>(quoted.data(), nullptr, package);
        if (!message->isValid())
            fail("Invalid message expression created for Threshold " + RWEString(threshold->taskId()) + "\n" +
                 message->errorString() + "\n" + quoted);
        threshold->setMessageExpression(message.release());
    }
    const auto compile = [&](const char* text, const char* errorText) {
        auto expression = std::make_unique<CvExpression>(text, nullptr, package);
        if (!expression->isValid()) fail(RWEString(errorText) + expression->errorString());
        return expression;
    };
    _fdnExpression = compile("InstanceFDN", "Error creating FDN Expression:\n");
    _nameExpression = compile("InstanceName", "Error creating InstanceName Expression:\n");
    _scenarioExpression = compile("ScenarioInstanceId", "Error creating ScenarioInstanceId Expression:\n");
    // Each is a plain attribute of the instance: its value is read without the evaluation.
    const auto plainAttribute = [&](const char* name) {
        return package->relationColumn(name) ? -1 : package->attrIndex(name);
    };
    _fdnIndex = plainAttribute("InstanceFDN");
    _nameIndex = plainAttribute("InstanceName");
    _scenarioIndex = plainAttribute("ScenarioInstanceId");
    _fdnColumn = plainTextColumn(package, _fdnIndex);
    _nameColumn = plainTextColumn(package, _nameIndex);
}

void CvSaAlarmGenerator::generateAlarms(CvSaTask* task) {
    const char* function = "CvSaAlarmGenerator::generateAlarms()";
    _stateTable->beginChanges();
    try {
        // Left before the handler writes its report and destroys the task.
        const LogFlush flushed(task);
        CvSaDef* def = definitionOf(task);
        logLine(task, function, "Task Sequence = " + RWEString(task->sequenceNumber()));
        std::vector<CvSaThreshold*> thresholds = thresholdsOf(def);
        std::unique_ptr<CvSaGateway> gateway(createGateway(task));
        CvPackage* instances = requiredPackage(*gateway, "Instance");
        const int idIndex = requiredAttribute(instances, "InstanceId");
        createExpressions(thresholds, instances, task);
        const GetDate now;
        CvColumn* ids = plainTextColumn(instances, idIndex);
        const int n = instances->nFilterables();
        for (int i = 0; i < n; ++i) {
            Filterable object = instances->filterable(i);
            if (ids)
                generateAlarm(task, def, thresholds, cellText(ids, *instances->objects().objects()[static_cast<size_t>(i)]),
                              object, now);
            else
                generateAlarm(task, def, thresholds, text(object.attrGet(idIndex)), object, now);
        }
        forgetPlainReadings();
        gateway.reset();
        _stateTable->commitChanges(task);
    } catch (const CvException& e) {
        forgetPlainReadings();
        // The task's alarms go with it undelivered: so do its state changes.
        _stateTable->rollbackChanges();
        dropTask(task, function, "generating alarms for Alarm def ", task->alarmDefId(), e);
        return;
    }
    enqueueTask(task);
}

void CvSaAlarmGenerator::generateAlarm(CvSaTask* task, CvSaDef* def, std::vector<CvSaThreshold*>& thresholds,
                                       const RWEString& instanceIdText, Filterable& object, const GetDate& now) {
    instanceLine(task);
    CvSaThreshold* best = nullptr;
    int bestSeverity = INT_MAX;
    bool evaluationFailed = false;
    // The plain checks read the instance's related values once, for all of its thresholds.
    const auto* body = _related ? dynamic_cast<const CvObjectBody*>(object.body()) : nullptr;
    const bool checked = body && _countChecks.size() == thresholds.size();
    for (size_t k = 0; k < thresholds.size(); ++k) {
        CvSaThreshold* threshold = thresholds[k];
        // Once a threshold holds, only a later one of a smaller positive severity (or any
        // positive one after a clearing 0) can take its place, and a null value no longer
        // matters: a threshold that cannot take the place is not evaluated.
        if (best && !canReplace(threshold->severity(), bestSeverity)) continue;
        if (checked && _countChecks[k]) {
            const int holds = _countChecks[k]->holds(*body);
            if (holds == 0) continue;
            if (holds == 1) {
                best = threshold;
                bestSeverity = threshold->severity();
                continue;
            }
        }
        Filter* filter = threshold->filter();
        const CvValue value = filter ? filter->evaluate(&object) : CvValue();
        if (value.isNull()) {
            evaluationFailed = true;
            continue;
        }
        if (value.getDouble() != 1.0) continue;
        // The first holding threshold, or one that takes the place of the holding one.
        best = threshold;
        bestSeverity = threshold->severity();
    }
    const int instanceId = instanceIdValue(instanceIdText);
    const int templateId = def->alarmTemplate->templateId;
    if (best) {
        if (bestSeverity != 0 || _stateTable->alarmExists(instanceId, templateId))
            raiseAlarm(object, task, instanceId, bestSeverity, now, best);
    } else if (def->autoClear && !evaluationFailed && _stateTable->alarmExists(instanceId, templateId)) {
        raiseAlarm(object, task, instanceId, 0, now, nullptr);
    }
}

void CvSaAlarmGenerator::raiseAlarm(Filterable& object, CvSaTask* task, int instanceId, int severity,
                                    const GetDate& now, CvSaThreshold* threshold) {
    CvSaDef* def = definitionOf(task);
    auto alarm = std::make_unique<CvSaAlarm>(def, instanceId, severity, task->job(), now);
    populateAlarmDetails(task, threshold, alarm.get(), object);
    CvSaAlarm* added = alarm.get();
    task->addAlarm(alarm.release());
    if (severity == 0)
        _stateTable->clearAlarm(added);
    else
        _stateTable->addAlarm(added);
    if (newAlarmTrace) {
        const CvSaTemplate& t = *def->alarmTemplate;
        const RWEString report =
            "New alarm generated for AlarmDef " + RWEString(task->alarmDefId()) +
            "\n\tEntityId           = " + RWEString(def->entityId) +
            "\n\tInstanceId         = " + RWEString(added->instanceId) +
            "\n\tScenarioInstanceId = " + RWEString(added->scenarioInstanceId) +
            "\n\tInstanceName       = " + added->instanceName + "\n\tFDN                = " + added->fdn +
            "\n\tTemplateId         = " + RWEString(t.templateId) + "\n\tAlarm Type         = " +
            RWEString(t.alarmTypeId) + "\n\tProbable Cause     = " + RWEString(t.causeId) +
            "\n\tPerceived Severity = " + RWEString(added->severity) + "\n\tAlarm Time         = " +
            RWEString(task->job()->jobTime().asString(kTimeFormat)) + "\n\tGeneration Time    = " +
            RWEString(added->generationDate.time().asString(kTimeFormat)) + "\n\tSummary            = " +
            t.summary + "\n\tAdditional Text    = " + added->additionalText;
        reportLine(task, "CvSaAlarmGenerator::raiseAlarm()", report);
    }
}

void CvSaAlarmGenerator::populateAlarmDetails(CvSaTask* task, CvSaThreshold* threshold, CvSaAlarm* alarm,
                                              Filterable& object) {
    const auto valueOf = [&](const std::unique_ptr<CvExpression>& expression, int index) {
        return index >= 0 ? object.attrGet(index) : expression->evaluate(&object);
    };
    // The text of an expression's value, left as it is when null; a text cell is null when
    // empty, as its value is.
    const auto* body = _fdnColumn || _nameColumn ? dynamic_cast<const CvObjectBody*>(object.body()) : nullptr;
    const auto textOf = [&](const std::unique_ptr<CvExpression>& expression, int index, CvColumn* column,
                            RWEString& out) {
        if (!expression) return;
        if (body && column && column->package() == body->package()) {
            const RWEString& cell = cellText(column, *body);
            if (!cell.isNull()) out = cell;
            return;
        }
        const CvValue value = valueOf(expression, index);
        if (!value.isNull()) out = text(value);
    };
    textOf(_fdnExpression, _fdnIndex, _fdnColumn, alarm->fdn);
    textOf(_nameExpression, _nameIndex, _nameColumn, alarm->instanceName);
    if (_scenarioExpression) {
        const CvValue scenario = valueOf(_scenarioExpression, _scenarioIndex);
        if (!scenario.isNull()) alarm->scenarioInstanceId = scenario.getInt();
    }
    generateMessage(task, threshold, alarm, object);
}

void CvSaAlarmGenerator::generateMessage(CvSaTask* task, CvSaThreshold* threshold, CvSaAlarm* alarm,
                                         Filterable& object) {
    const CvSaDef* def = definitionOf(task);
    RWEString message = def->alarmTemplate->message;
    replaceToken(message, "$OBJECT_NAME", alarm->instanceName);
    replaceToken(message, "$FDN", alarm->fdn);
    replaceToken(message, "$USER", def->userName);
    replaceToken(message, "$ENTITY", def->entityName);
    replaceToken(message, "$DEF_NAME", def->name);
    // Dates are formatted only for a message that holds their token.
    if (contains(message, "$ALARM_TIME"))
        replaceToken(message, "$ALARM_TIME", RWEString(alarm->job->jobTime().asString(kTimeFormat)));
    if (contains(message, "$GENERATION_TIME"))
        replaceToken(message, "$GENERATION_TIME", RWEString(alarm->generationDate.time().asString(kTimeFormat)));
    if (contains(message, "$DEF_ALARM_ID"))
        replaceToken(message, "$DEF_ALARM_ID", def->alarmId == 0 ? RWEString("NULL") : RWEString(def->alarmId));
    if (threshold) {
        if (contains(message, "$THRESHOLD") && threshold->messageExpression()) {
            RWEString plain;
            if (plainMessage(threshold, object, plain)) {
                replaceToken(message, "$THRESHOLD", plain);
            } else {
                const CvValue value = threshold->messageExpression()->evaluate(&object);
                if (!value.isNull()) replaceToken(message, "$THRESHOLD", text(value));
            }
        }
    } else {
        replaceToken(message, "$THRESHOLD", "CLEARED");
        message = "Automatically cleared: " + message;
    }
    alarm->additionalText = std::move(message);
}

void CvSaAlarmGenerator::forgetPlainReadings() {
    _countChecks.clear();
    _related.reset();
    _fdnColumn = nullptr;
    _nameColumn = nullptr;
}

bool CvSaAlarmGenerator::plainMessage(const CvSaThreshold* threshold, Filterable& object, RWEString& out) const {
    if (!_related) return false;
    const auto* body = dynamic_cast<const CvObjectBody*>(object.body());
    if (!body) return false;
    for (const auto& check : _countChecks)
        if (check && check->threshold() == threshold) return check->message(*body, out);
    return false;
}

void CvSaAlarmGenerator::replaceToken(RWEString& textInOut, const RWEString& token, const RWEString& value) {
    if (token.isNull()) return;
    // In place; the search goes on after the inserted text.
    std::string& s = textInOut.str();
    const std::string_view t = token.view(), v = value.view();
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + v.size())) s.replace(at, t.size(), v);
}

void CvSaAlarmGenerator::generateExternalAlarms(CvSaTask* task) {
    const char* function = "CvSaAlarmGenerator::generateExternalAlarms()";
    const int defId = task->alarmDef() ? task->alarmDef()->id : task->alarmDefId();
    _stateTable->beginChanges();
    try {
        CvSaDef* def = definitionOf(task);
        if (!_kpiTable || !_alarmTable) throw CvException("External soft alarm tables are not configured");
        logLine(task, function, "Task Sequence = " + RWEString(task->sequenceNumber()));
        std::vector<CvSaThreshold*> thresholds = thresholdsOf(def);
        if (thresholds.empty())
            throw CvException("External alarm definition " + RWEString(def->id) + " has no thresholds");
        CvSaThreshold* first = thresholds.front();
        std::unique_ptr<CvSaGateway> gateway(createGateway(task));
        CvPackage* current = requiredPackage(*gateway, "Current");
        CvPackage* instances = requiredPackage(*gateway, "Instance");
        createExpressions(thresholds, instances, task);
        const int idIndex = requiredAttribute(current, "InstanceId");
        const int fieldIndex = requiredAttribute(current, "field_" + RWEString(first->fieldId()));
        try {
            storeKpiData(current, task, idIndex, fieldIndex);
        } catch (const CvException& e) {
            if (std::string(e.asString().data()).find("ORA-00001") == std::string::npos) throw;
            _kpiTable->deleteRowsFromTable(task);
            storeKpiData(current, task, idIndex, fieldIndex);
        }
        logLine(task, function, "Data inserted into KPI table");
        runExternalSoftAlarm(task);
        processExternalAlarms(task, current, instances, first, idIndex, fieldIndex);
        forgetPlainReadings();
        gateway.reset();
        _stateTable->commitChanges(task);
    } catch (const CvException& e) {
        forgetPlainReadings();
        _stateTable->rollbackChanges();
        dropTask(task, function, "storing external alarms for Alarm ", defId, e);
        return;
    }
    enqueueTask(task);
}

void CvSaAlarmGenerator::storeKpiData(CvPackage* current, CvSaTask* task, int idIndex, int fieldIndex) {
    try {
        _kpiTable->initialize(task);
        const int n = current->nFilterables();
        for (int i = 0; i < n; ++i) {
            Filterable object = current->filterable(i);
            _kpiTable->addData(text(object.attrGet(idIndex)), text(object.attrGet(fieldIndex)));
        }
        if (_kpiTable->testDataEnabled()) _kpiTable->addDataForQAPerfTest();
        _kpiTable->flush();
    } catch (...) {
        // No rows of a failed attempt stay, and the next attempt starts a transaction anew.
        _kpiTable->rollback();
        throw;
    }
}

void CvSaAlarmGenerator::runExternalSoftAlarm(CvSaTask* task) {
    const CvSaDef* def = definitionOf(task);
    const std::string path = scriptPath().data();
    const std::string taskId = std::to_string(task->taskId());
    const std::string stamp = task->job()->jobTime().asString("%Y%m%d%H%M").data();
    const std::string seconds = std::to_string(def->frequencySeconds);
    const std::string command =
        path + " -taskid " + taskId + " -tstamp " + stamp + " -dataPeriodSecs " + seconds;
    trace("CvSaAlarmGenerator::runExternalSoftAlarm", command.c_str());
    std::string args[] = {path, "-taskid", taskId, "-tstamp", stamp, "-dataPeriodSecs", seconds};
    char* argv[8];
    for (int i = 0; i < 7; ++i) argv[i] = args[i].data();
    argv[7] = nullptr;
    const auto failure = [&](const RWEString& code) {
        CvException e("saext.ksh failed");
        e.code(code);
        e.context(command.c_str());
        return e;
    };
    // No shell: the path itself with its options; standard input an empty pipe.
    StdioForker child;
    if (!child.fork(path.c_str(), argv, StdioForker::NO_STDOUT | StdioForker::NO_STDERR | StdioForker::NO_OTHER | StdioForker::OWN_GROUP,
                    nullptr))
        throw failure("start");
    const long limit = static_cast<long>(_scriptTimeout) * 1000L;
    if (!child.waitForExit(static_cast<int>(limit > INT_MAX ? INT_MAX : limit))) {
        child.terminate();
        throw failure("timeout");
    }
    const int status = child.exitStatus();
    if (status != 0) throw failure(RWEString(status));
}

void CvSaAlarmGenerator::processExternalAlarms(CvSaTask* task, CvPackage* current, CvPackage* instances,
                                               CvSaThreshold* threshold, int idIndex, int fieldIndex) {
    const char* function = "CvSaAlarmGenerator::processExternalAlarms";
    CvSaDef* def = definitionOf(task);
    _alarmTable->fetchAlarms(task);
    const int severity = threshold->severity();
    const GetDate now;
    CvPackageIndex* index = current->findIndex("InstanceId");
    if (!index) {
        index = current->addIndex("InstanceId", "unique", "hashed");
        index->addField("InstanceId");
        current->buildIndexes();
    }
    const int instanceIdIndex = requiredAttribute(instances, "InstanceId");
    if (instances->nFilterables() != current->nFilterables()) trace(function, "ERROR: Packages have different counts");
    const int templateId = def->alarmTemplate->templateId;
    const int n = instances->nFilterables();
    for (int i = 0; i < n; ++i) {
        Filterable object = instances->filterable(i);
        const RWEString id = text(object.attrGet(instanceIdIndex));
        SmartPtr<CvKey> key = index->makeKeyFromString(id);
        CvObjectBody* found = key ? index->find(key.get()) : nullptr;
        if (!found) throw CvException("No \"Current\" object for instance " + id);
        Filterable currentObject(found);
        if (text(currentObject.attrGet(idIndex)) != id) {
            trace(function, "ERROR: different instance id");
            continue;
        }
        const bool legal = _kpiTable->isLegalValue(text(currentObject.attrGet(fieldIndex)));
        const int instanceId = instanceIdValue(id);
        if (_alarmTable->alarmExists(id)) {
            if (severity != 0 || _stateTable->alarmExists(instanceId, templateId))
                raiseAlarm(object, task, instanceId, severity, now, threshold);
        } else if (def->autoClear && legal && _stateTable->alarmExists(instanceId, templateId)) {
            raiseAlarm(object, task, instanceId, 0, now, nullptr);
        }
    }
    _alarmTable->purgeAlarms(task);
    logLine(task, function, "External alarm processing complete");
}
