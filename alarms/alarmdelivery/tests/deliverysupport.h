// Shared by the alarm delivery tests: report results built in memory (packages "Instance",
// "Current" and optionally "Historical"), definitions with their templates and root
// thresholds, tasks of one job, and the private cluster's login.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmreportdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmcore/reportresult.h"
#include "alarmcore/threshold.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "kitext/getdate.h"
#include "kitext/stringcollection.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace deliverytest {

inline RWEStringCollection row(const std::vector<std::string>& items) {
    RWEStringCollection r;
    for (const std::string& item : items) r.insert(item.c_str());
    return r;
}

// A report definition that only hands results over as the task's value result.
class ValueDef : public CvSaReportDef {
  public:
    explicit ValueDef(CvSaTask* task) : CvSaReportDef(task) {}
    void addFields(CvSaDef*) override {}
    void visit(CvSaThreshold*) override {}
    void changePackageNames(CvGateway*) override {}
    RWEString getReportDefType() override { return "ValueReportDef"; }
    void setResult(CvSaTask* task, CvSaReportResult result) override { task->setValueReportResult(result); }
    CvXMLElement* getGatewayQuery() override { return nullptr; }
};

struct Instance {
    std::string id, fdn, name;
    int scenario = 0;
};
struct Current {
    std::string id;
    int offset = 0;
    std::string field17;  // empty: null
};
struct Historical {
    std::string id;
    double mean17 = 0;
};

// The packages of one report run.
struct Model {
    std::vector<Instance> instances;
    std::vector<Current> current;
    std::vector<Historical> historical;
    bool withHistorical = false;
    bool withCurrent = true;
    AttributeType field17Type = DOUBLE;
};

inline void put(CvPackage* p, CvObjectBody* o, const char* column, const std::string& text) {
    if (!text.empty()) p->column(column)->setUnknownType(o->rowRef(), text.c_str());
}

// The result body takes the packages out of a gateway of its own.
inline CvSaReportResult result(CvSaTask* task, const Model& m) {
    CvGateway gateway;
    CvPackage* inst = gateway.addPackage("Instance");
    for (const char* c : {"InstanceId", "InstanceFDN", "InstanceName"}) inst->addAttributeColumn(c, STRING);
    inst->addAttributeColumn("ScenarioInstanceId", INT);
    for (const Instance& i : m.instances) {
        CvObjectBody* o = inst->createManagedObject();
        put(inst, o, "InstanceId", i.id);
        put(inst, o, "InstanceFDN", i.fdn);
        put(inst, o, "InstanceName", i.name);
        put(inst, o, "ScenarioInstanceId", std::to_string(i.scenario));
        o->setIdValue(*inst->column("InstanceId"));
    }
    if (m.withCurrent) {
        CvPackage* cur = gateway.addPackage("Current");
        cur->addAttributeColumn("InstanceId", STRING);
        cur->addAttributeColumn("TimeOffset", INT);
        cur->addAttributeColumn("field_17", m.field17Type);
        for (const Current& c : m.current) {
            CvObjectBody* o = cur->createManagedObject();
            put(cur, o, "InstanceId", c.id);
            put(cur, o, "TimeOffset", std::to_string(c.offset));
            put(cur, o, "field_17", c.field17);
        }
    }
    if (m.withHistorical) {
        CvPackage* hist = gateway.addPackage("Historical");
        hist->addAttributeColumn("InstanceId", STRING);
        hist->addAttributeColumn("mean_17", DOUBLE);
        for (const Historical& h : m.historical) {
            CvObjectBody* o = hist->createManagedObject();
            put(hist, o, "InstanceId", h.id);
            put(hist, o, "mean_17", std::to_string(h.mean17));
        }
    }
    return CvSaReportResult(new CvSaReportResultBody(new ValueDef(task), &gateway));
}

struct DefSpec {
    int id = 30;
    int taskId = 3;
    int timeRangeId = 1;
    bool autoClear = true;
    int alarmId = 0;
    int frequencySeconds = 900;
    std::string message = "$OBJECT_NAME: $THRESHOLD";
    int templateId = 7;
};

inline CvSaDef* definition(const DefSpec& d) {
    const auto n = [](int v) { return std::to_string(v); };
    auto* def = new CvSaDef(row({n(d.id), n(d.taskId), "drops", n(7), "alice", "Y", n(0), n(d.timeRangeId), n(24),
                                 "N", "N", "Y", n(11), "Drop scenario", n(42), n(5), "Cell", n(4),
                                 n(d.frequencySeconds), n(96)}));
    def->autoClear = d.autoClear ? 1 : 0;
    def->alarmId = d.alarmId;
    def->setAlarmTemplate(
        new CvSaTemplate(row({n(d.taskId), n(d.taskId), n(d.templateId), "tmpl", "12", "13", "Drop summary", d.message})));
    return def;
}

// A root leaf over field 17: holds on an instance whose current value at offset 0 exceeds
// `value`; aggregator 2 compares against the historical mean (null without one).
inline CvSaThreshold* leaf(const std::string& name, double value, int severity, int aggregator = 1) {
    char v[32];
    std::snprintf(v, sizeof v, "%g", value);
    return new CvSaThreshold(row({"3", "17", name, "5", "Cell", ">", std::to_string(aggregator), v,
                                  severity < 0 ? "" : std::to_string(severity), "sev", "1", "1", "0"}));
}

// The private cluster's login for the pool.
inline DbConnectionDef login() {
    tvtest::useTestServer();
    DbConnectionDef def;
    def.sid(tvtest::TestDatabase::instance().name());
    def.username(tvtest::envText("DBUSER"));
    return def;
}

inline void exec(const std::string& sql) {
    RWDBConnection conn = tvtest::TestDatabase::instance().open().connection();
    RWDBResult r = conn.executeSql(sql.c_str());
    ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
}

inline long count(const std::string& sql) {
    RWDBConnection conn = tvtest::TestDatabase::instance().open().connection();
    RWDBResult r = conn.executeSql(sql.c_str());
    RWDBTable t = r.table();
    RWDBReader reader = t.reader(conn, 0);
    long n = -1;
    if (reader()) reader >> n;
    return n;
}

// The alarms of a task, in the order raised.
inline std::vector<CvSaAlarm*> alarmsOf(CvSaTask* task) {
    RWOrdered out;
    task->getAlarms(out);
    std::vector<CvSaAlarm*> v;
    for (size_t i = 0; i < out.entries(); ++i) v.push_back(static_cast<CvSaAlarm*>(out.at(i)));
    return v;
}

}  // namespace deliverytest
