// What the gateway definition tests share: a builder that records each call as one line
// (an addAttribute followed by its Alias becomes "dbAddField(...)", an addClass followed by
// its repository "dbAddClass(...)"), a report-data stand-in, and a report with its content,
// scope and aggregation control, over the context tree switch > bts > cell, switch > trunk.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kit/db.h"  // before the repository, whose connection handle needs it
#include "dbrepo/dbrepositoryfactory.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "perftable/handles.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/aggregationcontrol.h"
#include "reportdefs/bhreportcontent.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "sysutil/nulllog.h"
#include "sysutil/passwordcollector.h"
#include "trafficstore/packagedefs.h"
#include "trafficstore/reportdata.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficgatewaybuilder.h"

namespace gwdef {

inline std::string pairs(const CvNamedValuePairs& p) {
    std::string out = "{";
    for (int i = 0; i < p.entries(); ++i)
        out += std::string(i ? ", " : "") + p.nameAt(i).data() + "=" + p.valueAt(i).data();
    return out + "}";
}

// The gateway a traffic builder needs; the recording builder never touches it.
struct BuilderParts {
    BuilderParts() : factory(new CvDbRepositoryFactory(16, nullptr, 0, nullptr)), loader(gateway, factory) {}
    CvGateway gateway;
    CvRepositoryFactory factory;
    CvGatewayLoader loader;
};

// A traffic gateway builder (so that the hours per period and the range count apply) that
// only records.
class RecordingBuilder : private BuilderParts, public TrafficGatewayBuilder {
  public:
    explicit RecordingBuilder(int task = 12) : TrafficGatewayBuilder(gateway, loader, task), _task(task) {}
    std::vector<std::string> calls;
    // Per class, in order: the condition and the field aliases, as a database repository
    // makes its statement of them.
    std::vector<std::pair<std::string, std::vector<std::string>>> statements;
    std::string statement(const std::string& name) const {
        for (const auto& [n, parts] : statements) {
            if (n != name) continue;
            std::string sql = "select ";
            for (size_t i = 1; i < parts.size(); ++i) sql += (i > 1 ? ", " : "") + parts[i];
            return sql + " " + parts[0];
        }
        return "(no class " + name + ")";
    }

    void addClass(const RWEString& n) override { add("addClass(" + s(n) + ")"); }
    void addAttribute(const RWEString& n, const RWEString& t) override {
        add("addAttribute(" + s(n) + ", " + s(t) + ")");
    }
    void addId() override { add("addId()"); }
    void addParent() override { add("addParent()"); }
    void addRelation(const RWEString& n, const RWEString& c, const RWEString& i, const RWEString& r,
                     const RWEString& o) override {
        add("addRelation(" + s(n) + ", " + s(c) + ", " + s(i) + ", " + s(r) + ", " + s(o) + ")");
    }
    void addIndex(const RWEString& n, const RWEString& a, const RWEString& b) override {
        add("addIndex(" + s(n) + ", " + s(a) + ", " + s(b) + ")");
    }
    void indexField(const RWEString& f) override { add("indexField(" + s(f) + ")"); }
    void relationField(const RWEString& f) override { add("relationField(" + s(f) + ")"); }
    void repository(const RWEString& n, const CvNamedValuePairs& p) override {
        add("repository(" + s(n) + ", " + pairs(p) + ")");
    }
    void createRepository(const RWEString& n, CvRepository::Type t, const CvNamedValuePairs& p) override {
        const std::string line = s(n) + ", " + std::to_string(static_cast<int>(t)) + ", " + pairs(p) + ")";
        statements.push_back({s(n), {s(p.value("Condition"))}});
        if (!calls.empty() && calls.back() == "addClass(" + s(n) + ")")
            calls.back() = "dbAddClass(" + line;
        else
            add("createRepository(" + line);
    }
    void repositoryData(const RWEString& n, const CvNamedValuePairs& p) override {
        const std::string prefix = "addAttribute(" + s(n) + ", ";
        if (p.entries() == 1 && p.nameAt(0) == "Alias" && !calls.empty() && calls.back().rfind(prefix, 0) == 0) {
            const std::string type = calls.back().substr(prefix.size(), calls.back().size() - prefix.size() - 1);
            calls.back() = "dbAddField(" + s(n) + ", " + type + ", " + s(p.valueAt(0)) + ")";
            if (!statements.empty()) statements.back().second.push_back(s(p.valueAt(0)));
            return;
        }
        add("repositoryData(" + s(n) + ", " + pairs(p) + ")");
    }
    int taskId() const override { return _task; }

  private:
    static std::string s(const RWEString& t) { return std::string(t.data(), t.length()); }
    void add(const std::string& line) { calls.push_back(line); }
    int _task;
};

// Report data of a test run: the task id, and the tables that are time series.
class TestReportData : public ReportData {
  public:
    int task = 12;
    std::set<std::string> timeSeriesTables;
    RWEString entityName(const RWEString& id) override { return id; }
    CvGateway* tsGateway() override { return nullptr; }
    ReportDef* reportDef() override { return nullptr; }
    int tableIsTimeSeries(RWEString table) override { return timeSeriesTables.count(table.data()) ? 1 : 0; }
    PerformTableHandle summaryTable() override { return PerformTableHandle(); }
    BHInstanceManager* manager = nullptr;
    BHInstanceManager* bhInstanceManager() override { return manager; }
    int taskId() override { return task; }
    int ignoreScenario() override { return 0; }
    BHInstanceTimes* getInstanceTimes(PREntityInstance*) override { return nullptr; }
};

// switch > bts > cell, switch > trunk (entity ids 1, 2, 7, 4).
struct ContextTree {
    std::vector<std::unique_ptr<PREntity>> entities;
    PRContext context{nullptr, "3", "Traffic", "R"};
    PREntity* entity(const char* id, const char* name) {
        entities.push_back(std::make_unique<PREntity>(id, name, 0, "", "", "", "", "", 0));
        return entities.back().get();
    }
    PREntityContext* sw = context.createEntityContext(entity("1", "switch"), nullptr);
    PREntityContext* bts = context.createEntityContext(entity("2", "bts"), sw);
    PREntityContext* cell = context.createEntityContext(entity("7", "cell"), bts);
    PREntityContext* trunk = context.createEntityContext(entity("4", "trunk"), sw);
};

// The process's database password, as the password script would give it.
inline DbConnectionDef connection(const char* sid = "telvora", const char* user = "tester") {
    PasswordCollector::_cachedPassword_ = "pw-secret";
    PasswordCollector::init_ = true;
    return DbConnectionDef(sid, user, "");
}

struct ReportSetup {
    int busyHours = 0;
    CvTimeAggregation aggregation = TimeAggNone;  // TimeAggNone: not aggregated
    AggregationStrategy strategy = 1;
    RWEString focal = "7";
    int scopeDays = 1;  // 0: a scope without dates
    DbConnectionDef login = connection();
    ReportScenarioDef* scenario = nullptr;
};

// A report on 2024-03-01, hours 00:00 to 03:00 (the last period starts at 03:00).
struct Report {
    explicit Report(const ReportSetup& setup = ReportSetup())
        : content(log, "R1", "3", setup.focal, "0", setup.aggregation, TimeAggNone, 5, 3600, 0, setup.busyHours, 0,
                  "0"),
          scope("scope", 24),
          control(new RawAggregationControl(setup.strategy, setup.aggregation)),
          def(&content, setup.login, control, "cvc_hourly", &scope, setup.focal, "Traffic",
              setup.scenario, &data) {
        if (setup.scopeDays) scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 3 * 3600);
    }
    NullLogUser log;
    BHReportContent content;
    AbsoluteDateTimeScope scope;
    AggregationController control;
    TestReportData data;
    ReportGatewayDef def;
};

inline std::string text(const RWEString& t) { return std::string(t.data(), t.length()); }

}  // namespace gwdef
